#pragma once

#include <memory>

#include "radio/radiofx_settings.h"
#include "sdk/ts3_sdk.h"

// Where the radio module gets a talker's parameter set decided by someone else than the user's
// presets: the game bound to a connection (the game-control object implements it). Called on the
// client's main thread.
class RadioSetSource {
public:
    virtual ~RadioSetSource() = default;
    // The set that a talker's chain shares, or none: the presets apply.
    virtual std::shared_ptr<RadioFX_Settings> GetRadioFXSettings(uint64 serverConnectionHandlerID, anyID clientID) = 0;
};
