// Voice data reaches the plugin on the Host's audio threads (one per connection), never on the main
// thread, in blocks of changing lengths and with a tail after a talk ends, as behind the client's
// jitter buffer.
#include "tests/host/host_fixture.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tandrel::host::test {
namespace {

// The observer records the thread it runs on, so the plugin's recorded voice thread can be
// compared with it. The block holds kVoiceBlockFrames stereo frames interleaved, so its size is
// frames * 2.
TEST_F(PluginTest, VoiceBlocksAreProcessedOnTheAudioThread) {
    start();
    std::vector<short> block(static_cast<size_t>(kVoiceBlockFrames) * 2);
    // A ramp of sample i = i * 4 makes each halved value easy to predict: sample 3 is 12 and must
    // come back as 6.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<short>(i * 4);
    std::atomic<unsigned long> observerThread{0};
    host.setVoiceObserver([&](uint64, anyID, const short*, int frames, int channels) {
        EXPECT_EQ(frames, kVoiceBlockFrames);
        EXPECT_EQ(channels, 2);
        observerThread = static_cast<unsigned long>(pthread_self());
    });

    const std::vector<short> processed = host.processVoiceBlock(scene.connection, scene.alice, block, 2);
    ASSERT_EQ(processed.size(), block.size());
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(processed[i], block[i] / 2) << "the plugin's processing comes back, sample " << i;

    EXPECT_EQ(voiceBlocks(), 1);
    EXPECT_EQ(voiceOnInitThread(), 0) << "voice never arrives on the main thread";
    EXPECT_EQ(voiceThread(), observerThread.load()) << "the plugin ran on the audio thread";
    // The voice must not run on the test's own thread either, so the audio thread is a separate
    // thread.
    EXPECT_NE(host.audioThreadId(), std::this_thread::get_id());
    EXPECT_EQ(host.voiceBlocksDelivered(), 1u);
}

// The observer runs on the audio thread while the test reads `seen` at the end, so both sides lock
// seenMutex.
TEST_F(PluginTest, StreamDeliversBlocksForTalkingRemoteClientsOnly) {
    start();
    std::mutex seenMutex;
    std::set<anyID> seen;
    host.setVoiceObserver([&](uint64, anyID client, const short*, int, int) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.insert(client);
    });
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    // The own client is set talking on purpose, so that the check below proves its voice is left
    // out rather than never asked for.
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.me, STATUS_TALKING));
    host.startVoiceStream();
    EXPECT_TRUE(host.voiceStreamRunning());
    // Five delivered blocks show the stream is under way before the main thread starts changing
    // state.
    ASSERT_TRUE(host.waitUntil([&] { return voiceBlocks() >= 5; }, 30000));

    // The main thread keeps changing who talks while the audio thread delivers (run under ThreadSanitizer).
    for (int i = 0; i < 200; ++i) {
        // Bob talks on even i and stops on odd i, so the talker set changes between rounds; the
        // last pass (i = 199) leaves him not talking.
        host.setTalkStatus(scene.connection, scene.bob, i % 2 == 0 ? STATUS_TALKING : STATUS_NOT_TALKING);
        host.requestInfoData(scene.connection, 7, PLUGIN_SERVER);
        host.processEvents(0);
    }
    host.stopVoiceStream();
    EXPECT_FALSE(host.voiceStreamRunning());
    const int delivered = voiceBlocks();
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        EXPECT_TRUE(seen.count(scene.alice));
        EXPECT_FALSE(seen.count(scene.me)) << "the own voice is not played back";
        EXPECT_FALSE(seen.count(scene.carol)) << "silent clients send nothing";
    }
    EXPECT_EQ(voiceOnInitThread(), 0);
    host.processEvents(0);
    EXPECT_EQ(voiceBlocks(), delivered) << "nothing after stopVoiceStream returned";
}

TEST_F(PluginTest, ShutdownStopsTheStreamFirst) {
    start();
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    // The stream uses a short interval, so three blocks arrive quickly before shutdown.
    host.startVoiceStream(VoiceStreamOptions{1, std::chrono::microseconds(100), 1000, {}});
    ASSERT_TRUE(host.waitUntil([&] { return voiceBlocks() >= 3; }, 30000));
    // No stopVoiceStream call is made here: shutting the plugin down must end the stream by
    // itself.
    host.shutdownPlugin();
    EXPECT_FALSE(host.voiceStreamRunning());
    const int delivered = voiceBlocks();
    // After shutdown the block comes back unchanged ({100, 200}, not halved to {50, 100}), so the
    // plugin did not process it.
    EXPECT_EQ(host.processVoiceBlock(scene.connection, scene.alice, {100, 200}, 1), (std::vector<short>{100, 200}))
        << "no voice reaches a plugin that was shut down";
    EXPECT_EQ(voiceBlocks(), delivered);
}

