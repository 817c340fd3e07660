// The road of one talker's voice through the real plugin library loaded into the simulator.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/radio/offline_chain.h"
#include "tests/listener_owner.h"
#include "radio/radiofx_chain.h"

using tandrel::host::Host;

namespace {

const char* kWalkieTalkie =
    "{\"Enabled\":true,\"FrequencyRangeIn\":[300,3000],\"RingModulator\":{\"Frequency\":35,\"Mix\":0.3},"
    "\"Fudge\":4,\"FrequencyRangeOut\":[400,2600]}";

// The library's n-th chain since it was loaded draws its noise from the n-th seed.
std::shared_ptr<RadioFX_Settings> walkieTalkie() {
    auto settings = std::make_shared<RadioFX_Settings>();
    settings->enabled = true;
    settings->low_freq = 300;
    settings->high_freq = 3000;
    settings->rm_mod_freq = 35;
    settings->rm_mix = 0.3;
    settings->fudge = 4;
    settings->o_freq_lo = 400;
    settings->o_freq_hi = 2600;
    return settings;
}

std::string chainStopped(anyID client) { return "Radio: chain stopped for client " + std::to_string(client); }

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
        prepare();
        std::string error;
        ASSERT_TRUE(host->loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(host->startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;
        // Only the plugin this test started may answer: never a tandrel-host or client beside it.
        if (!WaitUntilThisProcessListensOn(60080)) GTEST_SKIP() << "port 60080 is held by another program";
        client = std::make_unique<httplib::Client>("127.0.0.1", 60080);
        client->set_keep_alive(true);
        for (int i = 0; i < 200; ++i) {  // the server thread binds asynchronously
            if (auto res = client->Post("/ping", "", "application/json"); res && res->status == 200) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        post("/initialize", "[{\"ConnectionID\":" + std::to_string(scene.connection) +
                                ",\"DefaultChannelID\":" + std::to_string(scene.lobby) +
                                ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":100000}]");
    }
    void TearDown() override {
        client.reset();
        host->shutdownPlugin();
        host->unloadPlugin();
        EXPECT_EQ(host->memoryProblems(), "");
        EXPECT_TRUE(host->pluginProblems().empty());
    }

    // Before the plugin starts: the client's files are there for it to read.
    virtual void prepare() {}

    void post(const std::string& path, const std::string& body) {
        auto res = client->Post(path.c_str(), body, "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 200) << res->body;
    }

    // One block through the plugin on the connection's audio thread.
    std::vector<short> voice(uint64 connection, anyID who, const std::vector<short>& block, int channels) {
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
    post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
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
    // Alice's is the first chain the freshly loaded library makes: its noise has the first seed.
    RadioFX_Chain offline(settings, RadioFX_ChainCore::noiseSeedNumber(0));

    for (int i = 0; i < 6; ++i) {
        const int channels = i == 3 ? 1 : 2;
        const auto block = tone(480, channels, 300.0 + 170 * i);
        const auto processed = voice(scene.connection, scene.alice, block, channels);
        std::vector<short> expected = block;
        offline.process(expected.data(), 480, channels);
        ASSERT_EQ(processed, expected) << "block " << i;
        EXPECT_NE(processed, block);
    }

    // Switched off by the game: the next block passes untouched.
    post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                        ",\"Position\":{\"x\":1,\"y\":0,\"z\":2},\"RadioFX\":{\"Enabled\":false}}]}]");
    const auto block = tone(480, 1, 440);
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1), block);

    // Stopping ends the chain once the voice's tail is over: a later enable reaches no chain until the
    // next talk.
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_NOT_TALKING));
    ASSERT_TRUE(host->waitUntil([&] { return host->hasLogLine(chainStopped(scene.alice)); }, 10000));
    post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                        ",\"Position\":{\"x\":1,\"y\":0,\"z\":2},\"RadioFX\":{\"Enabled\":true,\"Fudge\":3}}]}]");
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1), block);
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    EXPECT_NE(voice(scene.connection, scene.alice, block, 1), block);
}

