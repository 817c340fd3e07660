/*
 * Keeps a radio effect preset in three forms: the preset struct, the atomic RadioFX_Settings the
 * effect reads, and JSON. applyTo and from copy field by field between struct and settings, and
 * toJson writes the JSON keys that parseRadioPreset reads back. Parsing is strict: it rejects
 * unknown keys and wrong types, fills a local copy, and writes the caller's preset only once every
 * check passes. On failure, each helper writes one readable message through fail and returns
 * false.
 */
#include "tools/radio_preset.h"

#include "radio/radiofx_settings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace tandrel::tools {

namespace {

bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// Integers and floating-point JSON values are both accepted and read as double.
bool readNumber(const nlohmann::json& value, const std::string& name, double& out, std::string* error)
{
    if (!value.is_number())
        return fail(error, "\"" + name + "\" must be a number, not " + std::string(value.type_name()));
    out = value.get<double>();
    return true;
}

bool readRange(const nlohmann::json& value, const std::string& name, double& lo, double& hi, std::string* error)
{
    // Exactly two elements are required; an element that is not a number gets an indexed name such
    // as "FrequencyRangeIn[1]".
    if (!value.is_array() || value.size() != 2)
        return fail(error, "\"" + name + "\" must be an array of two numbers [low, high] in Hz");
    return readNumber(value[0], name + "[0]", lo, error) && readNumber(value[1], name + "[1]", hi, error);
}

std::string number(double v)
{
    char text[32];
    // %g drops trailing zeros: 3000 gives "3000", 0.5 gives "0.5", and 1000000 gives "1e+06".
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

RadioPreset RadioPreset::defaults()
{
    // The ring modulator fields are not set here and keep RadioPreset's own initial values.
    RadioPreset p;
    p.enabled = true;
    p.lowFreq = 300;
    p.highFreq = 3000;
    p.fudge = 2;
    p.outLowFreq = 300;
    p.outHighFreq = 3000;
    return p;
}

void RadioPreset::applyTo(RadioFX_Settings& s) const
{
    // Each field is a separate atomic store, not one update, so a reader can see a mix of old and
    // new values; enabled is written last.
    s.low_freq.store(lowFreq);
    s.high_freq.store(highFreq);
    s.fudge.store(fudge);
    s.rm_mod_freq.store(ringFrequency);
    s.rm_mix.store(ringMix);
    s.o_freq_lo.store(outLowFreq);
    s.o_freq_hi.store(outHighFreq);
    s.enabled.store(enabled);
}

RadioPreset RadioPreset::from(const RadioFX_Settings& s)
{
    RadioPreset p;
    p.enabled = s.enabled.load();
    p.lowFreq = s.low_freq.load();
    p.highFreq = s.high_freq.load();
    p.fudge = s.fudge.load();
    p.ringFrequency = s.rm_mod_freq.load();
    p.ringMix = s.rm_mix.load();
    p.outLowFreq = s.o_freq_lo.load();
    p.outHighFreq = s.o_freq_hi.load();
    return p;
}

nlohmann::json RadioPreset::toJson() const
{
    // RingModulator is written even when it is off, so parsing this output sets every field.
    return nlohmann::json{{"Enabled", enabled},
                          {"FrequencyRangeIn", {lowFreq, highFreq}},
                          {"RingModulator", {{"Frequency", ringFrequency}, {"Mix", ringMix}}},
                          {"Fudge", fudge},
                          {"FrequencyRangeOut", {outLowFreq, outHighFreq}}};
}

std::string RadioPreset::describe() const
{
    std::string text = enabled ? "on: " : "off (voice untouched); set to: ";
    text += "in " + number(lowFreq) + "-" + number(highFreq) + " Hz, ";
    // Either value being 0 counts as off. Frequency 50 with mix 0 gives "ring modulator off".
    if (ringFrequency == 0 || ringMix == 0)
        text += "ring modulator off, ";
    else
        text += "ring modulator " + number(ringFrequency) + " Hz mix " + number(ringMix) + ", ";
    // A fudge of 0 or less is reported as "no destruction".
    text += fudge > 0 ? "fudge " + number(fudge) : std::string("no destruction");
    text += ", out " + number(outLowFreq) + "-" + number(outHighFreq) + " Hz";
    return text;
}

bool parseRadioPreset(const nlohmann::json& object, RadioPreset& preset, std::string* error)
{
    if (!object.is_object())
        return fail(error, std::string("a radio preset must be a JSON object, not ") + object.type_name());
    RadioPreset p;
    // All keys are checked before any value is read, so an unknown key fails even when the rest is
    // valid.
    for (const auto& [key, value] : object.items()) {
        if (key != "Enabled" && key != "FrequencyRangeIn" && key != "RingModulator" && key != "Fudge" &&
            key != "FrequencyRangeOut")
            return fail(error, "unknown key \"" + key +
                                   "\" (the keys are Enabled, FrequencyRangeIn, RingModulator, Fudge, "
                                   "FrequencyRangeOut)");
    }
    // Enabled is the only required key. Other keys that are absent or null keep the values of a
    // default-constructed RadioPreset, not those of defaults().
    const auto enabled = object.find("Enabled");
    if (enabled == object.end())
        return fail(error, "\"Enabled\" is missing (true or false)");
    if (!enabled->is_boolean())
        return fail(error, std::string("\"Enabled\" must be true or false, not ") + enabled->type_name());
    p.enabled = enabled->get<bool>();

    auto present = [&object](const char* key) {
        const auto it = object.find(key);
        return it != object.end() && !it->is_null() ? &*it : nullptr;
    };
    if (const nlohmann::json* range = present("FrequencyRangeIn"))
        if (!readRange(*range, "FrequencyRangeIn", p.lowFreq, p.highFreq, error))
            return false;
    if (const nlohmann::json* ring = present("RingModulator")) {
        if (!ring->is_object())
            return fail(error, "\"RingModulator\" must be an object {\"Frequency\": Hz, \"Mix\": 0..1}");
        for (const auto& [key, value] : ring->items()) {
            (void)value;
            if (key != "Frequency" && key != "Mix")
                return fail(error, "unknown key \"RingModulator\"." + key + " (the keys are Frequency and Mix)");
        }
        if (!ring->contains("Frequency") || !ring->contains("Mix"))
            return fail(error, "\"RingModulator\" needs both \"Frequency\" and \"Mix\"");
        if (!readNumber(ring->at("Frequency"), "RingModulator.Frequency", p.ringFrequency, error) ||
            !readNumber(ring->at("Mix"), "RingModulator.Mix", p.ringMix, error))
            return false;
    }
    if (const nlohmann::json* fudge = present("Fudge"))
        if (!readNumber(*fudge, "Fudge", p.fudge, error))
            return false;
    if (const nlohmann::json* range = present("FrequencyRangeOut"))
        if (!readRange(*range, "FrequencyRangeOut", p.outLowFreq, p.outHighFreq, error))
            return false;
    preset = p;
    return true;
}

bool parseRadioPresetText(const std::string& text, RadioPreset& preset, std::string* error)
{
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        std::string what = e.what();
        const size_t colon = what.find(": ");
        // Everything up to the first ": " in what() is dropped, leaving the parser's description
        // of where and why it failed.
        return fail(error, "the preset is not valid JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2)));
    }
    return parseRadioPreset(object, preset, error);
}

} // namespace tandrel::tools
