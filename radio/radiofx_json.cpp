/*
 * Converts a radio effect parameter set to and from the JSON "RadioFX" object. Writing builds the
 * object directly from RadioFXValues. Reading goes through the atomics of RadioFX_Settings and
 * stores each number as soon as it is read, so a malformed part throws the JSON library's
 * exception partway through. checkRadioFX validates a hand-written object first, with texts naming
 * the key. parseRadioFX chains the check, the reading into fresh settings and the copy back into
 * RadioFXValues.
 */
#include "radio/radiofx_json.h"

using nlohmann::json;

namespace radiofx_json {

namespace {

// A null value counts as absent, so the reader leaves that part's settings as they were.
bool present(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// The text is written only when the caller passed somewhere to put it; returning false lets a
// check end in "return fail(...)".
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

bool checkNumber(const json& value, const std::string& name, std::string* error) {
    if (!value.is_number())
        return fail(error, "\"" + name + "\" must be a number, not " + std::string(value.type_name()));
    return true;
}

// Exactly two elements: [300, 3000, 5] fails here even though the reader would take the first two
// and ignore the rest.
bool checkRange(const json& value, const std::string& name, std::string* error) {
    if (!value.is_array() || value.size() != 2)
        return fail(error, "\"" + name + "\" must be an array of two numbers [low, high] in Hz");
    // The index goes into the name, so a string in the second slot is reported as
    // "FrequencyRangeIn[1]".
    return checkNumber(value[0], name + "[0]", error) && checkNumber(value[1], name + "[1]", error);
}

}  // namespace

// Every key is written: each band as [low, high] and the ring modulator as a nested object.
json writeRadioFX(const RadioFXValues& v) {
    return json{{kEnabled, v.enabled},
                {kFrequencyRangeIn, {v.lowFreq, v.highFreq}},
                {kRingModulator, {{kRingFrequency, v.ringFrequency}, {kRingMix, v.ringMix}}},
                {kFudge, v.fudge},
                {kFrequencyRangeOut, {v.outLowFreq, v.outHighFreq}}};
}

json writeRadioFXOff() { return json{{kEnabled, false}}; }

// On a non-const object, operator[] inserts a null "Enabled" when the key is missing, and
// get<bool> then throws, as it does for any non-boolean.
bool readRadioFXEnabled(json& object) { return object[kEnabled].get<bool>(); }

void readRadioFXValues(json& object, RadioFX_Settings& settings) {
    if (present(object, kFrequencyRangeIn)) {
        const json& range = object[kFrequencyRangeIn];
        // at() throws when the array has fewer than two elements; by then, low_freq may already be
        // stored.
        settings.low_freq.store(range.at(0).get<double>());
        settings.high_freq.store(range.at(1).get<double>());
    }
    if (present(object, kRingModulator)) {
        json& ringModulator = object[kRingModulator];
        // A missing Frequency or Mix is inserted as null and get<double> throws; a missing Mix
        // throws after the frequency was stored.
        settings.rm_mod_freq.store(ringModulator[kRingFrequency].get<double>());
        settings.rm_mix.store(ringModulator[kRingMix].get<double>());
    }
    if (present(object, kFudge)) settings.fudge.store(object[kFudge].get<double>());
    if (present(object, kFrequencyRangeOut)) {
        const json& range = object[kFrequencyRangeOut];
        settings.o_freq_lo.store(range.at(0).get<double>());
        settings.o_freq_hi.store(range.at(1).get<double>());
    }
}

bool checkRadioFX(const json& object, std::string* error) {
    if (!object.is_object())
        return fail(error, std::string("a radio preset must be a JSON object, not ") + object.type_name());
    // Unknown keys are refused before anything else, so a misspelt "Enabled" is reported as
    // unknown rather than missing.
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (key != kEnabled && key != kFrequencyRangeIn && key != kRingModulator && key != kFudge &&
            key != kFrequencyRangeOut)
            return fail(error, "unknown key \"" + key +
                                   "\" (the keys are Enabled, FrequencyRangeIn, RingModulator, Fudge, "
                                   "FrequencyRangeOut)");
    }
    const auto enabled = object.find(kEnabled);
    // Unlike the other parts, "Enabled" must be there; a null one gets past this line and fails
    // the boolean test.
    if (enabled == object.end()) return fail(error, "\"Enabled\" is missing (true or false)");
    if (!enabled->is_boolean())
        return fail(error, std::string("\"Enabled\" must be true or false, not ") + enabled->type_name());
    if (present(object, kFrequencyRangeIn) && !checkRange(object.at(kFrequencyRangeIn), kFrequencyRangeIn, error))
        return false;
    if (present(object, kRingModulator)) {
        const json& ring = object.at(kRingModulator);
        if (!ring.is_object())
            return fail(error, "\"RingModulator\" must be an object {\"Frequency\": Hz, \"Mix\": 0..1}");
        for (const auto& item : ring.items()) {
            if (item.key() != kRingFrequency && item.key() != kRingMix)
                return fail(error, "unknown key \"RingModulator\"." + item.key() + " (the keys are Frequency and Mix)");
        }
        // contains() accepts a null value, which checkNumber then refuses.
        if (!ring.contains(kRingFrequency) || !ring.contains(kRingMix))
            return fail(error, "\"RingModulator\" needs both \"Frequency\" and \"Mix\"");
        if (!checkNumber(ring.at(kRingFrequency), "RingModulator.Frequency", error) ||
            !checkNumber(ring.at(kRingMix), "RingModulator.Mix", error))
            return false;
    }
    if (present(object, kFudge) && !checkNumber(object.at(kFudge), kFudge, error)) return false;
    if (present(object, kFrequencyRangeOut) && !checkRange(object.at(kFrequencyRangeOut), kFrequencyRangeOut, error))
        return false;
    return true;
}

bool parseRadioFX(const json& object, RadioFXValues& values, std::string* error) {
    if (!checkRadioFX(object, error)) return false;
    // The readers need a non-const object because operator[] may insert keys; the copy keeps the
    // caller's object untouched.
    json copy = object;
    // Parts the object leaves out come back as the settings' zero defaults, not as what `values`
    // held before.
    RadioFX_Settings settings;
    try {
        settings.enabled.store(readRadioFXEnabled(copy));
        readRadioFXValues(copy, settings);
    } catch (const json::exception& e) {
        // The library's text becomes the error, and `values` is left unchanged.
        return fail(error, e.what());
    }
    values = RadioFXValues::from(settings);
    return true;
}

}  // namespace radiofx_json