// The client plays a talker's voice from its jitter buffer: blocks keep coming after "stopped
// talking", in lengths that are not always 10 ms. They get the effect, continued sample for sample;
// a talker who keys again before the hold ends goes on with the same chain; once the voice has been
// quiet for the hold, the chain is gone and the next talk starts afresh.
TEST_F(RadioEndToEnd, TheTailOfATalkGetsTheEffectAndAQuickReKeyKeepsTheChain) {
    post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                        ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":" + kWalkieTalkie + "}]}]");
    RadioFX_Chain offline(walkieTalkie(), RadioFX_ChainCore::noiseSeedNumber(0));
    struct Step {
        int status;  // -1: none, else a talk event before the block
        int frames, channels;
    };
    const Step steps[] = {
        {STATUS_TALKING, 480, 1},  {-1, 960, 2}, {STATUS_NOT_TALKING, 240, 2}, {-1, 1000, 1}, {-1, 441, 2},
        {STATUS_TALKING, 4096, 1}, {-1, 480, 1}, {STATUS_NOT_TALKING, 960, 1}};
    int n = 0;
    for (const Step& step : steps) {
        if (step.status >= 0) {
            ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, step.status));
        }
        const auto block = tone(step.frames, step.channels, 200.0 + 30 * n++);
        const auto processed = voice(scene.connection, scene.alice, block, step.channels);
        ASSERT_EQ(processed, offlineBlock(offline, block, step.channels)) << "block of " << step.frames;
        ASSERT_NE(processed, block);
    }
    EXPECT_FALSE(host->hasLogLine(chainStopped(scene.alice))) << "one chain all along";

    // Quiet: the chain goes, and the voice passes untouched until the next talk.
    ASSERT_TRUE(host->waitUntil([&] { return host->hasLogLine(chainStopped(scene.alice)); }, 10000));
    const auto block = tone(480, 1, 500);
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1), block);
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    RadioFX_Chain fresh(walkieTalkie(), RadioFX_ChainCore::noiseSeedNumber(1));
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1), offlineBlock(fresh, block, 1));
}

// With the user's presets switched on, so that the talkers of the second server get chains too.
class RadioEndToEndWithPresets : public RadioEndToEnd {
protected:
    void prepare() override {
        QSettings ini(QString::fromStdString(host->configPath() + "tandrel_plugin.ini"), QSettings::IniFormat);
        for (const char* preset : {"Home", "Whisper", "Other"}) {
            ini.setValue(QStringLiteral("Radio/%1/enabled").arg(preset), true);
            ini.setValue(QStringLiteral("Radio/%1/fudge").arg(preset), 3);
        }
        ini.sync();
    }
};

