// Radio presets written as /3DSync's "RadioFX" object.
#include "radio/radiofx_settings.h"
#include "tools/radio_preset.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tandrel::tools {
namespace {

// A full object is parsed, then a partial one into the same preset. The second parse must reset
// the absent parts to zero rather than keep the first parse's values. "Fudge": null reads the same
// as an absent key.
TEST(RadioPreset, ReadsEveryKeyAndLeavesAbsentPartsAtZero) {
    RadioPreset p;
    std::string error;
    ASSERT_TRUE(parseRadioPresetText(R"({"Enabled": true, "FrequencyRangeIn": [250, 3500.5],
        "RingModulator": {"Frequency": 30, "Mix": 0.4}, "Fudge": 6, "FrequencyRangeOut": [400, 2600]})",
                                     p, &error))
        << error;
    EXPECT_TRUE(p.enabled);
    EXPECT_DOUBLE_EQ(p.lowFreq, 250);
    EXPECT_DOUBLE_EQ(p.highFreq, 3500.5);
    EXPECT_DOUBLE_EQ(p.ringFrequency, 30);
    EXPECT_DOUBLE_EQ(p.ringMix, 0.4);
    EXPECT_DOUBLE_EQ(p.fudge, 6);
    EXPECT_DOUBLE_EQ(p.outLowFreq, 400);
    EXPECT_DOUBLE_EQ(p.outHighFreq, 2600);

    // p still holds lowFreq 250 and fudge 6 from the first parse, so the zeros checked below show
    // that absent parts are cleared.
    ASSERT_TRUE(parseRadioPresetText(R"({"Enabled": false, "Fudge": null})", p, &error)) << error;
    EXPECT_FALSE(p.enabled);
    EXPECT_DOUBLE_EQ(p.lowFreq, 0) << "as for a client the game describes for the first time";
    EXPECT_DOUBLE_EQ(p.fudge, 0);

    // Through the JSON the plugin's log lines carry, and through a parameter set.
    const RadioPreset defaults = RadioPreset::defaults();
    ASSERT_TRUE(parseRadioPreset(defaults.toJson(), p, &error)) << error;
    EXPECT_EQ(p.toJson(), defaults.toJson());
    RadioFX_Settings settings;
    defaults.applyTo(settings);
    EXPECT_TRUE(settings.enabled.load());
    EXPECT_DOUBLE_EQ(settings.o_freq_hi.load(), 3000);
    EXPECT_EQ(RadioPreset::from(settings).toJson(), defaults.toJson());
    // With ring frequency and mix both zero, describe writes "ring modulator off" instead of the
    // numbers.
    EXPECT_EQ(defaults.describe(), "on: in 300-3000 Hz, ring modulator off, fudge 2, out 300-3000 Hz");
}

// Every malformed object is refused, the error text contains the listed reason, and the preset
// keeps its defaults. Key names are case-sensitive ("fudge" is unknown), a three-element range is
// refused, and a trailing comma is not valid JSON.
TEST(RadioPreset, RefusesWhatTheGameCouldNotSend) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"[]", "must be a JSON object"},
        {"{}", "\"Enabled\" is missing"},
        {R"({"Enabled": 1})", "\"Enabled\" must be true or false"},
        {R"({"Enabled": true, "Fudge": "2"})", "\"Fudge\" must be a number, not string"},
        {R"({"Enabled": true, "FrequencyRangeIn": [300]})", "\"FrequencyRangeIn\" must be an array of two numbers"},
        {R"({"Enabled": true, "FrequencyRangeOut": [300, 3000, 5000]})", "\"FrequencyRangeOut\" must be an array"},
        {R"({"Enabled": true, "FrequencyRangeIn": [300, "high"]})", "\"FrequencyRangeIn[1]\" must be a number"},
        {R"({"Enabled": true, "RingModulator": {"Frequency": 20}})", "needs both \"Frequency\" and \"Mix\""},
        {R"({"Enabled": true, "RingModulator": 20})", "\"RingModulator\" must be an object"},
        {R"({"Enabled": true, "RingModulator": {"Frequency": 20, "Mix": 1, "Depth": 2}})",
         "unknown key \"RingModulator\".Depth"},
        {R"({"Enabled": true, "fudge": 2})", "unknown key \"fudge\""},
        {R"({"Enabled": true,})", "not valid JSON"},
    };
    for (const auto& c : cases) {
        RadioPreset p = RadioPreset::defaults();
        std::string error;
        EXPECT_FALSE(parseRadioPresetText(std::string(c.text), p, &error)) << c.text;
        // The check matches a fragment, so a reason can carry more detail without breaking it.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(p.toJson(), RadioPreset::defaults().toJson()) << c.text << ": untouched";
    }
}

}  // namespace
}  // namespace tandrel::tools
