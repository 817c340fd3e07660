// The real plugin library in the client simulator: the game-control server comes up on the
// loopback interface at port 60080 with the plugin, sees the client's connection events, and
// leaves no thread and no open port behind when the plugin shuts down or its root object is
// replaced.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <httplib.h>

#include <QMetaType>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <atomic>
#include <string>
#include <thread>

#include "host/host.h"
#include "tests/listener_owner.h"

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
        // Only the plugin this test started may answer: never a program that took the port meanwhile.
        if (!WaitUntilThisProcessListensOn(kPort)) GTEST_SKIP() << "port " << kPort << " is held by another program";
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
                         "[{\"ConnectionID\":" + std::to_string(scene.connection) +
                             ",\"DefaultChannelID\":" + std::to_string(scene.afk) +
                             ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":86400}]",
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

// The client's lifecycle is not always register → init → shutdown: established plugins meet shutdown
// without init, shutdown twice, the id registered after init, and calls after shutdown. Each
// sequence runs on a freshly loaded library; none may crash, fault or leak, and the plugin serves the
// game exactly when a root object is initialised. Steps: F function pointers, R register, I init,
// S shutdown, M ts3plugin_freeMemory, D infoData, E connection and talk events, V a voice block.
class LifecycleOrders : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Listeners().empty()) GTEST_SKIP() << "port " << kPort << " is in use by another program";
    }
};

// Whether the game API answers; the server may need a moment to come up after init.
bool Serving() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        httplib::Client game("127.0.0.1", kPort);
        game.set_connection_timeout(std::chrono::milliseconds(500));
        if (auto res = game.Post("/ping", "", "application/json")) return res->status == 200;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (!Listeners().empty() && std::chrono::steady_clock::now() < until);
    return false;
}

TEST_F(LifecycleOrders, EveryOrderTheClientMayUseIsSafe) {
    struct Case {
        const char* steps;
        bool serving;  // the game API answers after the steps
    };
    const std::vector<Case> cases = {
        {"FRI", true},         {"FRIS", false},   {"FS", false},    {"FRS", false},  {"FRISS", false},
        {"FIR", true},         {"FRIR", true},    {"FRISRI", true}, {"FRIII", true}, {"FRISMD", false},
        {"FRIEVSEVMD", false}, {"FEVRIEV", true}, {"FRRI", true},   {"FIS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        tandrel::host::ScopedFaultCollector faults;
        auto host = std::make_unique<tandrel::host::Host>();
        const auto scene = host->buildDefaultScene();
        std::string error;
        ASSERT_TRUE(host->loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
        const size_t threadsBefore = ThreadCount();
        const tandrel::host::PluginEntryPoints& ep = host->plugin();
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
                case 'F':
                    host->setFunctionPointers();
                    break;
                case 'R':
                    ep.registerPluginID("lifecycle");
                    break;
                case 'I':
                    ep.init();
                    break;
                case 'S':
                    ep.shutdown();
                    break;
                case 'M':
                    ep.freeMemory(nullptr);
                    ep.freeMemory(std::malloc(16));
                    break;
                case 'D': {
                    char* data = reinterpret_cast<char*>(&error);  // the client does not clear it
                    ep.infoData(scene.connection, scene.alice, PLUGIN_CLIENT, &data);
                    if (data != reinterpret_cast<char*>(&error)) ep.freeMemory(data);
                    EXPECT_NE(data, reinterpret_cast<char*>(&error)) << "infoData sets *data on every path";
                    break;
                }
                case 'E':
                    ep.onConnectStatusChangeEvent(scene.connection, STATUS_CONNECTION_ESTABLISHED, 0);
                    ep.currentServerConnectionChanged(scene.connection);
                    host->setClientTalking(scene.connection, scene.alice, STATUS_TALKING);
                    ep.onTalkStatusChangeEvent(scene.connection, STATUS_TALKING, 0, scene.alice);
                    break;
                case 'V': {
                    std::vector<short> block(480, 1000);
                    ep.onEditPlaybackVoiceDataEvent(scene.connection, scene.alice, block.data(), 480, 1);
                    break;
                }
            }
            host->processEvents(100);
        }
        EXPECT_EQ(Serving(), c.serving);
        host->unloadPlugin();
        host->processEvents(100);
        EXPECT_EQ(ThreadCount(), threadsBefore) << "no thread of ours outlives the library";
        EXPECT_TRUE(Listeners().empty());
        EXPECT_EQ(host->memoryProblems(), "");
        EXPECT_TRUE(faults.faults().empty()) << faults.faults().front();
    }
}

