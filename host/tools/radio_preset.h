// A radio effect parameter set written as the "RadioFX" object a game sends with /3DSync.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

struct RadioFX_Settings;

namespace tandrel::tools {

struct RadioPreset {
    bool enabled = false;
    double lowFreq = 0, highFreq = 0;        // "FrequencyRangeIn"
    double ringFrequency = 0, ringMix = 0;   // "RingModulator" {"Frequency", "Mix"}
    double fudge = 0;                        // "Fudge"
    double outLowFreq = 0, outHighFreq = 0;  // "FrequencyRangeOut"

    // The values the plugin's presets start with: 300-3000 Hz in and out, destruction 2, ring
    // modulator off ("Home", "Whisper" and "Other" alike until the user edits them), switched on
    // (the plugin starts them switched off until the user ticks them).
    static RadioPreset defaults();
    void applyTo(RadioFX_Settings& settings) const;
    static RadioPreset from(const RadioFX_Settings& settings);
    // The /3DSync object for these values (all keys).
    nlohmann::json toJson() const;
    // One line for people: "on: in 300-3000 Hz, ring modulator off, fudge 2, out 300-3000 Hz".
    std::string describe() const;
};

// Reads the object as /3DSync does for a client the game describes for the first time: "Enabled"
// (a boolean) is required; "FrequencyRangeIn" and "FrequencyRangeOut" are arrays of two numbers,
// "RingModulator" an object with the numbers "Frequency" and "Mix", "Fudge" a number; a part that
// is absent or null leaves its values at 0. Stricter than the route where it helps a person who
// writes a preset by hand: unknown keys, short or long ranges and non-numbers are refused with a
// text naming the key. False and the reason on error; `preset` is then unchanged.
bool parseRadioPreset(const nlohmann::json& object, RadioPreset& preset, std::string* error);
// The same from JSON text (the text must hold one object).
bool parseRadioPresetText(const std::string& text, RadioPreset& preset, std::string* error);

} // namespace tandrel::tools
