/*
 * Rebuilds a scene update through the general JSON library and compares two updates field by
 * field. ReferenceScene parses the body, takes its parameter object and fills a SceneUpdate with
 * the same conversion helpers, turning any JSON library exception into false. SameScene checks the
 * presence flags first and then compares only the values under set flags, bitwise through Same and
 * SameVector.
 */
#pragma once

#include <cstring>
#include <string>

#include "gamecontrol/json_request.h"
#include "gamecontrol/scene_reader.h"

// The scene as the JSON library reads it: the document, then the same reads as the route's general
// path, collected instead of applied. False when any read raises an error.
inline bool ReferenceScene(const std::string& body, gamecontrol::SceneUpdate& scene) {
    using gamecontrol::json;
    // A missing key, an explicit null and a non-object all count as absent, so "Settings": null
    // leaves hasSettings false.
    const auto has = [](const json& object, const char* key) {
        return object.is_object() && object.contains(key) && !object.at(key).is_null();
    };
    // at() throws when x, y or z is missing; the catch below turns that into refusing the whole
    // body.
    const auto vector = [](const json& v) {
        return TS3_VECTOR{gamecontrol::ToFloat(v.at("x")), gamecontrol::ToFloat(v.at("y")),
                          gamecontrol::ToFloat(v.at("z"))};
    };
    // Reset first, so neither a false return nor a reused output keeps values from an earlier
    // call.
    scene = gamecontrol::SceneUpdate();
    try {
        json request = gamecontrol::ParseBody(body);
        json& params = gamecontrol::ParamObject(request);
        if (has(params, "Settings")) {
            json& settings = params["Settings"];
            scene.hasSettings = true;
            // operator[] on a non-const object inserts null for a missing key instead of throwing,
            // so a missing DistanceFactor reaches ToFloat as null.
            scene.distanceFactor = gamecontrol::ToFloat(settings["DistanceFactor"]);
            scene.rolloffScale = gamecontrol::ToFloat(settings["RolloffScale"]);
        }
        if (has(params, "Listener")) {
            json& listener = params["Listener"];
            scene.hasListener = true;
            scene.position = vector(listener["Position"]);
            scene.forward = vector(listener["Forward"]);
            scene.up = vector(listener["Up"]);
        }
        // Checked with contains, not has, so an explicit null still enters the loop; iterating a
        // null value yields no elements, which gives an empty client list.
        if (params.is_object() && params.contains("RemoteClients")) {
            for (json& remote : params["RemoteClients"]) {
                gamecontrol::RemoteClientUpdate client;
                // ClientID and Position are read with at(), so every remote client must carry both
                // or the body is refused.
                client.clientId = gamecontrol::ToClientId(remote.at("ClientID"));
                client.position = vector(remote.at("Position"));
                if (has(remote, "Volume")) {
                    client.hasVolume = true;
                    client.volume = gamecontrol::ToFloat(remote["Volume"]);
                }
                if (has(remote, "RadioFX")) {
                    json& radio = remote["RadioFX"];
                    client.hasRadioFX = true;
                    client.radioFX.enabled = gamecontrol::ToBool(radio["Enabled"]);
                    // Only an enabled effect reads its values.
                    if (client.radioFX.enabled) {
                        gamecontrol::RadioFXUpdate& fx = client.radioFX;
                        // The assignment records presence and gates the reads in one step; at(0)
                        // and at(1) throw on a list shorter than two, so [300] refuses the body.
                        if ((fx.hasRangeIn = has(radio, "FrequencyRangeIn"))) {
                            fx.lowFreq = gamecontrol::ToDouble(radio["FrequencyRangeIn"].at(0));
                            fx.highFreq = gamecontrol::ToDouble(radio["FrequencyRangeIn"].at(1));
                        }
                        if ((fx.hasRingModulator = has(radio, "RingModulator"))) {
                            fx.ringModFreq = gamecontrol::ToDouble(radio["RingModulator"]["Frequency"]);
                            fx.ringModMix = gamecontrol::ToDouble(radio["RingModulator"]["Mix"]);
                        }
                        if ((fx.hasFudge = has(radio, "Fudge"))) fx.fudge = gamecontrol::ToDouble(radio["Fudge"]);
                        if ((fx.hasRangeOut = has(radio, "FrequencyRangeOut"))) {
                            fx.outLowFreq = gamecontrol::ToDouble(radio["FrequencyRangeOut"].at(0));
                            fx.outHighFreq = gamecontrol::ToDouble(radio["FrequencyRangeOut"].at(1));
                        }
                    }
                }
                scene.remoteClients.push_back(client);
            }
        }
    } catch (const json::exception&) {
        return false;
    }
    return true;
}

// Bitwise, so that -0.0 and 0.0 differ.
template <typename T>
bool Same(T a, T b) {
    // Compares representations, so 0.0 and -0.0 differ while two NaNs with identical bits count as
    // equal.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

inline bool SameVector(const TS3_VECTOR& a, const TS3_VECTOR& b) {
    return Same(a.x, b.x) && Same(a.y, b.y) && Same(a.z, b.z);
}

// Equal in everything the route applies (the values of a disabled effect are never read).
inline bool SameScene(const gamecontrol::SceneUpdate& a, const gamecontrol::SceneUpdate& b) {
    // Flags and client counts must match first, so the loop below can index both client lists with
    // one index.
    if (a.hasSettings != b.hasSettings || a.hasListener != b.hasListener ||
        a.remoteClients.size() != b.remoteClients.size())
        return false;
    if (a.hasSettings && !(Same(a.distanceFactor, b.distanceFactor) && Same(a.rolloffScale, b.rolloffScale)))
        return false;
    if (a.hasListener &&
        !(SameVector(a.position, b.position) && SameVector(a.forward, b.forward) && SameVector(a.up, b.up)))
        return false;
    for (size_t i = 0; i < a.remoteClients.size(); ++i) {
        const auto& x = a.remoteClients[i];
        const auto& y = b.remoteClients[i];
        if (x.clientId != y.clientId || !SameVector(x.position, y.position) || x.hasVolume != y.hasVolume ||
            (x.hasVolume && !Same(x.volume, y.volume)) || x.hasRadioFX != y.hasRadioFX)
            return false;
        if (!x.hasRadioFX) continue;
        const auto& f = x.radioFX;
        const auto& g = y.radioFX;
        if (f.enabled != g.enabled) return false;
        // The values of a disabled effect stay at their defaults in the reference, so they are not
        // compared.
        if (!f.enabled) continue;
        // Presence flags are compared before values, because a value under an unset flag is never
        // filled in.
        if (f.hasRangeIn != g.hasRangeIn || f.hasRingModulator != g.hasRingModulator || f.hasFudge != g.hasFudge ||
            f.hasRangeOut != g.hasRangeOut)
            return false;
        if (f.hasRangeIn && !(Same(f.lowFreq, g.lowFreq) && Same(f.highFreq, g.highFreq))) return false;
        if (f.hasRingModulator && !(Same(f.ringModFreq, g.ringModFreq) && Same(f.ringModMix, g.ringModMix)))
            return false;
        if (f.hasFudge && !Same(f.fudge, g.fudge)) return false;
        if (f.hasRangeOut && !(Same(f.outLowFreq, g.outLowFreq) && Same(f.outHighFreq, g.outHighFreq))) return false;
    }
    return true;
}