// A voice source replaces the generated sine: the plugin sees what the source wrote.
TEST_F(PluginTest, StreamTakesTheBlocksFromTheSource) {
    start();
    std::atomic<int> filled{0};
    std::atomic<bool> sourceOnAudioThread{true};
    std::atomic<bool> processedAsWritten{true};
    // The id is captured on the main thread before the stream starts, so the source can compare
    // each call's thread with it.
    const std::thread::id audio = host.audioThreadId();
    host.setVoiceObserver([&](uint64, anyID, const short* samples, int frames, int channels) {
        // The test plugin halves every sample.
        for (int i = 0; i < frames * channels; ++i)
            if (samples[i] != static_cast<short>((1000 + i % 7) / 2)) processedAsWritten = false;
    });
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    VoiceStreamOptions options;
    options.channels = 2;
    options.interval = std::chrono::microseconds(200);
    // The odd length 241 checks that blocks need not be a round size.
    options.blockFrames = {480, 960, 241};
    options.source = [&](uint64 connection, anyID client, short* samples, int frames, int channels) {
        // The flags only ever turn false, so a single call with the wrong thread, connection,
        // client, length or channel count stays recorded.
        if (std::this_thread::get_id() != audio || connection != scene.connection || client != scene.alice ||
            (frames != 480 && frames != 960 && frames != 241) || channels != 2)
            sourceOnAudioThread = false;
        // Samples are interleaved, so a 480-frame stereo block fills 960 samples.
        for (int i = 0; i < frames * channels; ++i) samples[i] = static_cast<short>(1000 + i % 7);
        ++filled;
    };
    host.startVoiceStream(options);
    // With only Alice talking and the lengths taken in turn, five calls run 480, 960, 241, 480,
    // 960, covering every length.
    ASSERT_TRUE(host.waitUntil([&] { return filled.load() >= 5; }, 30000));
    host.stopVoiceStream();
    EXPECT_TRUE(sourceOnAudioThread.load());
    EXPECT_TRUE(processedAsWritten.load());
}

// Each round gives all talkers of a connection one block length, the lengths taken in turn.
TEST_F(PluginTest, BlockLengthsFollowTheOptions) {
    start();
    std::mutex mutex;
    std::vector<int> aliceFrames, bobFrames;
    host.setVoiceObserver([&](uint64, anyID client, const short*, int frames, int channels) {
        // No channel count is set in these options, and every block arrives with one channel.
        EXPECT_EQ(channels, 1);
        std::lock_guard<std::mutex> lock(mutex);
        (client == scene.alice ? aliceFrames : bobFrames).push_back(frames);
    });
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.bob, STATUS_TALKING));
    VoiceStreamOptions options;
    options.interval = std::chrono::microseconds(100);
    options.blockFrames = {240, 480, 960, 1000, 4096};
    host.startVoiceStream(options);
    // The lock is needed because the vectors are filled on the audio thread.
    ASSERT_TRUE(host.waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return aliceFrames.size() >= 12;
        },
        30000));
    host.stopVoiceStream();
    std::lock_guard<std::mutex> lock(mutex);
    // Alice's lengths cycle through the five options: block 5 is 240 again and block 11 is 480.
    for (size_t i = 0; i < 12; ++i) ASSERT_EQ(aliceFrames[i], options.blockFrames[i % 5]) << "block " << i;
    // Blocks that arrived before the stop took effect are cut off, so only the first 12 of each
    // talker are compared.
    bobFrames.resize(12);
    aliceFrames.resize(12);
    EXPECT_EQ(bobFrames, aliceFrames);
}

