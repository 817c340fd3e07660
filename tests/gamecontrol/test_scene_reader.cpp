// The scene reader takes only what it reads exactly as the JSON library does, and leaves the rest to
// the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <random>

#include "tests/gamecontrol/scene_reference.h"

namespace {

const std::string kClient =
    "{\"ClientID\":7,\"Position\":{\"x\":1.5,\"y\":-2,\"z\":3e1},\"Volume\":-2.5,\"RadioFX\":{\"Enabled\":true,"
    "\"FrequencyRangeIn\":[300,3000.5],\"RingModulator\":{\"Frequency\":40,\"Mix\":0.2},\"Fudge\":2.5,"
    "\"FrequencyRangeOut\":[400,2800,1]}}";

std::string Scene(const std::string& members) { return "[{" + members + "}]"; }

// Each body goes to both ReferenceScene and ReadScene, and wherever ReadScene accepts a body its
// result must match the reference field by field.
TEST(SceneReader, TakesUsualScenesExactlyAsTheLibraryReadsThem) {
    // All but the last are taken; that one holds a value the reader does not read as the library
    // would never read it (the effect is off), which is for the library to accept.
    const std::vector<std::string> bodies = {
        Scene("\"RemoteClients\":[" + kClient + "," + kClient + "]"),
        Scene("\"Settings\":{\"DistanceFactor\":1,\"RolloffScale\":true,\"Extra\":[1,{\"a\":null}]},"
              "\"Listener\":{\"Position\":{\"x\":0,\"y\":1,\"z\":2},\"Forward\":{\"x\":-0.0,\"y\":0,\"z\":1},"
              "\"Up\":{\"x\":0,\"y\":1,\"z\":0,\"w\":9}}"),
        " [ { \"RemoteClients\" : [ ] } , 1 , \"tail\" ] \r\n\t",
        Scene("\"Settings\":null,\"Listener\":null,\"RemoteClients\":null,\"Name\":\"game\""),
        Scene("\"RemoteClients\":[{\"ClientID\":65537.9,\"Position\":{\"x\":1e-30,\"y\":3.4028235e38,\"z\":-1e-320},"
              "\"Volume\":null,\"RadioFX\":null}]"),
        Scene("\"RemoteClients\":[{\"ClientID\":-1,\"Position\":{\"x\":18446744073709551615,\"y\":18446744073709551616,"
              "\"z\":-9223372036854775809},\"Volume\":0}]"),
        Scene("\"RemoteClients\":[{\"ClientID\":3,\"Position\":{\"x\":0,\"y\":0,\"z\":0},"
              "\"RadioFX\":{\"Enabled\":true,\"FrequencyRangeIn\":null,\"RingModulator\":null,\"Fudge\":null}}]"),
        Scene("\"RemoteClients\":[{\"ClientID\":true,\"Position\":{\"x\":0.1,\"y\":0.30000000000000004,"
              "\"z\":123456789012345678901234567890},\"RadioFX\":{\"Enabled\":false,\"Fudge\":\"x\"}}]"),
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        gamecontrol::SceneUpdate fast;
        gamecontrol::SceneUpdate reference;
        // Every body here is one the reference accepts, so a false from ReadScene can only mean it
        // left the body to the library, not that the body is invalid.
        ASSERT_TRUE(ReferenceScene(body, reference));
        const bool taken = gamecontrol::ReadScene(body, fast);
        // This compares addresses, not contents, so only the final element of bodies is expected
        // to be refused and every other body must be taken.
        EXPECT_EQ(taken, &body != &bodies.back());
        if (taken) {
            EXPECT_TRUE(SameScene(fast, reference));
        }
    }
    gamecontrol::SceneUpdate scene;
    // The body is read again to check one concrete value: kClient's out range [400,2800,1] gives
    // outHighFreq 2800, so the element after the second is skipped.
    ASSERT_TRUE(gamecontrol::ReadScene(bodies[0], scene));
    ASSERT_EQ(scene.remoteClients.size(), 2u);
    EXPECT_EQ(scene.remoteClients[1].radioFX.outHighFreq, 2800.0);
}

TEST(SceneReader, ReadsNumbersToTheSameDoublesAsTheLibrary) {
    // Short decimals of every size, long ones, and exponents around the limits of exact powers.
    std::mt19937_64 random(20240703);
    // Fixed cases sit at known edges: 1e22 and 1e23 on either side of the largest exactly
    // representable power of ten, 9007199254740993 halfway between two doubles, and the largest
    // and smallest positive doubles.
    std::vector<std::string> numbers = {"0.0",
                                        "-0.0",
                                        "1e22",
                                        "1e23",
                                        "9007199254740993.0",
                                        "9007199254740992e-22",
                                        "4.35",
                                        "0.1e-22",
                                        "123.456e-20",
                                        "1.7976931348623157e308",
                                        "5e-324"};
    char text[64];
    // The fixed seed makes these 3000 texts the same on every run, so a failing number shows up
    // again.
    for (int i = 0; i < 3000; ++i) {
        // The kinds cycle 0, 1, 2, so each form gets 1000 of the 3000 numbers.
        const int kind = i % 3;
        if (kind == 0) {
            // An integer in [-1000000, 1000000] divided by 997 and printed with 0 to 7 decimals;
            // for example, 1994 / 997 with precision 0 prints "2".
            std::snprintf(text, sizeof(text), "%.*f", static_cast<int>(random() % 8),
                          static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 997.0);
        } else if (kind == 1) {
            // Shifting right by 11 leaves a 53-bit integer that a double holds exactly; it is
            // scaled by 2^0 down to 2^-79 and printed with 17 significant digits, which
            // round-trips any double.
            std::snprintf(text, sizeof(text), "%.17g",
                          std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80)));
        } else {
            // A mantissa of up to eight digits and an exponent from -30 to 30, for example
            // "12345e-7".
            std::snprintf(text, sizeof(text), "%llue%d", static_cast<unsigned long long>(random() % 100000000),
                          static_cast<int>(random() % 61) - 30);
        }
        numbers.push_back(text);
    }
    std::string clients;
    // 11 fixed plus 3000 random numbers make 3011, so this builds 1003 clients and leaves the last
    // two numbers unused.
    for (size_t i = 0; i + 2 < numbers.size(); i += 3) {
        if (!clients.empty()) clients += ",";
        // Each triple fills one client's in range and fudge; the numbers can reach 1e308 because
        // there is no range check.
        clients +=
            "{\"ClientID\":1,\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":{\"Enabled\":true,"
            "\"FrequencyRangeIn\":[" +
            numbers[i] + "," + numbers[i + 1] + "],\"Fudge\":" + numbers[i + 2] + "}}";
    }
    // All clients go into one body, so a single parse covers every number.
    const std::string body = Scene("\"RemoteClients\":[" + clients + "]");
    gamecontrol::SceneUpdate fast;
    gamecontrol::SceneUpdate reference;
    ASSERT_TRUE(ReferenceScene(body, reference));
    ASSERT_TRUE(gamecontrol::ReadScene(body, fast));
    ASSERT_EQ(fast.remoteClients.size(), reference.remoteClients.size());
    for (size_t i = 0; i < fast.remoteClients.size(); ++i) {
        const auto& a = fast.remoteClients[i].radioFX;
        const auto& b = reference.remoteClients[i].radioFX;
        // The number text is printed with the failure so a mismatch can be reproduced directly.
        EXPECT_TRUE(Same(a.lowFreq, b.lowFreq)) << numbers[3 * i];
        EXPECT_TRUE(Same(a.highFreq, b.highFreq)) << numbers[3 * i + 1];
        EXPECT_TRUE(Same(a.fudge, b.fudge)) << numbers[3 * i + 2];
    }
}

