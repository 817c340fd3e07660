// The live log: one readable line per thing the plugin does, repeated 3D syncs summarised, the radio
// values in force from the plugin's devel lines.
#include "tools/live_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tandrel::tools {
namespace {

using host::Call3D;
using host::ClientAction;

// A simulated host with its default scene, and a LiveLog that appends each line to lines and reads
// its time from now. Tests advance the clock by hand to cross the log's once-per-second limits.
class LiveLogTest : public ::testing::Test {
protected:
    // Members are built in declaration order. host comes before scene, which is taken from it, and
    // log comes last, after the lines and now that its lambdas capture through this. Reordering
    // the declarations below would use members before they are built.
    LiveLogTest()
        : scene(host.buildDefaultScene()),
          log(
              host, [this](const std::string& line) { lines.push_back(line); }, [this] { return now; }) {}

    // The lines since the last call, without their time stamps.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        // Every line begins with a 13-character time stamp, which is dropped here. A shorter line
        // would make substr throw std::out_of_range.
        for (const std::string& line : lines) out.push_back(line.substr(13));
        lines.clear();
        return out;
    }

    // Builds a 3D call for client at (x, 0, 0). withVolume switches the kind to VolumeModifier;
    // volume is set either way.
    Call3D position(anyID client, float x, float volume = 0, bool withVolume = false) {
        Call3D call;
        call.kind = withVolume ? Call3D::VolumeModifier : Call3D::ClientPosition;
        call.connection = scene.connection;
        call.client = client;
        call.position = {x, 0, 0};
        call.volume = volume;
        return call;
    }

    // Wraps text as a DEVEL-level line on the "Tandrel" channel of the scene's connection. The log
    // reads the plugin's radio lines in this shape.
    host::LogLine devel(const std::string& text) {
        host::LogLine line;
        line.text = text;
        line.level = LogLevel_DEVEL;
        line.channel = "Tandrel";
        line.connection = scene.connection;
        return line;
    }

    host::Host host;
    host::DefaultScene scene;
    // A fixed starting time point; tests add milliseconds to it.
    std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
    std::vector<std::string> lines;
    LiveLog log;
};

TEST_F(LiveLogTest, RequestsBecomeOneLineEach) {
    host::MoveRequest move{scene.connection, scene.me, scene.teamA, "", host::kErrorOk, {}, 0};
    log.action(move);
    move.channel = scene.briefing;
    move.result = host::kErrorChannelInvalidPassword;
    log.action(move);
    log.action(host::MuteRequest{scene.connection, true, {scene.alice, scene.bob}, host::kErrorOk, {}, 0});
    log.action(host::MuteRequest{scene.connection, false, {999}, host::kErrorClientInvalidId, {}, 0});
    log.action(host::SelfVariableSet{scene.connection, CLIENT_NICKNAME, "Hero", host::kErrorOk});
    log.action(host::SelfVariableSet{scene.connection, CLIENT_IS_PRIORITY_SPEAKER, "1", host::kErrorOk});
    Call3D settings;
    settings.kind = Call3D::Settings;
    settings.distanceFactor = 1.5f;
    settings.rolloffScale = 0.5f;
    log.action(settings);
    log.action(settings);  // games repeat their settings with every sync
    // Two settings calls produce one "3d" line in total, seven lines in all.
    EXPECT_EQ(take(),
              (std::vector<std::string>{
                  "move     Me (1) (own client) -> \"Game/Team A\"",
                  "move     move of Me (1) (own client) to \"Briefing\" refused: invalid channel password (781)",
                  "mute     mute Alice (2), Bob (3)",
                  "mute     unmute client 999 refused: invalid clientID (512)",
                  "self     own client: nickname -> \"Hero\"",
                  "self     own client: priority speaker on",
                  "3d       sound settings: distance factor 1.50, rolloff scale 0.50",
              }));
    // Both settings calls are counted, although the repeated one wrote no line.
    EXPECT_EQ(log.soundCalls(), 2u);
}

TEST_F(LiveLogTest, PositionsAreSummarisedAtMostOncePerSecond) {
    // One sync: position and volume make one line, at the next flush.
    log.action(position(scene.alice, 10));
    log.action(position(scene.alice, 0, -3, true));
    EXPECT_TRUE(take().empty()) << "nothing before the flush";
    log.flush();
    EXPECT_EQ(take(), (std::vector<std::string>{"3d       Alice (2) at (10.0, 0.0, 0.0), volume -3.0"}));

    // Twenty syncs a second, moving steadily: one line a second with the newest position.
    for (int i = 1; i <= 40; ++i) {
        now += std::chrono::milliseconds(50);
        log.action(position(scene.alice, 10 + i * 0.1f));
        log.action(position(scene.alice, 0, -3, true));
        log.flush();
    }
    EXPECT_EQ(take(), (std::vector<std::string>{"3d       Alice (2) at (12.0, 0.0, 0.0), volume -3.0  [20 updates]",
                                                "3d       Alice (2) at (14.0, 0.0, 0.0), volume -3.0  [20 updates]"}));

    // Jitter below the distance is not worth a line, however long it goes on; a new volume is.
    for (int i = 0; i < 40; ++i) {
        now += std::chrono::milliseconds(50);
        log.action(position(scene.alice, 14 + (i % 2) * 0.2f));
        log.flush();
    }
    EXPECT_TRUE(take().empty());
    log.action(position(scene.alice, 0, 0, true));
    log.flush();
    EXPECT_EQ(take().size(), 1u);

    // The listener and another client have their own limits; a failure is always news.
    Call3D listener;
    listener.kind = Call3D::Listener;
    listener.connection = scene.connection;
    listener.forward = {0, 0, 1};
    listener.up = {0, 1, 0};
    // The listener's line comes out at the same flush as the failed client call. Neither waits
    // behind Alice's limit.
    log.action(listener);
    Call3D unknown = position(999, 1);
    unknown.result = host::kErrorClientInvalidId;
    log.action(unknown);
    log.flush();
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "3d       listener at (0.0, 0.0, 0.0), forward (0.0, 0.0, 1.0), up (0.0, 1.0, 0.0)",
                          "3d       client 999 at (1.0, 0.0, 0.0) refused: invalid clientID (512)",
                      }));
}

