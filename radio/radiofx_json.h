#pragma once

// The "RadioFX" object of /3DSync: the radio parameters a game sets for one remote player.
//
//   {"Enabled": true,                        required; false switches the effect off
//    "FrequencyRangeIn": [low, high],        Hz, the input band
//    "RingModulator": {"Frequency": Hz, "Mix": wet share},
//    "Fudge": amount,                        destruction
//    "FrequencyRangeOut": [low, high]}       Hz, the output band
//
// A part that is absent or null leaves its values as they are. The game control reads the object
// as a game sends it (readRadioFX*); the developer tools check a hand-written one more strictly
// first (checkRadioFX) and then read it the same way; both write it with writeRadioFX.

#include <nlohmann/json.hpp>

#include <string>

#include "radio/radiofx_values.h"

namespace radiofx_json {

constexpr const char* kEnabled = "Enabled";
constexpr const char* kFrequencyRangeIn = "FrequencyRangeIn";
constexpr const char* kRingModulator = "RingModulator";
constexpr const char* kRingFrequency = "Frequency";
constexpr const char* kRingMix = "Mix";
constexpr const char* kFudge = "Fudge";
constexpr const char* kFrequencyRangeOut = "FrequencyRangeOut";

// The object for a set of values, with every key.
nlohmann::json writeRadioFX(const RadioFXValues& values);
// The object of a switched-off effect: {"Enabled": false}.
nlohmann::json writeRadioFXOff();

// "Enabled", which must be true or false. The object is taken as a game sends it: a missing key
// reads as null. Throws the JSON library's exception for anything else (its text goes back to the
// game unchanged).
bool readRadioFXEnabled(nlohmann::json& object);
// The numbers of the object, each stored into `settings` as soon as it is read, so that a
// malformed one throws (the JSON library's exception) with those before it stored. Leaves
// `enabled` alone. A range needs at least two elements; more are ignored.
void readRadioFXValues(nlohmann::json& object, RadioFX_Settings& settings);

// Stricter than a game's reading, for presets a person writes by hand: unknown keys, ranges of
// other than two numbers, a ring modulator without both numbers and non-numbers are refused with a
// text naming the key. True when the object reads cleanly.
bool checkRadioFX(const nlohmann::json& object, std::string* error);
// checkRadioFX, then the game's reading into fresh values (absent parts 0). False and the reason
// on error; `values` is then unchanged.
bool parseRadioFX(const nlohmann::json& object, RadioFXValues& values, std::string* error);

}  // namespace radiofx_json
