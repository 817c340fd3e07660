#pragma once

// The plugin's developer-level log lines about the radio effect, which tandrel-host's live log reads
// back. One line each, exactly:
//
//   Radio FX of client <id>: <RadioFX object>       the game control, when a sync changes the values
//                                                   in force for a client (the object as writeRadioFX
//                                                   or writeRadioFXOff gives it, compact JSON)
//   Radio: chain started for client <id> with the game's parameters
//   Radio: chain started for client <id> with the presets
//                                                   the radio module, when a talker's effect chain
//                                                   starts, and whose values it follows
//   Radio: chain stopped for client <id>            the radio module, when that chain is gone
//
// <id> is the client's id in decimal. The lines go to the client's log at level devel, on the
// connection of the client.

#include <cstdint>
#include <string>

#include "radio/radiofx_values.h"

namespace radiofx_devel_log {

std::string formatRadioFXSet(uint16_t client, const RadioFXValues* values);  // null: switched off
std::string formatChainStarted(uint16_t client, bool gameParameters);
std::string formatChainStopped(uint16_t client);

struct Line {
    enum Kind { RadioFXSet, ChainStarted, ChainStopped } kind = RadioFXSet;
    uint16_t client = 0;
    RadioFXValues values;         // RadioFXSet: switched off is `enabled` false with every number 0
    bool gameParameters = false;  // ChainStarted
};
// False for any other text, and for a line of the right start that does not read cleanly.
bool parse(const std::string& text, Line& line);

}  // namespace radiofx_devel_log
