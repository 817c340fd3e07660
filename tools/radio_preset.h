// A radio effect parameter set written as the "RadioFX" object a game sends with /3DSync.
#pragma once

#include "radio/radiofx_values.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tandrel::tools {

// The values with what the tools need around them; the object's layout is radio/radiofx_json.h.
struct RadioPreset : RadioFXValues {
    RadioPreset() = default;
    RadioPreset(const RadioFXValues& values) : RadioFXValues(values) {}

    // The values the plugin's presets start with: 300-3000 Hz in and out, destruction 2, ring
    // modulator off ("Home", "Whisper" and "Other" alike until the user edits them), switched on
    // (the plugin starts them switched off until the user ticks them).
    static RadioPreset defaults();
    static RadioPreset from(const RadioFX_Settings& settings) { return RadioFXValues::from(settings); }
    // The /3DSync object for these values (all keys).
    nlohmann::json toJson() const;
    // One line for people: "on: in 300-3000 Hz, ring modulator off, fudge 2, out 300-3000 Hz".
    std::string describe() const;
};

// Reads the object as /3DSync does for a client the game describes for the first time: "Enabled"
// (a boolean) is required; "FrequencyRangeIn" and "FrequencyRangeOut" are arrays of two numbers,
// "RingModulator" an object with the numbers "Frequency" and "Mix", "Fudge" a number; a part that
// is absent or null leaves its values at 0. Stricter than the route where it helps a person who
// writes a preset by hand (radiofx_json::checkRadioFX): unknown keys, short or long ranges and
// non-numbers are refused with a text naming the key. False and the reason on error; `preset` is
// then unchanged.
bool parseRadioPreset(const nlohmann::json& object, RadioPreset& preset, std::string* error);
// The same from JSON text (the text must hold one object).
bool parseRadioPresetText(const std::string& text, RadioPreset& preset, std::string* error);

}  // namespace tandrel::tools
