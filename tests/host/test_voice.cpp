// Voice data reaches the plugin on the Host's audio thread, never on the main thread.
#include "host_fixture.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace tandrel::host::test {
namespace {

TEST_F(PluginTest, VoiceBlocksAreProcessedOnTheAudioThread)
{
    start();
    std::vector<short> block(static_cast<size_t>(kVoiceBlockFrames) * 2);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<short>(i * 4);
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
    EXPECT_NE(host.audioThreadId(), std::this_thread::get_id());
    EXPECT_EQ(host.voiceBlocksDelivered(), 1u);
}

TEST_F(PluginTest, StreamDeliversBlocksForTalkingRemoteClientsOnly)
{
    start();
    std::mutex seenMutex;
    std::set<anyID> seen;
    host.setVoiceObserver([&](uint64, anyID client, const short*, int, int) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.insert(client);
    });
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.me, STATUS_TALKING));
    host.startVoiceStream();
    EXPECT_TRUE(host.voiceStreamRunning());
    ASSERT_TRUE(host.waitUntil([&] { return voiceBlocks() >= 5; }, 30000));

    // The main thread keeps changing who talks while the audio thread delivers (run under ThreadSanitizer).
    for (int i = 0; i < 200; ++i) {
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

TEST_F(PluginTest, ShutdownStopsTheStreamFirst)
{
    start();
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    host.startVoiceStream(VoiceStreamOptions{1, std::chrono::microseconds(100), 1000, {}});
    ASSERT_TRUE(host.waitUntil([&] { return voiceBlocks() >= 3; }, 30000));
    host.shutdownPlugin();
    EXPECT_FALSE(host.voiceStreamRunning());
    const int delivered = voiceBlocks();
    EXPECT_EQ(host.processVoiceBlock(scene.connection, scene.alice, {100, 200}, 1), (std::vector<short>{100, 200}))
        << "no voice reaches a plugin that was shut down";
    EXPECT_EQ(voiceBlocks(), delivered);
}

// A voice source replaces the generated sine: the plugin sees what the source wrote.
TEST_F(PluginTest, StreamTakesTheBlocksFromTheSource)
{
    start();
    std::atomic<int> filled{0};
    std::atomic<bool> sourceOnAudioThread{true};
    std::atomic<bool> processedAsWritten{true};
    const std::thread::id audio = host.audioThreadId();
    host.setVoiceObserver([&](uint64, anyID, const short* samples, int frames, int channels) {
        // The test plugin halves every sample.
        for (int i = 0; i < frames * channels; ++i)
            if (samples[i] != static_cast<short>((1000 + i % 7) / 2))
                processedAsWritten = false;
    });
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    VoiceStreamOptions options;
    options.channels = 2;
    options.interval = std::chrono::microseconds(200);
    options.source = [&](uint64 connection, anyID client, short* samples, int frames, int channels) {
        if (std::this_thread::get_id() != audio || connection != scene.connection || client != scene.alice ||
            frames != kVoiceBlockFrames || channels != 2)
            sourceOnAudioThread = false;
        for (int i = 0; i < frames * channels; ++i)
            samples[i] = static_cast<short>(1000 + i % 7);
        ++filled;
    };
    host.startVoiceStream(options);
    ASSERT_TRUE(host.waitUntil([&] { return filled.load() >= 5; }, 30000));
    host.stopVoiceStream();
    EXPECT_TRUE(sourceOnAudioThread.load());
    EXPECT_TRUE(processedAsWritten.load());
}

} // namespace
} // namespace tandrel::host::test