// After the talk-status event the voice goes on for the options' tail, continuing the talker's sine;
// then nothing more comes. A closed connection plays no tail. To know which round saw the event, the
// observer holds the audio thread inside a round that had the talker talking while the test changes
// the talk status.
TEST_F(PluginTest, ATalkEndsWithATailOfBlocks) {
    start();
    std::mutex mutex;
    std::vector<std::vector<short>> aliceBlocks;
    int bobBlocks = 0;
    // Run means never hold. Arm asks the next Alice block to hold. Held means the audio thread is
    // waiting in the observer. Release lets it go on.
    enum { Run, Arm, Held, Release };
    std::atomic<int> gate{Run};
    host.setVoiceObserver([&](uint64, anyID client, const short* samples, int frames, int) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (client == scene.alice) aliceBlocks.emplace_back(samples, samples + frames);
            else ++bobBlocks;
        }
        int armed = Arm;
        // The compare-exchange from Arm to Held lets exactly one Alice block take the hold. Bob's
        // blocks never wait. The hold gives up after 30000 one-millisecond sleeps.
        if (client == scene.alice && gate.compare_exchange_strong(armed, Held))
            for (int i = 0; i < 30000 && gate.load() != Release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Returns the pair (Alice blocks, Bob blocks), read under the same lock as the observer's
    // writes.
    auto counts = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::make_pair(aliceBlocks.size(), bobBlocks);
    };
    // Runs `change` while the audio thread is held inside a round that delivered a block to Alice.
    auto duringARoundWithAlice = [&](const std::function<void()>& change) {
        // Because the audio thread sits inside a round that had Alice talking, the change lands
        // between that round and the next one. This makes the number of blocks after the change
        // exact.
        gate = Arm;
        ASSERT_TRUE(host.waitUntil([&] { return gate.load() == Held; }, 30000));
        change();
        gate = Release;
    };
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.bob, STATUS_TALKING));  // keeps the rounds counted
    VoiceStreamOptions options;
    options.interval = std::chrono::microseconds(100);
    options.blockFrames = {480, 240};
    options.tailBlocks = 3;
    // The test plugin halves every sample, so an amplitude of 20000 arrives as the 10000 the sine
    // check below expects.
    options.amplitude = 20000;
    host.startVoiceStream(options);
    ASSERT_TRUE(host.waitUntil([&] { return counts().first >= 4; }, 30000));

    size_t atStop = 0;
    int bobAtStop = 0;
    duringARoundWithAlice([&] {
        ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_NOT_TALKING));
        // atStop already includes the held round's Alice block, so exactly the three tail blocks
        // should follow it.
        atStop = counts().first;
        bobAtStop = counts().second;
    });
    // Twenty more Bob blocks mean twenty more rounds, far beyond the three-block tail, so any
    // extra Alice block would be counted.
    ASSERT_TRUE(host.waitUntil([&] { return counts().second >= bobAtStop + 20; }, 30000));
    EXPECT_EQ(counts().first - atStop, 3u) << "the tail, then nothing";
    {
        // The sine goes on without a jump across the event: 440 + 20 * id Hz, one sample after another
        // (halved by the test plugin).
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<short> voice;
        for (const auto& block : aliceBlocks) voice.insert(voice.end(), block.begin(), block.end());
        // For example, an id of 3 gives 500 Hz. Sample i is compared with 10000 sin(2π f i /
        // 48000) across every block joined in order, so a phase jump at a block border or at the
        // tail would fail. The 1.5 tolerance absorbs rounding.
        const double frequency = 440.0 + 20.0 * scene.alice;
        for (size_t i = 0; i < voice.size(); ++i)
            ASSERT_NEAR(voice[i], 10000 * std::sin(6.283185307179586 * frequency * static_cast<double>(i) / 48000.0),
                        1.5)
                << "sample " << i;
    }

    // Stopped and disconnected at once: the closed connection plays nothing more.
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    size_t atDisconnect = 0;
    // Both changes happen in the same held round, so the tail must be dropped because the
    // connection closed.
    duringARoundWithAlice([&] {
        ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_NOT_TALKING));
        ASSERT_TRUE(host.disconnect(scene.connection));
        atDisconnect = counts().first;
    });
    // The predicate is never true, so this only waits out the timeout; the result is ignored.
    host.waitUntil([] { return false; }, 50);  // a few hundred rounds of 50-100 us
    host.stopVoiceStream();
    EXPECT_EQ(counts().first, atDisconnect);
}

