/*
 * Builds a request body's JSON tree through the library's SAX interface and its own tree builder,
 * with a depth counter that refuses values nested deeper than kMaxJsonDepth. ParamObject and the
 * To* conversions then read the tree. A number of any of the library's three kinds (unsigned,
 * signed, float) is mapped into the target type by truncating, wrapping or clamping, so no cast is
 * out of range. Any other kind raises type error 302.
 */
#include "gamecontrol/json_request.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace gamecontrol {

namespace {

// The library's own tree builder, counting how deep the value being built is nested.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    DepthLimitedBuilder(json& result, const std::string& text)
        : nlohmann::detail::json_sax_dom_parser<json>(result, true), m_text(text) {}

    bool start_object(std::size_t length) {
        Enter();
        return json_sax_dom_parser::start_object(length);
    }
    bool end_object() {
        --m_depth;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t length) {
        Enter();
        return json_sax_dom_parser::start_array(length);
    }
    bool end_array() {
        --m_depth;
        return json_sax_dom_parser::end_array();
    }

private:
    // The depth is raised before the base builder opens the level, so with kMaxJsonDepth 64 the
    // 65th nested bracket throws before it is built. The end_* overrides lower it again, so
    // siblings do not add up.
    void Enter() {
        if (++m_depth > kMaxJsonDepth) ThrowTooDeep();
    }

    // The parser does not tell its position to the builder; the bracket that went too deep is the
    // first one found at that depth outside strings, and everything before it was valid JSON.
    [[noreturn]] void ThrowTooDeep() const {
        nlohmann::detail::position_t position;
        int depth = 0;
        bool inString = false;
        bool escaped = false;
        // Scans again from the start up to the bracket that went too deep, so that bracket is
        // counted in the position. For 65 '[' in a row, chars_read_total ends at 65.
        for (std::size_t i = 0; i < m_text.size(); ++i) {
            const char c = m_text[i];
            ++position.chars_read_total;
            ++position.chars_read_current_line;
            if (c == '\n') {
                ++position.lines_read;
                position.chars_read_current_line = 0;
            }
            // A backslash inside a string makes the next character inert, so an escaped quote does
            // not end the string and brackets inside strings are never counted.
            if (inString) {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                if (++depth > kMaxJsonDepth) break;
            } else if (c == ']' || c == '}') {
                --depth;
            }
        }
        // Uses id 101, the library's own syntax-error id, so a too-deep body fails like any other
        // malformed one.
        throw json::parse_error::create(
            101, position, "syntax error while parsing value - nesting depth exceeds " + std::to_string(kMaxJsonDepth),
            nullptr);
    }

    const std::string& m_text;
    int m_depth = 0;
};

[[noreturn]] void ThrowKind(const char* expected, const json& value) {
    throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                   &value);
}

// 2^64, exactly representable as a double.
constexpr double kTwoPow64 = 18446744073709551616.0;

// The integral part of a finite double, modulo 2^64.
uint64 WrapToUInt64(double number) {
    const double whole = std::trunc(number);
    if (whole >= 0 && whole < kTwoPow64) return static_cast<uint64>(whole);
    // Here -whole is below 2^64, so the cast is defined. -1.5 truncates to -1 and yields 2^64 - 1.
    if (whole < 0 && whole > -kTwoPow64) return uint64{0} - static_cast<uint64>(-whole);
    // Only values of magnitude 2^64 or more get here. fmod gives their exact remainder, e.g. 2^65
    // gives 0.
    const double rest = std::fmod(whole, kTwoPow64);  // exact for doubles
    return rest >= 0 ? static_cast<uint64>(rest) : uint64{0} - static_cast<uint64>(-rest);
}

}  // namespace

json ParseBody(const std::string& body) {
    json result;
    DepthLimitedBuilder builder(result, body);
    // The builder was made with exceptions allowed. strict=true rejects anything but white space
    // after the value, and false turns off comments.
    json::sax_parse(body, &builder, nlohmann::detail::input_format_t::json, true, false);
    return result;
}

// The library's non-const operator[] turns a null body into an array and grows an empty one to one
// null element, which changes the caller's body.
json& ParamObject(json& body) { return body[0]; }

uint64 ToUInt64(const json& value) {
    switch (value.type()) {
        case json::value_t::number_unsigned:
            return value.get_ref<const json::number_unsigned_t&>();
        case json::value_t::number_integer:
            // Conversion to unsigned is modulo 2^64, so -1 becomes 2^64 - 1, matching
            // WrapToUInt64.
            return static_cast<uint64>(value.get_ref<const json::number_integer_t&>());
        case json::value_t::number_float:
            return WrapToUInt64(value.get_ref<const json::number_float_t&>());
        default:
            ThrowKind("number", value);
    }
}

anyID ToClientId(const json& value) {
    if (value.is_boolean()) return value.get_ref<const json::boolean_t&>() ? 1 : 0;
    // Keeps the low 16 bits: 65537 gives client 1.
    return static_cast<anyID>(ToUInt64(value) & 0xFFFFu);
}

int64_t ToInt64(const json& value) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    switch (value.type()) {
        case json::value_t::number_integer:
            return value.get_ref<const json::number_integer_t&>();
        case json::value_t::number_unsigned: {
            const uint64 number = value.get_ref<const json::number_unsigned_t&>();
            // An unsigned value above the int64 maximum is clamped rather than wrapped.
            return number > static_cast<uint64>(kMax) ? kMax : static_cast<int64_t>(number);
        }
        case json::value_t::number_float: {
            const double whole = std::trunc(value.get_ref<const json::number_float_t&>());
            // 2^63 is exact as a double. It and larger values clamp to the maximum, while -2^63
            // itself still fits and is cast.
            if (whole >= 9223372036854775808.0) return kMax;
            if (whole < -9223372036854775808.0) return kMin;
            return static_cast<int64_t>(whole);
        }
        default:
            ThrowKind("number", value);
    }
}

float ToFloat(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            return value.get_ref<const json::boolean_t&>() ? 1.0f : 0.0f;
        case json::value_t::number_unsigned:
            return static_cast<float>(value.get_ref<const json::number_unsigned_t&>());
        case json::value_t::number_integer:
            return static_cast<float>(value.get_ref<const json::number_integer_t&>());
        case json::value_t::number_float: {
            const double number = value.get_ref<const json::number_float_t&>();
            // Round to nearest as the hardware would; past half an ulp above FLT_MAX that is infinity.
            constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
            // FLT_MAX's ulp is 2^104, so FLT_MAX + 2^103 is the midpoint to 2^128. At the midpoint
            // the tie rounds to infinity.
            if (std::fabs(number) >= kOverflow) return std::copysign(std::numeric_limits<float>::infinity(), number);
            // Values above FLT_MAX but below the midpoint round down to FLT_MAX, which also keeps
            // the cast below within float range.
            if (std::fabs(number) > static_cast<double>(FLT_MAX)) return std::copysign(FLT_MAX, number);
            return static_cast<float>(number);
        }
        default:
            ThrowKind("number", value);
    }
}

// The remaining conversions use the library's get unchanged, with its own kinds and errors.
double ToDouble(const json& value) { return value.get<double>(); }

bool ToBool(const json& value) { return value.get<bool>(); }

std::string ToString(const json& value) { return value.get<std::string>(); }

}  // namespace gamecontrol
