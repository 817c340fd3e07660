// The typed conversions of request values: the JSON library's kinds and messages, with every number
// mapped to a defined value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gamecontrol/json_request.h"

namespace {

using gamecontrol::json;

// Runs the call and returns the message of the JSON library exception it throws, or "no exception"
// if it returns; comparing these strings checks that a conversion raises exactly what the library
// raises.
std::string WhatOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const json::exception& e) {
        return e.what();
    }
    return "no exception";
}

// The unsigned and client id columns truncate toward zero and then wrap modulo 2^64 and 2^16. For
// example, "-2.9" becomes -2, which is kMax - 1 and 0xFFFE, and "65537" is 2^16 + 1, giving client
// id 1. The signed column saturates instead, as the 1e20 and -1e300 rows show.
TEST(JsonConversions, NumbersMapAsTheGameExpects) {
    struct Case {
        const char* value;
        uint64 asUInt64;
        anyID asClientId;
        int64_t asInt64;
        float asFloat;
    };
    const uint64 kMax = std::numeric_limits<uint64>::max();
    const Case cases[] = {
        {"5", 5, 5, 5, 5.0f},
        {"2.9", 2, 2, 2, 2.9f},
        {"-2.9", kMax - 1, 0xFFFE, -2, -2.9f},
        {"-1", kMax, 0xFFFF, -1, -1.0f},
        {"65537", 65537, 1, 65537, 65537.0f},
        {"18446744073709551615", kMax, 0xFFFF, std::numeric_limits<int64_t>::max(), 1.8446744e19f},
        // 1e20 - 5 * 2^64; its low 16 bits are 0.
        {"1e20", 7766279631452241920u, 0, std::numeric_limits<int64_t>::max(), 1e20f},
        // A multiple of 2^64.
        {"-1e300", 0, 0, std::numeric_limits<int64_t>::min(), -std::numeric_limits<float>::infinity()},
        // Within half a step above the largest float, and beyond it.
        {"3.4028235e38", 0, 0, std::numeric_limits<int64_t>::max(), std::numeric_limits<float>::max()},
        {"3.5e38", 0, 0, std::numeric_limits<int64_t>::max(), std::numeric_limits<float>::infinity()},
    };
    // SCOPED_TRACE tags each failure with the row's text, since the four checks give no other sign
    // of which row failed.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.value);
        const json value = json::parse(row.value);
        EXPECT_EQ(gamecontrol::ToUInt64(value), row.asUInt64);
        EXPECT_EQ(gamecontrol::ToClientId(value), row.asClientId);
        EXPECT_EQ(gamecontrol::ToInt64(value), row.asInt64);
        EXPECT_EQ(gamecontrol::ToFloat(value), row.asFloat);
    }
}

// Booleans become 1 or 0 for client ids and floats, but the unsigned, signed and double
// conversions raise the library's type_error 302, as does ToBool on a number.
TEST(JsonConversions, BooleansCountOnlyWhereTheLibraryTakesThem) {
    EXPECT_EQ(gamecontrol::ToClientId(json(true)), 1);
    EXPECT_EQ(gamecontrol::ToClientId(json(false)), 0);
    EXPECT_EQ(gamecontrol::ToFloat(json(true)), 1.0f);
    EXPECT_EQ(WhatOf([] { gamecontrol::ToUInt64(json(true)); }),
              "[json.exception.type_error.302] type must be number, but is boolean");
    EXPECT_EQ(WhatOf([] { gamecontrol::ToInt64(json(true)); }),
              "[json.exception.type_error.302] type must be number, but is boolean");
    EXPECT_EQ(WhatOf([] { gamecontrol::ToDouble(json(true)); }),
              "[json.exception.type_error.302] type must be number, but is boolean");
    EXPECT_EQ(WhatOf([] { gamecontrol::ToBool(json(1)); }),
              "[json.exception.type_error.302] type must be boolean, but is number");
}

// The expected message is what the library throws when asked directly for a uint16_t, so each
// conversion must fail with the library's own message for null, strings, arrays and objects.
TEST(JsonConversions, WrongKindsRaiseTheLibrarysOwnErrors) {
    for (const char* text : {"null", "\"7\"", "[7]", "{\"a\":7}"}) {
        SCOPED_TRACE(text);
        const json value = json::parse(text);
        const std::string expected = WhatOf([&] { value.get<uint16_t>(); });
        EXPECT_EQ(WhatOf([&] { gamecontrol::ToUInt64(value); }), expected);
        EXPECT_EQ(WhatOf([&] { gamecontrol::ToClientId(value); }), expected);
        EXPECT_EQ(WhatOf([&] { gamecontrol::ToInt64(value); }), expected);
        EXPECT_EQ(WhatOf([&] { gamecontrol::ToFloat(value); }), expected);
    }
}

TEST(JsonParsing, IsStrictAndBoundedInDepth) {
    EXPECT_EQ(gamecontrol::ParseBody(" [ {\"a\" : 1} ] \n"), json::parse("[{\"a\":1}]"));
    EXPECT_EQ(WhatOf([] { gamecontrol::ParseBody("[1] /* c */"); }),
              WhatOf([] { const json parsed = json::parse("[1] /* c */"); }));
    EXPECT_EQ(WhatOf([] { gamecontrol::ParseBody("[1,]"); }), WhatOf([] { const json parsed = json::parse("[1,]"); }));
    // Brackets inside strings do not count.
    const std::string deepInString = "[\"" + std::string(100, '[') + "\\\"{\"]";
    // The string holds 100 '[' and an escaped quote, so a depth count that ignored string bounds
    // or escapes would reject it.
    EXPECT_NO_THROW(gamecontrol::ParseBody(deepInString));
    std::string deep = "{\"k\":\n" + std::string(63, '[') + std::string(63, ']') + "}";
    EXPECT_NO_THROW(gamecontrol::ParseBody(deep));
    deep = "{\"k\":\n" + std::string(64, '[') + std::string(64, ']') + "}";
    EXPECT_EQ(WhatOf([&] { gamecontrol::ParseBody(deep); }),
              "[json.exception.parse_error.101] parse error at line 2, column 64: syntax error while parsing value - "
              "nesting depth exceeds 64");
    // A syntax error before the depth is reached is reported as the library reports it.
    const std::string broken = "[x" + std::string(100, '[');
    // The invalid literal after the first bracket fails long before the depth limit could apply.
    EXPECT_EQ(WhatOf([&] { gamecontrol::ParseBody(broken); }),
              WhatOf([&] { const json parsed = json::parse(broken); }));
}

// ParamObject yields element zero: null for an empty array or a null body, and only the first
// element when there are more. An object body gives the library's type_error 305.
TEST(JsonParsing, ParametersAreElementZero) {
    json empty = json::array();
    EXPECT_TRUE(gamecontrol::ParamObject(empty).is_null());
    json null;
    EXPECT_TRUE(gamecontrol::ParamObject(null).is_null());
    json two = json::parse("[{\"a\":1},2]");
    EXPECT_EQ(gamecontrol::ParamObject(two), json::parse("{\"a\":1}"));
    json object = json::object();
    EXPECT_EQ(WhatOf([&] { gamecontrol::ParamObject(object); }),
              "[json.exception.type_error.305] cannot use operator[] with a numeric argument with object");
}

}  // namespace