// Qt keeps type registrations for the life of the process; a type of ours registered by the library
// would keep pointers to helper code in it after the client unloads it. Load, run and unload the
// library twice in one process, then use every type registered meanwhile: helper code that went
// with the library would crash here, as a queued signal of that type would in the client.
TEST_F(LifecycleOrders, AReloadedLibraryLeavesNoQtTypeBehindWhoseCodeWentWithIt) {
    auto customTypes = [] {
        std::vector<int> ids;
        for (int id = QMetaType::User; QMetaType::isRegistered(id); ++id) ids.push_back(id);
        return ids;
    };
    const size_t before = customTypes().size();
    for (int round = 0; round < 2; ++round) {
        auto host = std::make_unique<tandrel::host::Host>();
        const auto scene = host->buildDefaultScene();
        std::string error;
        ASSERT_TRUE(host->loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(host->startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;
        host->clickMenuItem(scene.connection, PLUGIN_MENU_TYPE_CLIENT, 1, scene.alice);
        host->requestInfoData(scene.connection, scene.alice, PLUGIN_CLIENT);
        host->processEvents(200);
        host->unloadPlugin();
    }
    const auto after = customTypes();
    for (size_t i = before; i < after.size(); ++i) {
        const int id = after[i];
        void* value = QMetaType::create(id);
        void* copy = QMetaType::create(id, value);
        QMetaType::destroy(id, copy);
        QMetaType::destroy(id, value);
    }
    EXPECT_EQ(QMetaType::type("PluginMenuType"), QMetaType::UnknownType);
    EXPECT_EQ(QMetaType::type("PluginItemType"), QMetaType::UnknownType);
    EXPECT_EQ(QMetaType::type("QMap<uint64,QString>"), QMetaType::UnknownType);
    // What the library may name: Qt's own integer types, which keep no code of ours.
    EXPECT_EQ(QMetaType::type("uint64"), QMetaType::ULong);
    EXPECT_EQ(QMetaType::type("anyID"), QMetaType::UShort);
}

// A game session leaves nothing behind: when it ends (the watchdog, another connection bound, the
// plugin shut down), the game's mutes, volumes, 3D positions, listener, priority speaker and radio
// sets are undone; what the user did himself stays. A disconnect only forgets.
class GameSessions : public PluginLibrary {
protected:
    httplib::Result Post(const std::string& path, const std::string& body = "") {
        return game.Post(path.c_str(), body, "application/json");
    }

    void StartSession(int watchdogSeconds) {
        // The user has muted Carol himself before the game starts.
        const anyID carol[] = {scene.carol, 0};
        ASSERT_EQ(host->functions().requestMuteClients(scene.connection, carol, nullptr), 0u);
        host->processEvents(100);
        ASSERT_TRUE(host->client(scene.connection, scene.carol)->mutedByMe);
        ASSERT_TRUE(Post("/ping"));
        auto res = Post("/initialize", "[{\"ConnectionID\":" + std::to_string(scene.connection) +
                                           ",\"DefaultChannelID\":" + std::to_string(scene.lobby) +
                                           ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":" +
                                           std::to_string(watchdogSeconds) + "}]");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 200);
        for (const char* route : {"/setClientsMuted"}) {
            res = Post(route,
                       "[{\"ClientIDs\":[" + std::to_string(scene.alice) + "," + std::to_string(scene.carol) + "]}]");
            ASSERT_TRUE(res && res->status == 200);
        }
        res = Post("/setSelfAsPrioritySpeaker", "[{\"SelfIsPrioritySpeaker\":true}]");
        ASSERT_TRUE(res && res->status == 200);
        res = Post("/3DSync",
                   "[{\"Listener\":{\"Position\":{\"x\":5,\"y\":1,\"z\":2},\"Forward\":{\"x\":1,\"y\":0,\"z\":0},"
                   "\"Up\":{\"x\":0,\"y\":1,\"z\":0}},\"RemoteClients\":["
                   "{\"ClientID\":" +
                       std::to_string(scene.alice) +
                       ",\"Position\":{\"x\":1,\"y\":2,\"z\":3},\"Volume\":-6,"
                       "\"RadioFX\":{\"Enabled\":true,\"Fudge\":2}},"
                       "{\"ClientID\":" +
                       std::to_string(scene.bob) + ",\"Position\":{\"x\":4,\"y\":5,\"z\":6},\"Volume\":-3}]}]");
        ASSERT_TRUE(res && res->status == 200);
        host->processEvents(100);
        const auto alice = host->client(scene.connection, scene.alice);
        ASSERT_TRUE(alice->mutedByMe);
        ASSERT_EQ(alice->volumeModifier, -6.0f);
        ASSERT_TRUE(host->client(scene.connection, scene.me)->prioritySpeaker);
    }

    // What the session's end must have left.
    void ExpectUndone(const std::string& reason) {
        ASSERT_TRUE(
            host->waitUntil([&] { return host->hasLogLine("Tandrel: game session ended (" + reason + ")"); }, 5000));
        host->processEvents(200);
        const auto alice = host->client(scene.connection, scene.alice);
        const auto bob = host->client(scene.connection, scene.bob);
        EXPECT_FALSE(alice->mutedByMe) << "the game's mute is undone";
        EXPECT_TRUE(host->client(scene.connection, scene.carol)->mutedByMe) << "the user's own mute stays";
        EXPECT_EQ(alice->volumeModifier, 0.0f);
        EXPECT_EQ(bob->volumeModifier, 0.0f);
        EXPECT_EQ(alice->position.x, 0.0f);
        EXPECT_EQ(bob->position.z, 0.0f);
        const auto connection = host->connection(scene.connection);
        EXPECT_EQ(connection->listenerPosition.x, 0.0f);
        EXPECT_EQ(connection->listenerForward.z, 1.0f);
        EXPECT_FALSE(host->client(scene.connection, scene.me)->prioritySpeaker);
        EXPECT_TRUE(host->hasLogLine("Tandrel: game session ended (" + reason +
                                     "): unmuted 1 client, reset 2 volumes, reset 2 positions, reset the listener, "
                                     "gave up priority speaker, dropped 1 radio set"));
    }

    httplib::Client game{"127.0.0.1", kPort};
};

TEST_F(GameSessions, TheWatchdogEndsTheSessionAndUndoesTheGamesChanges) {
    StartSession(2);
    // Alice talks with the game's radio set; when the session ends she goes on with the presets.
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    const std::string alice = std::to_string(scene.alice);
    EXPECT_TRUE(host->hasLogLine("chain started for client " + alice + " with the game's parameters"));
    ExpectUndone("watchdog");
    EXPECT_TRUE(host->waitUntil(
        [&] { return host->hasLogLine("chain started for client " + alice + " with the presets"); }, 3000));
}

TEST_F(GameSessions, BindingAnotherConnectionEndsTheSessionOnTheFirst) {
    StartSession(86400);
    const uint64 second = host->addConnection("Second Server");
    const uint64 lobby = host->addChannel(second, "Elsewhere");
    host->addOwnClient(second, "Other Me", lobby);
    auto res = Post("/initialize", "[{\"ConnectionID\":" + std::to_string(second) +
                                       ",\"DefaultChannelID\":" + std::to_string(lobby) +
                                       ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":86400}]");
    ASSERT_TRUE(res && res->status == 200);
    ExpectUndone("re-bind");
}

TEST_F(GameSessions, ShuttingThePluginDownEndsTheSession) {
    StartSession(86400);
    host->shutdownPlugin();
    ExpectUndone("shutdown");
}

TEST_F(GameSessions, ADisconnectOnlyForgets) {
    StartSession(86400);
    ASSERT_TRUE(host->disconnect(scene.connection));
    EXPECT_TRUE(host->hasLogLine("Tandrel: game session ended (disconnect): dropped 1 radio set"));
    EXPECT_EQ(host->callCount("requestUnmuteClients"), 0u);
}

size_t OpenDescriptors() {
    size_t count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(fds);
    }
    return count;
}

