// The real plugin library in the client simulator: the game-control server comes up on the
// loopback interface at port 60080 with the plugin, sees the client's connection events, and
// leaves no thread and no open port behind when the plugin shuts down or its root object is
// replaced.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

#include "host/host.h"

namespace {

constexpr int kPort = 60080;

size_t ThreadCount() {
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

// The local addresses of the listening TCP sockets on the port, as /proc/net/tcp writes them.
std::vector<std::string> Listeners() {
    std::vector<std::string> addresses;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char port[8];
    std::snprintf(port, sizeof(port), ":%04X", kPort);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == port) addresses.push_back(local);
    }
    return addresses;
}

class PluginLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Listeners().empty()) GTEST_SKIP() << "port " << kPort << " is in use by another program";
        host = std::make_unique<tandrel::host::Host>();
        scene = host->buildDefaultScene();
        std::string error;
        ASSERT_TRUE(host->loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
        threadsBefore = ThreadCount();
        ASSERT_TRUE(host->startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;
        ASSERT_TRUE(WaitForServer());
    }

    void TearDown() override {
        if (!host) return;
        host->processEvents(1000);
        EXPECT_EQ(host->memoryProblems(), "");
        host.reset();
    }

    bool WaitForServer() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            httplib::Client game("127.0.0.1", kPort);
            if (auto res = game.Post("/ping", "", "application/json")) return res->status == 200;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<tandrel::host::Host> host;
    tandrel::host::DefaultScene scene;
    size_t threadsBefore = 0;
};

TEST_F(PluginLibrary, ServesTheGameOnTheLoopbackInterfaceOnly) {
    char loopback[16];
    std::snprintf(loopback, sizeof(loopback), "0100007F:%04X", kPort);
    EXPECT_EQ(Listeners(), std::vector<std::string>{loopback});

    httplib::Client game("127.0.0.1", kPort);
    auto res = game.Post("/getPluginInfo", "", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    const auto info = host->pluginInfo();
    const std::string expected = "[{\"Author\":\"" + info.author + "\",\"Build\":\"";
    EXPECT_EQ(res->body.rfind(expected, 0), 0u) << res->body;
    EXPECT_NE(res->body.find("\"Description\":\"Features:\\n- Tandrel\\n- Radio FX\\n\",\"Name\":\"" + info.name +
                             "\",\"Version\":\"" + info.version + "\"}]"),
              std::string::npos)
        << res->body;
    EXPECT_TRUE(host->hasLogLine("HTTP thread started!"));
}

TEST_F(PluginLibrary, TheAssignedConnectionsDisconnectReachesTheWatchdog) {
    httplib::Client game("127.0.0.1", kPort);
    ASSERT_TRUE(game.Post("/ping", "", "application/json"));
    auto res = game.Post("/initialize",
                         "[{\"ConnectionID\":" + std::to_string(scene.connection) + ",\"DefaultChannelID\":" +
                             std::to_string(scene.afk) + ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":86400}]",
                         "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200);
    res = game.Post("/getSelfClientID", "", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "[{\"SelfClientID\":" + std::to_string(scene.me) + "}]");

    ASSERT_TRUE(host->disconnect(scene.connection));
    EXPECT_TRUE(host->hasLogLine("Disconnected from assigned server..."));
    EXPECT_TRUE(host->hasLogLine("Shutting down PingWatchdog thread"));
    EXPECT_TRUE(host->hasLogLine("Ping Watchdog timeout -> Moving to default channel"));
}

TEST_F(PluginLibrary, ShutdownLeavesNoThreadAndFreesThePort) {
    httplib::Client game("127.0.0.1", kPort);
    game.set_keep_alive(true);
    ASSERT_TRUE(game.Post("/ping", "", "application/json"));
    host->shutdownPlugin();
    EXPECT_TRUE(host->hasLogLine("HTTP thread is stopping...."));
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_TRUE(Listeners().empty());
}

TEST_F(PluginLibrary, AnIdRegisteredAfterInitKeepsTheRunningPluginAndItsServer) {
    httplib::Client game("127.0.0.1", kPort);
    game.set_keep_alive(true);
    ASSERT_TRUE(game.Post("/ping", "", "application/json"));
    host->registerPluginId("late_registration");
    EXPECT_FALSE(host->hasLogLine("HTTP thread is stopping...."));
    auto res = game.Post("/ping", "", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    host->shutdownPlugin();
    EXPECT_TRUE(host->hasLogLine("HTTP thread is stopping...."));
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_TRUE(Listeners().empty());
}

}  // namespace
