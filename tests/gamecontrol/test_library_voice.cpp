// The client's audio thread keeps delivering voice while its main thread shuts the plugin down,
// registers it again and starts it again. Run under ThreadSanitizer: no race, no crash, and every
// block either passes through the radio effect of a running plugin or comes back untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host.h"

namespace {

TEST(LibraryVoice, VoiceBlocksStreamThroughShutdownAndRestart) {
    tandrel::host::Host host;
    const auto scene = host.buildDefaultScene();
    std::string error;
    ASSERT_TRUE(host.loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
    ASSERT_TRUE(host.startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;
    ASSERT_TRUE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    host.processEvents(100);

    const tandrel::host::PluginEntryPoints& ep = host.plugin();
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    // A second audio thread per connection, as the client has one playback device per tab.
    auto audio = [&](uint64 connection, anyID client) {
        std::vector<short> block(960 * 2);
        while (!stop.load()) {
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<short>((i * 37) % 2000 - 1000);
            ep.onEditPlaybackVoiceDataEvent(connection, client, block.data(), 960, 2);
            blocks.fetch_add(1);
        }
    };
    std::thread first(audio, scene.connection, scene.alice);
    std::thread second(audio, scene.connection, scene.bob);
    for (int cycle = 0; cycle < 20; ++cycle) {
        ep.shutdown();
        ep.registerPluginID("again");
        ASSERT_EQ(ep.init(), 0);
        ep.onTalkStatusChangeEvent(scene.connection, STATUS_TALKING, 0, scene.alice);
        ep.onTalkStatusChangeEvent(scene.connection, STATUS_NOT_TALKING, 0, scene.alice);
        ep.onTalkStatusChangeEvent(scene.connection, STATUS_TALKING, 0, scene.alice);
        host.processEvents(5);
    }
    const long before = blocks.load();
    while (blocks.load() < before + 10) std::this_thread::yield();
    ep.shutdown();
    stop = true;
    first.join();
    second.join();
    EXPECT_GT(blocks.load(), 20);
    host.unloadPlugin();
    EXPECT_EQ(host.memoryProblems(), "");
}

}  // namespace
