#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/ts3_sdk.h"

// Reading a game's request body. Every failure is an exception of the JSON library, so that a
// malformed request ends exactly like one the library itself refused (status 500 with the message
// in "EXCEPTION_WHAT").
namespace gamecontrol {

using json = nlohmann::json;

// Deeper values are refused while parsing: copying or serialising a value recurses once per level,
// and a body of a few kilobytes could otherwise exhaust the stack of the client's process.
constexpr int kMaxJsonDepth = 64;

// Strict parse of a whole body (nothing but white space may follow the value, no comments), with
// the depth limit above. Throws json::parse_error.
json ParseBody(const std::string& body);

// The parameter object of a request: element 0 of the body array. An empty array and a null body
// yield null; any other kind of body raises the library's type error for a numeric index.
json& ParamObject(json& body);

// Typed conversions with the library's kinds and errors (type error 302 for a wrong kind), but
// with every out-of-range number mapped to a defined value instead of an undefined cast.

// Any number; a fraction is truncated toward zero, a negative or too large value wraps modulo 2^64.
uint64 ToUInt64(const json& value);
// Any number or true/false; truncated, then only the low 16 bits count.
anyID ToClientId(const json& value);
// Any number; truncated toward zero and clamped to the int64 range.
int64_t ToInt64(const json& value);
// Any number or true/false; a magnitude beyond the float range becomes an infinity.
float ToFloat(const json& value);
// Any number.
double ToDouble(const json& value);
// true or false only.
bool ToBool(const json& value);
// A string only.
std::string ToString(const json& value);

}  // namespace gamecontrol
