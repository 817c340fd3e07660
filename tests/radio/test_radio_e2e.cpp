// The road of one talker's voice through the real plugin library loaded into the simulator.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "radio/radiofx_chain.h"

using tandrel::host::Host;

namespace {

std::vector<short> tone(int frames, int channels, double hz) {
    std::vector<short> samples(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(11000 * std::sin(2 * M_PI * hz * static_cast<double>(i / channels) / 48000.0));
    return samples;
}

class RadioEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<Host>();
        scene = host->buildDefaultScene();
        other = host->addConnection("Other Server");
        const uint64 lobby = host->addChannel(other, "Lobby");
        host->addOwnClient(other, "Me too", lobby);
        stranger = host->addClient(other, "Stranger", lobby);
        std::string error;
        ASSERT_TRUE(host->loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(host->startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;
        client = std::make_unique<httplib::Client>("127.0.0.1", 60080);
        client->set_keep_alive(true);
        for (int i = 0; i < 200; ++i) {  // the server thread binds asynchronously
            if (auto res = client->Post("/ping", "", "application/json"); res && res->status == 200) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        post("/initialize", "[{\"ConnectionID\":" + std::to_string(scene.connection) + ",\"DefaultChannelID\":" +
                                std::to_string(scene.lobby) +
                                ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":100000}]");
    }
    void TearDown() override {
        client.reset();
        host->shutdownPlugin();
        host->unloadPlugin();
        EXPECT_EQ(host->memoryProblems(), "");
        EXPECT_TRUE(host->pluginProblems().empty());
    }

    void post(const std::string& path, const std::string& body) {
        auto res = client->Post(path.c_str(), body, "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 200) << res->body;
    }

    // One block through the plugin on the simulator's audio thread, with the C library's random
    // generator seeded so that an offline chain can draw the same noise.
    std::vector<short> voice(uint64 connection, anyID who, const std::vector<short>& block, int channels, unsigned seed) {
        std::srand(seed);
        return host->processVoiceBlock(connection, who, block, channels);
    }

    std::unique_ptr<Host> host;
    tandrel::host::DefaultScene scene;
    uint64 other = 0;
    anyID stranger = 0;
    std::unique_ptr<httplib::Client> client;
};

}  // namespace

TEST_F(RadioEndToEnd, GameParametersShapeTheTalkersVoiceOnTheAudioThread) {
    post("/3DSync",
         "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
             ",\"Position\":{\"x\":1,\"y\":0,\"z\":2},\"Volume\":-3,\"RadioFX\":{\"Enabled\":true,"
             "\"FrequencyRangeIn\":[250,3200],\"RingModulator\":{\"Frequency\":40,\"Mix\":0.25},\"Fudge\":3,"
             "\"FrequencyRangeOut\":[350,2800]}}]}]");
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));

    auto settings = std::make_shared<RadioFX_Settings>();
    settings->enabled = true;
    settings->low_freq = 250;
    settings->high_freq = 3200;
    settings->rm_mod_freq = 40;
    settings->rm_mix = 0.25;
    settings->fudge = 3;
    settings->o_freq_lo = 350;
    settings->o_freq_hi = 2800;
    RadioFX_Chain offline(settings);

    for (int i = 0; i < 6; ++i) {
        const int channels = i == 3 ? 1 : 2;
        const auto block = tone(480, channels, 300.0 + 170 * i);
        const auto processed = voice(scene.connection, scene.alice, block, channels, 100 + i);
        std::vector<short> expected = block;
        std::srand(100 + i);
        offline.process(expected.data(), 480, channels);
        ASSERT_EQ(processed, expected) << "block " << i;
        EXPECT_NE(processed, block);
    }

    // Switched off by the game: the next block passes untouched.
    post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                        ",\"Position\":{\"x\":1,\"y\":0,\"z\":2},\"RadioFX\":{\"Enabled\":false}}]}]");
    const auto block = tone(480, 1, 440);
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1, 1), block);

    // Stopping ends the chain: a later enable reaches no chain until the next talk.
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_NOT_TALKING));
    post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                        ",\"Position\":{\"x\":1,\"y\":0,\"z\":2},\"RadioFX\":{\"Enabled\":true,\"Fudge\":3}}]}]");
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1, 1), block);
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    EXPECT_NE(voice(scene.connection, scene.alice, block, 1, 1), block);
}

TEST_F(RadioEndToEnd, OwnClientAndOtherConnectionsPassUntouched) {
    for (anyID who : {scene.me, scene.bob})
        post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(who) +
                            ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":{\"Enabled\":true,\"Fudge\":5,"
                            "\"FrequencyRangeIn\":[300,3000],\"FrequencyRangeOut\":[300,3000]}}]}]");
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.me, STATUS_TALKING));
    ASSERT_TRUE(host->setTalkStatus(other, stranger, STATUS_TALKING));
    const auto block = tone(480, 2, 600);
    EXPECT_EQ(voice(scene.connection, scene.me, block, 2, 1), block);
    EXPECT_EQ(voice(other, stranger, block, 2, 1), block);
    // The same set on a remote client of the game's connection does change the voice.
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.bob, STATUS_TALKING));
    EXPECT_NE(voice(scene.connection, scene.bob, block, 2, 1), block);
}

TEST_F(RadioEndToEnd, ADisconnectEndsTheTalkersOfThatConnection) {
    post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                        ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":{\"Enabled\":true,\"Fudge\":5,"
                        "\"FrequencyRangeIn\":[300,3000],\"FrequencyRangeOut\":[300,3000]}}]}]");
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    const auto block = tone(480, 1, 600);
    ASSERT_NE(voice(scene.connection, scene.alice, block, 1, 1), block);
    ASSERT_TRUE(host->disconnect(scene.connection));
    ASSERT_TRUE(host->connect(scene.connection));
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1, 1), block);
}
