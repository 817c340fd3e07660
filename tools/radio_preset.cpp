/*
 * Provides the RadioPreset helpers: a default value set, conversion to and from the /3DSync
 * "RadioFX" JSON through radiofx_json, and a one-line description for people. parseRadioPresetText
 * first turns JSON syntax errors into short messages, then runs the same structural check as
 * parseRadioPreset.
 */
#include "tools/radio_preset.h"

#include "radio/radiofx_json.h"
#include "radio/radiofx_preset_ini.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace tandrel::tools {

namespace {

// Stores the message only when `error` is non-null and returns false, so callers can write `return
// fail(...)`.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string number(double v) {
    char text[32];
    // %g drops trailing zeros, so 3000 prints as "3000" and 0.5 as "0.5".
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

RadioPreset RadioPreset::defaults() {
    // Starts from the plugin's ini starting values and switches them on.
    RadioPreset p = radiofx_preset_ini::freshValues();
    p.enabled = true;
    return p;
}

nlohmann::json RadioPreset::toJson() const { return radiofx_json::writeRadioFX(*this); }

std::string RadioPreset::describe() const {
    std::string text = enabled ? "on: " : "off (voice untouched); set to: ";
    text += "in " + number(lowFreq) + "-" + number(highFreq) + " Hz, ";
    // The ring modulator counts as off when either its frequency or its mix is 0.
    if (ringFrequency == 0 || ringMix == 0) text += "ring modulator off, ";
    else text += "ring modulator " + number(ringFrequency) + " Hz mix " + number(ringMix) + ", ";
    // A fudge of 0 or less reads as "no destruction".
    text += fudge > 0 ? "fudge " + number(fudge) : std::string("no destruction");
    text += ", out " + number(outLowFreq) + "-" + number(outHighFreq) + " Hz";
    return text;
}

bool parseRadioPreset(const nlohmann::json& object, RadioPreset& preset, std::string* error) {
    // Parses into a temporary, so `preset` changes only on success.
    RadioFXValues values;
    if (!radiofx_json::parseRadioFX(object, values, error)) return false;
    preset = values;
    return true;
}

bool parseRadioPresetText(const std::string& text, RadioPreset& preset, std::string* error) {
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        std::string what = e.what();
        // Keeps only the text after the first ": " of the library's message, or the whole message
        // when there is none.
        const size_t colon = what.find(": ");
        return fail(error,
                    "the preset is not valid JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2)));
    }
    return parseRadioPreset(object, preset, error);
}

}  // namespace tandrel::tools
