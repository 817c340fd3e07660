/*
 * Builds and reads back the radio effect's developer log lines, which come in three kinds. Each
 * format function joins a fixed prefix, the decimal client id and a fixed suffix or compact JSON.
 * parse picks the kind by prefix, reads the id with clientId, then requires the exact remainder
 * that kind allows. It fills a local Line and hands it over only when the whole text reads
 * cleanly.
 */
#include "radio/radiofx_devel_log.h"

#include <nlohmann/json.hpp>

#include "radio/radiofx_json.h"

namespace radiofx_devel_log {

namespace {

const std::string kRadioFXSetPrefix = "Radio FX of client ";
const std::string kRadioFXSetSeparator = ": ";
const std::string kChainStartedPrefix = "Radio: chain started for client ";
const std::string kGameSuffix = " with the game's parameters";
const std::string kPresetsSuffix = " with the presets";
const std::string kChainStoppedPrefix = "Radio: chain stopped for client ";

// The decimal client id at `at`: digits only, no sign, at most 65535. `end` is just past it.
bool clientId(const std::string& text, size_t at, uint16_t& id, size_t& end) {
    unsigned long value = 0;
    end = at;
    // At most six digits are read, so value cannot overflow. "70000" reads as 70000 and fails the
    // 0xFFFF test. "000012" gives 12. Reading stops at the first non-digit, leaving end on it.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 6)
        value = value * 10 + static_cast<unsigned long>(text[end++] - '0');
    if (end == at || value > 0xFFFF) return false;
    id = static_cast<uint16_t>(value);
    return true;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // compare clamps to the text's length, so text shorter than the prefix never matches.
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string formatRadioFXSet(uint16_t client, const RadioFXValues* values) {
    const nlohmann::json object = values ? radiofx_json::writeRadioFX(*values) : radiofx_json::writeRadioFXOff();
    return kRadioFXSetPrefix + std::to_string(client) + kRadioFXSetSeparator + object.dump();
}

std::string formatChainStarted(uint16_t client, bool gameParameters) {
    return kChainStartedPrefix + std::to_string(client) + (gameParameters ? kGameSuffix : kPresetsSuffix);
}

std::string formatChainStopped(uint16_t client) { return kChainStoppedPrefix + std::to_string(client); }

bool parse(const std::string& text, Line& line) {
    Line parsed;
    size_t end = 0;
    if (startsWith(text, kRadioFXSetPrefix)) {
        if (!clientId(text, kRadioFXSetPrefix.size(), parsed.client, end) ||
            text.compare(end, kRadioFXSetSeparator.size(), kRadioFXSetSeparator) != 0)
            return false;
        // With exceptions off, malformed JSON comes back as a discarded value instead of throwing.
        const nlohmann::json object = nlohmann::json::parse(
            text.begin() + static_cast<std::ptrdiff_t>(end + kRadioFXSetSeparator.size()), text.end(), nullptr, false);
        if (object.is_discarded() || !radiofx_json::parseRadioFX(object, parsed.values, nullptr)) return false;
        parsed.kind = Line::RadioFXSet;
    } else if (startsWith(text, kChainStartedPrefix)) {
        if (!clientId(text, kChainStartedPrefix.size(), parsed.client, end)) return false;
        const std::string rest = text.substr(end);
        // Only an exact suffix passes, so any trailing text is rejected.
        if (rest != kGameSuffix && rest != kPresetsSuffix) return false;
        parsed.kind = Line::ChainStarted;
        parsed.gameParameters = rest == kGameSuffix;
    } else if (startsWith(text, kChainStoppedPrefix)) {
        if (!clientId(text, kChainStoppedPrefix.size(), parsed.client, end) || end != text.size()) return false;
        parsed.kind = Line::ChainStopped;
    } else {
        return false;
    }
    // The caller's line is written only on success and is otherwise left as it was.
    line = parsed;
    return true;
}

}  // namespace radiofx_devel_log