// The plugin's devel radio lines become one explanation per talker, with the client id turned into
// the scene's nickname. A game's RadioFX during a preset chain is reported as applying from the
// next talk. A chain started with the game's parameters before any RadioFX reads as off. A radio
// line the log does not recognise passes through as a plain DEVEL line with its connection.
TEST_F(LiveLogTest, RadioLinesTellWhichParametersATalkerGets) {
    log.logLine(devel("Radio: chain started for client 2 with the presets"));
    log.logLine(devel(
        R"(Radio FX of client 2: {"Enabled":true,"FrequencyRangeIn":[400.0,2800.0],"FrequencyRangeOut":[500.0,2500.0],"Fudge":4.0,"RingModulator":{"Frequency":20.0,"Mix":0.5}})"));
    log.logLine(devel("Radio: chain stopped for client 2"));
    log.logLine(devel("Radio: chain started for client 2 with the game's parameters"));
    log.logLine(devel(R"(Radio FX of client 2: {"Enabled":false})"));
    log.logLine(devel("Radio: chain started for client 3 with the game's parameters"));
    log.logLine(devel("Radio: something else"));
    EXPECT_EQ(take(),
              (std::vector<std::string>{
                  "radio    Alice (2): effect chain started with the user's presets (no game is bound to this server)",
                  "radio    Alice (2): the game sets on: in 400-2800 Hz, ring modulator 20 Hz mix 0.5, fudge 4, "
                  "out 500-2500 Hz; the chain of the current talk follows the presets, the game's values apply "
                  "from the next talk",
                  "radio    Alice (2): effect chain started with the game's parameters, on: in 400-2800 Hz, ring "
                  "modulator 20 Hz mix 0.5, fudge 4, out 500-2500 Hz",
                  "radio    Alice (2): the game switches the radio effect off (voice untouched)",
                  "radio    Bob (3): effect chain started with the game's parameters: off (the game has not "
                  "described this client yet)",
                  "DEVEL    Tandrel: Radio: something else (connection 1)",
              }));
    RadioPreset preset;
    // Alice's last RadioFX switched the effect off, so the stored parameters read as disabled.
    ASSERT_TRUE(log.radioParameters(scene.connection, scene.alice, preset));
    EXPECT_FALSE(preset.enabled);
    // Bob has a chain started but no RadioFX line from the game, so there are no parameters to
    // report.
    EXPECT_FALSE(log.radioParameters(scene.connection, scene.bob, preset));
}

TEST_F(LiveLogTest, SeveralServersAreNamed) {
    const uint64 second = host.addConnection("Friends");
    const uint64 chat = host.addChannel(second, "Chat");
    host.addClient(second, "Zoe", chat, 0, 4);
    // A client's name carries the name of its server in quotes.
    EXPECT_EQ(log.clientName(second, 4), "Zoe (4) on \"Friends\"");
    EXPECT_EQ(log.clientName(scene.connection, scene.alice), "Alice (2) on \"Tandrel Test Server\"");
}

// Syncs arrive on the plugin's HTTP worker threads while the main thread flushes and logs.
TEST_F(LiveLogTest, ThreadsMayReportAtTheSameTime) {
    // Built without the clock argument, with a sink that discards every line.
    LiveLog shared(host, [](const std::string&) {});
    // Set only after every worker has joined, so the main loop flushes and writes notes for the
    // whole run.
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i) {
                // Workers 0 and 2 report client 2, and workers 1 and 3 report client 3, so two
                // threads race on each client's summary.
                shared.action(position(static_cast<anyID>(2 + w % 2), static_cast<float>(i)));
                shared.logLine(devel("Radio FX of client 2: {\"Enabled\":false}"));
            }
        });
    std::thread main([&] {
        while (!done.load()) {
            shared.flush();
            shared.note("talk", "Alice (2) starts talking");
        }
    });
    for (std::thread& t : workers) t.join();
    done = true;
    main.join();
    // 4 workers times 2000 position calls gives 8000. Every one must be counted under concurrency,
    // and the logLine and note calls add nothing to the count.
    EXPECT_EQ(shared.soundCalls(), 8000u);
}

}  // namespace
}  // namespace tandrel::tools