// Players switch the plugin off and on in the client's settings: the library is unloaded and loaded
// again in the same process. Fifty cycles while a game keeps calling the API and players talk; after
// each, no thread and no descriptor of ours is left and the port is free to be bound again (run
// under AddressSanitizer, LeakSanitizer checks the memory at exit).
TEST_F(LifecycleOrders, FiftyReloadsUnderLoadLeaveNothingBehind) {
    auto host = std::make_unique<tandrel::host::Host>();
    const auto scene = host->buildDefaultScene();
    host->setRecordLimit(2000);
    std::mutex gameTurn;  // held by the game while it has a request under way
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::thread game([&] {
        const std::string sync = "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                                 ",\"Position\":{\"x\":1,\"y\":0,\"z\":2},\"Volume\":-3,\"RadioFX\":{\"Enabled\":true,"
                                 "\"FrequencyRangeIn\":[300,3000],\"Fudge\":2}}]}]";
        const std::string bind = "[{\"ConnectionID\":" + std::to_string(scene.connection) +
                                 ",\"DefaultChannelID\":" + std::to_string(scene.lobby) +
                                 ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":60}]";
        while (!stop) {
            {
                std::lock_guard<std::mutex> turn(gameTurn);
                httplib::Client client("127.0.0.1", kPort);
                client.set_connection_timeout(0, 200000);
                client.set_read_timeout(1, 0);
                for (const auto& [path, body] : {std::pair<const char*, const std::string*>{"/initialize", &bind},
                                                 {"/3DSync", &sync},
                                                 {"/ping", nullptr}}) {
                    auto res = client.Post(path, body ? *body : std::string(), "application/json");
                    if (res && res->status == 200) ++answered;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING);
    host->setTalkStatus(scene.connection, scene.bob, STATUS_TALKING);

    size_t threadsBase = 0, descriptorsBase = 0;
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        std::string error;
        ASSERT_TRUE(host->loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(host->startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;
        host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING);
        host->startVoiceStream();
        const long before = answered.load();
        ASSERT_TRUE(host->waitUntil([&] { return answered.load() >= before + 3; }, 10000)) << "the game got no answer";
        host->processEvents(20);
        host->unloadPlugin();
        host->processEvents(20);

        std::lock_guard<std::mutex> turn(gameTurn);
        EXPECT_TRUE(Listeners().empty()) << "the port stays bound after an unload";
        if (cycle == 0) {
            threadsBase = ThreadCount();
            descriptorsBase = OpenDescriptors();
        } else {
            EXPECT_EQ(ThreadCount(), threadsBase) << "a thread outlived the library";
            EXPECT_EQ(OpenDescriptors(), descriptorsBase) << "a descriptor outlived the library";
        }
    }
    stop = true;
    game.join();
    EXPECT_EQ(host->memoryProblems(), "");
}

}  // namespace
