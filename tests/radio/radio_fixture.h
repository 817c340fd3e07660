#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gamecontrol/tandrel.h"
#include "host/host.h"
#include "ts/ts3_functions.h"
#include "radio/radio.h"
#include "radio/radiofx_chain.h"
#include "radio/talkers.h"

// The radio module's clock in these tests: time moves only when a test moves it, so a held chain
// goes exactly when the test says its voice has been quiet long enough.
inline std::atomic<std::int64_t> g_radioTestNow{1000000000};
inline std::int64_t radioTestClock() { return g_radioTestNow.load(); }

// A radio module with its tracker and the game-control object as its source of game radio sets,
// against the simulator. The game's requests go straight to the routes: no socket.
class RadioTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<tandrel::host::Host>();
        ts3Functions = host->functions();
        scene = host->buildDefaultScene();
        other = host->addConnection("Other Server");
        const uint64 otherLobby = host->addChannel(other, "Lobby");
        host->addOwnClient(other, "Me too", otherLobby);
        stranger = host->addClient(other, "Stranger", otherLobby);

        talkers = std::make_unique<Talkers>();
        radio = std::make_unique<Radio>(nullptr, talkers.get(), "test");
        radio->setClock(&radioTestClock);
        GameControlEndpoint inProcess;
        inProcess.listen = false;
        tandrel = std::make_unique<Tandrel>(inProcess);
        radio->setGameControl(tandrel.get());
        radio->setEnabled(true);
    }

    void TearDown() override {
        radio.reset();
        tandrel.reset();
        talkers.reset();
        host->processEvents(200);
        EXPECT_EQ(host->memoryProblems(), "");
        host.reset();
        ts3Functions = TS3Functions{};
    }

    // Runs a game request as a worker thread would, and whether it succeeded. Any thread.
    static bool request(Tandrel& server, const std::string& path, const std::string& body,
                        std::string* reply = nullptr) {
        httplib::Request req;
        req.method = "POST";
        req.path = path;
        req.set_header("Host", "127.0.0.1");
        req.set_header("Content-Type", "application/json");
        httplib::Response res;
        if (!server.HandleRequest(path, req, body, res)) return false;
        if (reply) *reply = res.body;
        return res.status == 200;
    }
    // A game request that must succeed.
    void post(const std::string& path, const std::string& body) {
        std::string reply;
        ASSERT_TRUE(request(*tandrel, path, body, &reply)) << path << ": " << reply;
    }
    void bindGame() {
        post("/initialize", "[{\"ConnectionID\":" + std::to_string(scene.connection) +
                                ",\"DefaultChannelID\":" + std::to_string(scene.lobby) +
                                ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":100000}]");
    }
    void radioFx(anyID client, const std::string& radioFx) {
        post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(client) +
                            ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":" + radioFx + "}]}]");
    }

    // The tracker and then the module, as the root object routes a talk event.
    bool talk(uint64 connection, anyID client, int status, bool whisper = false) {
        const bool isMe = talkers->onTalkStatusChangeEvent(connection, status, whisper ? 1 : 0, client);
        return radio->onTalkStatusChanged(connection, status, whisper, client, isMe);
    }

    static void advance(std::chrono::nanoseconds by) { g_radioTestNow += by.count(); }
    // Time passes until every stopped talker's voice has been quiet for the hold; their chains go.
    void letTailsEnd() {
        advance(Radio::kTailHold);
        radio->reclaim();
    }

    static std::vector<short> tone(int frames, int channels, double hz = 700.0, short amplitude = 12000) {
        std::vector<short> samples(static_cast<size_t>(frames * channels));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                samples[static_cast<size_t>(i * channels + c)] =
                    static_cast<short>(amplitude * std::sin(2 * M_PI * hz * (i + c * 7) / 48000.0));
        return samples;
    }

    std::vector<short> process(uint64 connection, anyID client, std::vector<short> samples, int channels = 1) {
        radio->ProcessVoiceData(connection, client, samples.data(), static_cast<int>(samples.size()) / channels,
                                channels);
        return samples;
    }

    std::unique_ptr<tandrel::host::Host> host;
    tandrel::host::DefaultScene scene;
    uint64 other = 0;
    anyID stranger = 0;
    std::unique_ptr<Talkers> talkers;
    std::unique_ptr<Radio> radio;
    std::unique_ptr<Tandrel> tandrel;
};

inline const char* kGameRadio =
    "{\"Enabled\":true,\"FrequencyRangeIn\":[300,3000],\"RingModulator\":{\"Frequency\":30,\"Mix\":0.3},"
    "\"Fudge\":0,\"FrequencyRangeOut\":[400,2500]}";

inline void setFromGameRadio(RadioFX_Settings& s) {
    s.enabled = true;
    s.low_freq = 300;
    s.high_freq = 3000;
    s.rm_mod_freq = 30;
    s.rm_mix = 0.3;
    s.fudge = 0;
    s.o_freq_lo = 400;
    s.o_freq_hi = 2500;
}