// Each body here must be refused by ReadScene; some are invalid JSON, while others are valid but
// hold a case, such as a repeated or escaped key, that the reader does not decide itself.
TEST(SceneReader, LeavesEverythingUnusualToTheLibrary) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "[{\"RemoteClients\":[}]"},
        {"trailing text", Scene("") + "x"},
        {"a comment", Scene("") + "//"},
        {"leading zero", Scene("\"Settings\":{\"DistanceFactor\":01,\"RolloffScale\":1}")},
        {"repeated key, the last one counts", Scene("\"RemoteClients\":[],\"RemoteClients\":[" + kClient + "]")},
        {"repeated member",
         Scene("\"RemoteClients\":[{\"ClientID\":1,\"ClientID\":2,\"Position\":{\"x\":0,\"y\":0,\"z\":0}}]")},
        {"escaped key", Scene("\"Remote\\u0043lients\":[" + kClient + "]")},
        {"non-ASCII string", Scene("\"Name\":\"J\xc3\xb6rg\"")},
        {"remote clients as an object", Scene("\"RemoteClients\":{\"a\":" + kClient + "}")},
        {"missing position", Scene("\"RemoteClients\":[{\"ClientID\":1}]")},
        {"incomplete vector", Scene("\"RemoteClients\":[{\"ClientID\":1,\"Position\":{\"x\":0,\"y\":0}}]")},
        {"id as a string", Scene("\"RemoteClients\":[{\"ClientID\":\"1\",\"Position\":{\"x\":0,\"y\":0,\"z\":0}}]")},
        {"radio without Enabled",
         Scene("\"RemoteClients\":[{\"ClientID\":1,\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":{}}]")},
        {"short range", Scene("\"RemoteClients\":[{\"ClientID\":1,\"Position\":{\"x\":0,\"y\":0,\"z\":0},"
                              "\"RadioFX\":{\"Enabled\":true,\"FrequencyRangeIn\":[1]}}]")},
        {"boolean radio value", Scene("\"RemoteClients\":[{\"ClientID\":1,\"Position\":{\"x\":0,\"y\":0,\"z\":0},"
                                      "\"RadioFX\":{\"Enabled\":true,\"Fudge\":true}}]")},
        {"number overflow", Scene("\"Settings\":{\"DistanceFactor\":1e400,\"RolloffScale\":1}")},
        {"settings not an object", Scene("\"Settings\":5")},
        {"parameters not an object", "[5]"},
        {"empty array", "[]"},
        {"object body", "{\"RemoteClients\":[]}"},
        {"too deep", Scene("\"Extra\":" + std::string(70, '[') + std::string(70, ']'))},
    };
    // Only the return value is checked; what scene holds after a refusal is not part of the
    // contract.
    for (const auto& [name, body] : cases) {
        gamecontrol::SceneUpdate scene;
        EXPECT_FALSE(gamecontrol::ReadScene(body, scene)) << name;
    }
}

}  // namespace
