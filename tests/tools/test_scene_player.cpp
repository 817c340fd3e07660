// The talk script played against a plugin: talk events on the main thread, the voice through the
// audio thread, one pair of files per talker. The test plugin halves every sample it gets, so the
// processed file must be exactly half the voice as sent.
#include "tools/live_log.h"
#include "tools/scene.h"
#include "tools/scene_player.h"
#include "tools/voice_recorder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace tandrel::tools {
namespace {

// Reads a WAV file and records any failure as a non-fatal test failure carrying the reader's
// message, so the calling test keeps going with whatever Audio comes back.
Audio read(const std::string& path) {
    Audio audio;
    std::string error;
    EXPECT_TRUE(readWav(path, audio, &error)) << error;
    return audio;
}

// The scene has one channel holding the own client Me plus Alice and Bob. Alice and Me talk at 0
// for half a second, Bob whispers at 1, and "repeat": 2 plays the talk list a second time.
TEST(ScenePlayer, PlaysTheTalkIntoOneFilePerTalker) {
    Scene scene;
    SceneError error;
    ASSERT_TRUE(parseScene(R"({"servers": [{"channels": [{"name": "L"}], "clients": [
        {"nickname": "Me", "channel": "L", "own": true}, {"nickname": "Alice", "channel": "L"},
        {"nickname": "Bob", "channel": "L"}]}],
        "talk": [{"client": "Alice", "at": 0, "duration": 0.5}, {"client": "Me", "at": 0, "duration": 0.5},
                 {"client": "Bob", "at": 1, "duration": 0.5, "whisper": true}],
        "repeat": 2})",
                           ".", scene, error))
        << error.format("scene");

    host::Host host;
    // connections[0] is the only server's connection. Clients 1, 2 and 3 are looked up on it below
    // as Me, Alice and Bob, matching the ids in the logged lines.
    const std::vector<uint64> connections = buildScene(scene, host);
    std::string why;
    ASSERT_TRUE(host.loadPlugin(TANDREL_TEST_PLUGIN_PATH, &why)) << why;
    ASSERT_TRUE(host.startPlugin(host::kDefaultPluginId, &why)) << why;
    QTemporaryDir folder;
    std::vector<std::string> lines;
    // Each log line is stored without its first 13 characters, so the substring checks at the end
    // match only the text after that prefix.
    LiveLog log(host, [&](const std::string& line) { lines.push_back(line.substr(13)); });
    // The recorder writes into the temporary folder, which is removed when folder goes out of
    // scope.
    VoiceRecorder recorder(folder.path().toStdString(), true);
    std::mutex deliveredMutex;
    std::map<anyID, size_t> delivered;  // frames per client, of blocks of any length, tails included
    // The observer runs on the audio thread while the test reads delivered on this one, hence the
    // mutex. Each processed block goes to the recorder and its frame count is added to that client
    // id's total.
    host.setVoiceObserver([&](uint64 c, anyID id, const short* s, int frames, int channels) {
        recorder.processed(c, id, s, frames, channels);
        std::lock_guard<std::mutex> lock(deliveredMutex);
        delivered[id] += static_cast<size_t>(frames);
    });
    host::VoiceStreamOptions stream;
    // A block every 300 microseconds keeps each wait for eight blocks short. The 30000 passed to
    // waitUntil only bounds a stalled stream.
    stream.interval = std::chrono::microseconds(300);
    // The stream takes its input samples from recorder.fill and hands the plugin's output to
    // recorder.processed through the observer. These two sides become the .input.wav and .wav
    // files compared below.
    stream.source = [&](uint64 c, anyID id, short* s, int frames, int channels) {
        recorder.fill(c, id, s, frames, channels);
    };
    host.startVoiceStream(stream);
    ScenePlayer player(scene, connections, host, recorder, log);

    // The clock is driven by hand: each talk runs until a few blocks have gone through the plugin.
    auto playUntilBlocks = [&](double at, size_t blocks) {
        // The block count is read after the tick, so the waited blocks all carry the talk state
        // that this tick set.
        player.tick(at);
        const size_t start = host.voiceBlocksDelivered();
        EXPECT_TRUE(host.waitUntil([&] { return host.voiceBlocksDelivered() >= start + blocks; }, 30000));
    };
    playUntilBlocks(0.0, 8);  // Alice (and the own client) talk
    EXPECT_EQ(host.client(connections[0], 2)->talkStatus, STATUS_TALKING);
    EXPECT_EQ(host.client(connections[0], 1)->talkStatus, STATUS_TALKING);
    playUntilBlocks(1.0, 8);  // Alice stops, Bob whispers
    EXPECT_EQ(host.client(connections[0], 2)->talkStatus, STATUS_NOT_TALKING);
    EXPECT_TRUE(host.client(connections[0], 3)->whispering);
    // At 2.2 Bob's whisper from 1.0 has run its half second, and the second round has started
    // Alice again.
    playUntilBlocks(2.2, 8);  // the second round: Bob stops, Alice talks again
    // stop ends Alice's second talk before its half second is over, which the log reports as "cut
    // short".
    player.stop();            // cuts Alice's second talk short
    host.stopVoiceStream();
    // Three talks in the first round plus Alice and Me again in the second make 5. Bob's second
    // whisper has not begun by 2.2.
    EXPECT_EQ(player.talksStarted(), 5u);
    EXPECT_FALSE(player.failed());

    std::vector<VoiceRecorder::File> files;
    ASSERT_TRUE(recorder.finish(files, &why)) << why;
    ASSERT_EQ(files.size(), 2u) << "Alice and Bob; the own client plays no voice";
    const Audio alice = read(folder.filePath("alice-2.wav").toStdString());
    const Audio aliceInput = read(folder.filePath("alice-2.input.wav").toStdString());
    ASSERT_EQ(alice.frames(), aliceInput.frames());
    ASSERT_GT(alice.frames(), 9600u + 2 * 480u) << "two talks and the pause between them";
    std::lock_guard<std::mutex> lock(deliveredMutex);
    EXPECT_EQ(alice.frames(), delivered[2] + 9600u) << "every block whole, and the pause";
    size_t voiced = 0;
    for (size_t i = 0; i < alice.frames(); ++i) {
        // The plugin halves with integer division, truncating toward zero: an input of 1001
        // becomes 500 and -1001 becomes -500.
        ASSERT_EQ(alice.samples[i], static_cast<short>(aliceInput.samples[i] / 2)) << "sample " << i;
        // Counting nonzero input samples stops the loop from passing on an all-silent file, where
        // 0 / 2 == 0 holds trivially.
        voiced += aliceInput.samples[i] != 0;
    }
    EXPECT_GT(voiced, 0u);
    // Alice's two talks and Bob's one make 3. Me has no file.
    EXPECT_EQ(files[0].talks + files[1].talks, 3);
    const Audio bob = read(folder.filePath("bob-3.wav").toStdString());
    // With only one talk there is no pause, so Bob's file is exactly his delivered frames.
    EXPECT_EQ(bob.frames(), delivered[3]) << "one talk: every block whole, the tail included";

    auto logged = [&](const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(logged("talk     Alice (2) starts talking for 0.5 s, built-in voice at 210 Hz -> alice-2.wav"));
    EXPECT_TRUE(logged("talk     Me (1) (own client) starts talking for 0.5 s (the own client"));
    EXPECT_TRUE(logged("talk     Bob (3) whispers to you for 0.5 s"));
    EXPECT_TRUE(logged("talk     Alice (2) stops talking (cut short)"));
    // The observer captures the recorder, the map and the mutex by reference. The host is declared
    // before them and outlives them, so the callback is cleared before they are destroyed.
    host.setVoiceObserver(nullptr);
}

TEST(VoiceRecorder, FileNamesAreSafe) {
    // The expectations show the rule: names are lower-cased, each run of other characters becomes
    // one hyphen, leading separators and non-ASCII letters are dropped, and the id is appended.
    // With the fourth argument true the third is prefixed as "s3-". A name that cleans to nothing
    // becomes "client".
    EXPECT_EQ(VoiceRecorder::stem("Alice", 2, 1, false), "alice-2");
    EXPECT_EQ(VoiceRecorder::stem("Dr. Who / 2nd", 17, 1, false), "dr-who-2nd-17");
    EXPECT_EQ(VoiceRecorder::stem("../../etc", 5, 1, false), "etc-5");
    EXPECT_EQ(VoiceRecorder::stem("Ärger", 9, 3, true), "s3-rger-9");
    EXPECT_EQ(VoiceRecorder::stem("???", 4, 1, false), "client-4");
}

}  // namespace
}  // namespace tandrel::tools
