// The game's 3D scene: sound settings, the listener, and per remote player a position, a volume and
// the radio effect parameters that the radio module applies to that player's voice.
#include <nlohmann/json.hpp>

#include "gamecontrol/json_request.h"
#include "gamecontrol/reply.h"
#include "gamecontrol/scene_reader.h"
#include "gamecontrol/tandrel.h"
#include "radio/radiofx_devel_log.h"
#include "radio/radiofx_json.h"
#include "radio/radiofx_values.h"
#include "ts/ts3_functions.h"
#include "ts/ts_logging.h"

using nlohmann::json;
using namespace gamecontrol;

namespace {

bool Has(const json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

TS3_VECTOR ReadVector(const json& vector) {
    return TS3_VECTOR{ToFloat(vector.at("x")), ToFloat(vector.at("y")), ToFloat(vector.at("z"))};
}

// A developer who watches the client's log at level devel (tandrel-host shows it) sees the radio
// values in force for a client, in the shape of /3DSync's "RadioFX", each time a sync changes them;
// syncs that repeat the same values add nothing.
void LogRadioFX(uint64 connection, anyID clientID, const RadioFX_Settings* settings) {
    const RadioFXValues values = settings ? RadioFXValues::from(*settings) : RadioFXValues();
    TSLogging::Log(QString::fromStdString(radiofx_devel_log::formatRadioFXSet(clientID, settings ? &values : nullptr)),
                   connection, LogLevel_DEVEL);
}

}  // namespace

void Tandrel::Sync3D(const std::string& body, httplib::Response& res) {
    thread_local SceneUpdate scene;
    if (ReadScene(body, scene)) {
        ApplyScene(scene, res);
        return;
    }

    json request = ParseBody(body);
    json& params = ParamObject(request);
    const uint64 connection = connectionId.load();

    if (Has(params, "Settings")) {
        json& settings = params["Settings"];
        const float distanceFactor = ToFloat(settings["DistanceFactor"]);
        const float rolloffScale = ToFloat(settings["RolloffScale"]);
        if (!CheckTs3Error(res, ts3Functions.systemset3DSettings(connection, distanceFactor, rolloffScale))) return;
    }

    if (Has(params, "Listener")) {
        json& listener = params["Listener"];
        const TS3_VECTOR position = ReadVector(listener["Position"]);
        const TS3_VECTOR forward = ReadVector(listener["Forward"]);
        const TS3_VECTOR up = ReadVector(listener["Up"]);
        if (!CheckTs3Error(res, ts3Functions.systemset3DListenerAttributes(connection, &position, &forward, &up)))
            return;
        m_session.ListenerSet();
    }

    if (params.is_object() && params.contains("RemoteClients")) {
        // An array, or an object whose members are taken in key order; null holds no clients.
        for (json& remote : params["RemoteClients"]) {
            const anyID client = ToClientId(remote.at("ClientID"));
            const TS3_VECTOR position = ReadVector(remote.at("Position"));
            if (!CheckTs3Error(res, ts3Functions.channelset3DAttributes(connection, client, &position))) return;
            m_session.PositionSet(client);
            if (Has(remote, "Volume")) {
                const float volume = ToFloat(remote["Volume"]);
                if (!CheckTs3Error(res, ts3Functions.setClientVolumeModifier(connection, client, volume))) return;
                m_session.VolumeSet(client);
            }
            if (Has(remote, "RadioFX")) UpdateRadioFX(client, remote["RadioFX"]);
        }
    }

    SendJsonResponse(res, nullptr, 200);
}

// The scene read without the JSON library: every value is known to be well-formed, so the calls
// are the same, in the same order, as those of the general path above.
void Tandrel::ApplyScene(const SceneUpdate& scene, httplib::Response& res) {
    const uint64 connection = connectionId.load();
    if (scene.hasSettings &&
        !CheckTs3Error(res, ts3Functions.systemset3DSettings(connection, scene.distanceFactor, scene.rolloffScale)))
        return;
    if (scene.hasListener && !CheckTs3Error(res, ts3Functions.systemset3DListenerAttributes(connection, &scene.position,
                                                                                            &scene.forward, &scene.up)))
        return;
    if (scene.hasListener) m_session.ListenerSet();
    for (const RemoteClientUpdate& remote : scene.remoteClients) {
        if (!CheckTs3Error(res, ts3Functions.channelset3DAttributes(connection, remote.clientId, &remote.position)))
            return;
        m_session.PositionSet(remote.clientId);
        if (remote.hasVolume &&
            !CheckTs3Error(res, ts3Functions.setClientVolumeModifier(connection, remote.clientId, remote.volume)))
            return;
        if (remote.hasVolume) m_session.VolumeSet(remote.clientId);
        if (!remote.hasRadioFX) continue;
        const RadioFXUpdate& radio = remote.radioFX;
        const std::shared_ptr<RadioFX_Settings> settings = RadioFXForUpdate(remote.clientId, radio.enabled);
        if (!settings) continue;
        const RadioFXValues before = RadioFXValues::from(*settings);
        settings->enabled.store(true);
        if (radio.hasRangeIn) {
            settings->low_freq.store(radio.lowFreq);
            settings->high_freq.store(radio.highFreq);
        }
        if (radio.hasRingModulator) {
            settings->rm_mod_freq.store(radio.ringModFreq);
            settings->rm_mix.store(radio.ringModMix);
        }
        if (radio.hasFudge) settings->fudge.store(radio.fudge);
        if (radio.hasRangeOut) {
            settings->o_freq_lo.store(radio.outLowFreq);
            settings->o_freq_hi.store(radio.outHighFreq);
        }
        if (RadioFXValues::from(*settings) != before) LogRadioFX(connection, remote.clientId, settings.get());
    }
    SendJsonResponse(res, nullptr, 200);
}

std::shared_ptr<RadioFX_Settings> Tandrel::RadioFXForUpdate(anyID clientID, bool enabled) {
    bool switchedOff = false;
    {
        std::lock_guard<std::mutex> lock(clientRadioFXMutex);
        const auto it = clientRadioFX.find(clientID);
        if (enabled) {
            if (it != clientRadioFX.end()) return it->second;
            return clientRadioFX.emplace(clientID, std::make_shared<RadioFX_Settings>()).first->second;
        }
        if (it == clientRadioFX.end()) return {};
        RadioFX_Settings& set = *it->second;
        switchedOff = set.enabled.exchange(false);
        // Kept while the radio module holds it for a talking client (or a chain waiting to be
        // reclaimed), so the same set comes back when the game enables it again; but it comes back
        // as a new set would, with every number 0, not with the values of before.
        for (std::atomic<double>* value :
             {&set.low_freq, &set.high_freq, &set.fudge, &set.rm_mod_freq, &set.rm_mix, &set.o_freq_lo, &set.o_freq_hi})
            value->store(0.0);
        if (it->second.use_count() <= 1) clientRadioFX.erase(it);
    }
    if (switchedOff) LogRadioFX(connectionId.load(), clientID, nullptr);
    return {};
}

void Tandrel::UpdateRadioFX(anyID clientID, json& radioFX) {
    const std::shared_ptr<RadioFX_Settings> settings =
        RadioFXForUpdate(clientID, radiofx_json::readRadioFXEnabled(radioFX));
    if (!settings) return;
    const RadioFXValues before = RadioFXValues::from(*settings);

    // Each value is read just before it is stored: a malformed one ends the request with the values
    // before it applied.
    settings->enabled.store(true);
    radiofx_json::readRadioFXValues(radioFX, *settings);
    if (RadioFXValues::from(*settings) != before) LogRadioFX(connectionId.load(), clientID, settings.get());
}

std::shared_ptr<RadioFX_Settings> Tandrel::GetRadioFXSettings(uint64 serverConnectionHandlerID, anyID clientID) {
    // Only a running game session decides its talkers' parameters; otherwise the presets do.
    if (serverConnectionHandlerID == 0 || serverConnectionHandlerID != m_sessionConnection.load()) return {};
    std::lock_guard<std::mutex> lock(clientRadioFXMutex);
    const auto it = clientRadioFX.find(clientID);
    if (it != clientRadioFX.end()) return it->second;
    auto settings = std::make_shared<RadioFX_Settings>();
    settings->enabled.store(false);
    clientRadioFX.emplace(clientID, settings);
    return settings;
}

bool Tandrel::HasRadioFXEntry(anyID clientID) const {
    std::lock_guard<std::mutex> lock(clientRadioFXMutex);
    return clientRadioFX.count(clientID) != 0;
}