// Every connection plays on its own audio thread, and two connections' blocks are in the plugin at
// the same time: each connection's first block waits inside the observer until the other's arrives.
TEST_F(PluginTest, ConnectionsPlayOnTheirOwnThreadsAtTheSameTime) {
    // The second connection is built before start(), so it exists when the plugin initialises.
    const uint64 second = host.addConnection("Second Server");
    const uint64 lobby = host.addChannel(second, "Lobby");
    host.addOwnClient(second, "Me", lobby);
    const anyID erin = host.addClient(second, "Erin", lobby);
    start();
    EXPECT_NE(host.audioThreadId(scene.connection), host.audioThreadId(second));
    // audioThreadId() without an argument gives the current connection's thread.
    EXPECT_EQ(host.audioThreadId(), host.audioThreadId(scene.connection)) << "the current connection's";
    const std::thread::id firstThread = host.audioThreadId(scene.connection);
    const std::thread::id secondThread = host.audioThreadId(second);

    std::atomic<bool> firstInside{false}, secondInside{false}, met{false};
    std::atomic<bool> wrongThread{false};
    // Each side sets its own flag and polls up to 10000 times, 1 ms apart, for the other side's
    // flag. If both connections shared one thread, the first block would wait out the polls and
    // met would stay false.
    auto rendezvous = [&](std::atomic<bool>& mine, std::atomic<bool>& theirs) {
        mine = true;
        for (int i = 0; i < 10000 && !theirs.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (theirs.load()) met = true;
    };
    host.setVoiceObserver([&](uint64 connection, anyID, const short*, int, int) {
        const std::thread::id self = std::this_thread::get_id();
        if ((connection == scene.connection && self != firstThread) || (connection == second && self != secondThread))
            wrongThread = true;
        // Once the two have met, later blocks return at once instead of waiting again.
        if (met.load()) return;
        // Only each connection's first block enters the rendezvous; its own flag keeps later
        // blocks out.
        if (connection == scene.connection && !firstInside.load()) rendezvous(firstInside, secondInside);
        else if (connection == second && !secondInside.load()) rendezvous(secondInside, firstInside);
    });
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    ASSERT_TRUE(host.setTalkStatus(second, erin, STATUS_TALKING));
    VoiceStreamOptions options;
    options.interval = std::chrono::microseconds(200);
    host.startVoiceStream(options);
    ASSERT_TRUE(host.waitUntil([&] { return voiceBlocks() >= 10; }, 30000));
    host.stopVoiceStream();
    EXPECT_TRUE(met.load()) << "a block of each connection was in the plugin at the same time";
    EXPECT_FALSE(wrongThread.load());

    // processVoiceBlock runs on the connection's thread too.
    host.setVoiceObserver([&](uint64, anyID, const short*, int, int) {
        if (std::this_thread::get_id() != secondThread) wrongThread = true;
    });
    // The 100 samples of value 1 are passed without a channel count.
    host.processVoiceBlock(second, erin, std::vector<short>(100, 1));
    EXPECT_FALSE(wrongThread.load());
}

TEST_F(PluginTest, AConnectionAddedDuringTheStreamJoinsIt) {
    start();
    std::atomic<int> fromNew{0};
    uint64 added = 0;
    // The observer reads this id on the audio thread while the main thread stores it, so it is
    // atomic. The check against 0 keeps blocks from matching before the id is set.
    std::atomic<uint64> addedId{0};
    host.setVoiceObserver([&](uint64 connection, anyID, const short*, int, int) {
        if (connection != 0 && connection == addedId.load()) ++fromNew;
    });
    VoiceStreamOptions options;
    options.interval = std::chrono::microseconds(200);
    // The stream starts before the connection exists, so the new connection's talker can only be
    // reached if the running stream picks the connection up.
    host.startVoiceStream(options);
    added = host.addConnection("Late Server");
    addedId = added;
    const uint64 lobby = host.addChannel(added, "Lobby");
    host.addOwnClient(added, "Me", lobby);
    const anyID late = host.addClient(added, "Late", lobby);
    ASSERT_TRUE(host.setTalkStatus(added, late, STATUS_TALKING));
    // EXPECT rather than ASSERT, so stopVoiceStream still runs if the wait fails.
    EXPECT_TRUE(host.waitUntil([&] { return fromNew.load() >= 3; }, 30000));
    host.stopVoiceStream();
}

TEST_F(PluginTest, BadStreamOptionsAreRefusedAndChangeNothing) {
    start();
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    VoiceStreamOptions good;
    good.interval = std::chrono::microseconds(200);
    host.startVoiceStream(good);
    // Each bad case copies the working options, changes one field, and must make startVoiceStream
    // throw std::invalid_argument.
    auto bad = [&](const char* what, auto change) {
        VoiceStreamOptions options = good;
        change(options);
        EXPECT_THROW(host.startVoiceStream(options), std::invalid_argument) << what;
    };
    bad("no channel", [](VoiceStreamOptions& o) { o.channels = 0; });
    bad("no block length", [](VoiceStreamOptions& o) { o.blockFrames.clear(); });
    bad("an empty block", [](VoiceStreamOptions& o) { o.blockFrames = {480, 0}; });
    bad("a negative block", [](VoiceStreamOptions& o) { o.blockFrames = {-480}; });
    bad("a block over a second", [](VoiceStreamOptions& o) { o.blockFrames = {kMaxVoiceBlockFrames + 1}; });
    bad("a negative tail", [](VoiceStreamOptions& o) { o.tailBlocks = -1; });
    // The stream started with the good options must keep running and delivering after all the
    // refused calls.
    EXPECT_TRUE(host.voiceStreamRunning());
    const int before = voiceBlocks();
    EXPECT_TRUE(host.waitUntil([&] { return voiceBlocks() >= before + 3; }, 30000)) << "the stream goes on";
    host.stopVoiceStream();
}

}  // namespace
}  // namespace tandrel::host::test
