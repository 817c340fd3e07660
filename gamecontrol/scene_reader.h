#pragma once

#include <string>
#include <vector>

#include "sdk/ts3_sdk.h"

// A game posts its 3D scene many times a second, typically 10 to 20 kB of JSON. Building the JSON
// library's document for it costs several times more than the rest of the request, so the usual
// shape of a scene is read straight into these plain values. Anything the reader does not fully
// understand makes it give up before anything is applied; the route then reads the same body with
// the JSON library and behaves exactly as it always does, errors included.
namespace gamecontrol {

struct RadioFXUpdate {
    bool enabled = false;
    bool hasRangeIn = false;
    double lowFreq = 0, highFreq = 0;
    bool hasRingModulator = false;
    double ringModFreq = 0, ringModMix = 0;
    bool hasFudge = false;
    double fudge = 0;
    bool hasRangeOut = false;
    double outLowFreq = 0, outHighFreq = 0;
};

struct RemoteClientUpdate {
    anyID clientId = 0;
    TS3_VECTOR position{0, 0, 0};
    bool hasVolume = false;
    float volume = 0;
    bool hasRadioFX = false;
    RadioFXUpdate radioFX;
};

struct SceneUpdate {
    bool hasSettings = false;
    float distanceFactor = 0, rolloffScale = 0;
    bool hasListener = false;
    TS3_VECTOR position{0, 0, 0}, forward{0, 0, 0}, up{0, 0, 0};
    std::vector<RemoteClientUpdate> remoteClients;
};

// Reads a /3DSync body whose every value is well-formed and of the expected kind. Returns false,
// with `scene` in no particular state, for any body it does not take: malformed JSON, a missing or
// mistyped value, a repeated key, strings with escapes or non-ASCII characters, remote clients given
// as an object, numbers the JSON library would read differently.
bool ReadScene(const std::string& body, SceneUpdate& scene);

}  // namespace gamecontrol