// Two servers streaming at once, each on its own audio thread, in blocks of changing lengths with
// tails, while the main thread keeps starting and stopping talkers on both (run under
// ThreadSanitizer). Every chain goes in the end.
TEST_F(RadioEndToEndWithPresets, TwoConnectionsStreamAtTheSameTimeWhileTalkersComeAndGo) {
    for (anyID who : {scene.alice, scene.bob})
        post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(who) +
                            ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":" + kWalkieTalkie + "}]}]");
    const uint64 otherLobby = host->channelByPath(other, {"Lobby"});
    const anyID stranger2 = host->addClient(other, "Stranger Two", otherLobby);
    struct Talker {
        uint64 connection;
        anyID client;
    };
    const Talker talkers[] = {
        {scene.connection, scene.alice}, {scene.connection, scene.bob}, {other, stranger}, {other, stranger2}};

    // A fixed pattern goes in; what comes out different was processed.
    auto pattern = [](int i) { return static_cast<short>(9000 * std::sin(0.07 * i)); };
    std::mutex mutex;
    std::map<uint64, std::set<std::thread::id>> threads;
    std::map<uint64, int> blocks, processed;
    host->setVoiceObserver([&](uint64 connection, anyID, const short* samples, int frames, int channels) {
        bool changed = false;
        for (int i = 0; i < frames * channels; ++i) changed |= samples[i] != pattern(i);
        std::lock_guard<std::mutex> lock(mutex);
        threads[connection].insert(std::this_thread::get_id());
        ++blocks[connection];
        processed[connection] += changed;
    });
    tandrel::host::VoiceStreamOptions options;
    options.channels = 2;
    options.interval = std::chrono::microseconds(1000);
    options.blockFrames = {480, 960, 240, 1000, 441, 4096, 480};
    options.tailBlocks = 4;
    options.source = [&](uint64, anyID, short* samples, int frames, int channels) {
        for (int i = 0; i < frames * channels; ++i) samples[i] = pattern(i);
    };
    host->startVoiceStream(options);

    for (int round = 0; round < 64; ++round) {
        const Talker& t = talkers[static_cast<size_t>(round) % 4];
        const bool talking = host->client(t.connection, t.client)->talkStatus == STATUS_TALKING;
        host->setTalkStatus(t.connection, t.client, talking ? STATUS_NOT_TALKING : STATUS_TALKING);
        // Mostly quick re-keys; now and then long enough for the held chains to go.
        host->waitUntil([] { return false; }, round % 8 == 7 ? 400 : 5);
    }
    for (const Talker& t : talkers) host->setTalkStatus(t.connection, t.client, STATUS_NOT_TALKING);

    auto count = [&](const char* text) {
        int n = 0;
        for (const std::string& line : host->logTexts()) n += line.find(text) != std::string::npos;
        return n;
    };
    EXPECT_TRUE(
        host->waitUntil([&] { return count("chain stopped for client") == count("chain started for client"); }, 20000))
        << count("chain started for client") << " chains started, " << count("chain stopped for client") << " ended";
    host->stopVoiceStream();
    host->setVoiceObserver(nullptr);

    std::lock_guard<std::mutex> lock(mutex);
    for (uint64 connection : {scene.connection, other}) {
        EXPECT_EQ(threads[connection], std::set<std::thread::id>{host->audioThreadId(connection)});
        EXPECT_GT(processed[connection], 0) << "connection " << connection;
    }
    EXPECT_GT(count("chain started for client"), 4);
}

TEST_F(RadioEndToEnd, OwnClientAndOtherConnectionsPassUntouched) {
    for (anyID who : {scene.me, scene.bob})
        post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(who) +
                            ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":{\"Enabled\":true,\"Fudge\":5,"
                            "\"FrequencyRangeIn\":[300,3000],\"FrequencyRangeOut\":[300,3000]}}]}]");
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.me, STATUS_TALKING));
    ASSERT_TRUE(host->setTalkStatus(other, stranger, STATUS_TALKING));
    const auto block = tone(480, 2, 600);
    EXPECT_EQ(voice(scene.connection, scene.me, block, 2), block);
    EXPECT_EQ(voice(other, stranger, block, 2), block);
    // The same set on a remote client of the game's connection does change the voice.
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.bob, STATUS_TALKING));
    EXPECT_NE(voice(scene.connection, scene.bob, block, 2), block);
}

TEST_F(RadioEndToEnd, ADisconnectEndsTheTalkersOfThatConnection) {
    post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                        ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":{\"Enabled\":true,\"Fudge\":5,"
                        "\"FrequencyRangeIn\":[300,3000],\"FrequencyRangeOut\":[300,3000]}}]}]");
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    const auto block = tone(480, 1, 600);
    ASSERT_NE(voice(scene.connection, scene.alice, block, 1), block);
    ASSERT_TRUE(host->disconnect(scene.connection));
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1), block) << "a closed connection has no tail";
    ASSERT_TRUE(host->connect(scene.connection));
    EXPECT_EQ(voice(scene.connection, scene.alice, block, 1), block);
}
