// Starting and stopping the server: a taken port, destruction at any moment, idle kept-alive
// connections, and no thread left behind.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/gamecontrol/gamecontrol_fixture.h"

namespace {

// Counts the process's threads as the entries of /proc/self/task other than the dot entries; tests
// compare counts from before and after a server's life.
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

// A listening socket on a free loopback port, closed on destruction.
class TakenPort {
public:
    // The port field stays 0, so bind lets the system choose a free loopback port, which
    // getsockname reads back. Listening keeps the port held, so a server sent there cannot bind
    // it.
    TakenPort() {
        m_sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ::bind(m_sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_sock, 1);
        socklen_t length = sizeof(address);
        ::getsockname(m_sock, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(m_sock); }
    int port() const { return m_port; }

private:
    int m_sock = -1;
    int m_port = 0;
};

class Lifecycle : public GameControlTest {
protected:
    // These tests make their own servers.
    void SetUp() override {
        // Only the host, its scene and the function table are prepared here; each test then builds
        // the server it needs.
        host = std::make_unique<tandrel::host::Host>();
        scene = host->buildDefaultScene();
        ts3Functions = host->functions();
    }
};

TEST_F(Lifecycle, ATakenPortLeavesTheServerOffAndDestructionReturns) {
    TakenPort taken;
    const size_t threadsBefore = ThreadCount();
    auto server = std::make_unique<Tandrel>(GameControlEndpoint{"127.0.0.1", taken.port(), 5});
    // With the port held, WaitUntilListening yields 0, and the log shows only the thread starting
    // and stopping.
    EXPECT_EQ(server->WaitUntilListening(), 0);
    server.reset();
    EXPECT_EQ(host->logTexts(), (std::vector<std::string>{"HTTP init", "Starting HTTP thread", "HTTP thread started!",
                                                          "HTTP thread is stopping...."}));
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(Lifecycle, ASecondServerCannotShareThePort) {
    StartServer();
    Tandrel second(GameControlEndpoint{"127.0.0.1", port, 5});
    // The second bind fails, yet the first server still answers.
    EXPECT_EQ(second.WaitUntilListening(), 0);
    auto res = Post("/ping");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

TEST_F(Lifecycle, DestructionRightAfterConstructionNeverWaitsForEver) {
    const size_t threadsBefore = ThreadCount();
    // Destroying each server right after its construction races the start of its thread; the count
    // check shows none survive.
    for (int i = 0; i < 25; ++i) {
        Tandrel server(GameControlEndpoint{"127.0.0.1", 0, 5});
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(Lifecycle, AnIdleKeptAliveConnectionDoesNotHoldDestructionUp) {
    const size_t threadsBefore = ThreadCount();
    // Held open for an hour unless destruction closes it; the test's timeout catches a hang.
    StartServer(GameControlEndpoint{"127.0.0.1", 0, 3600});
    auto res = Post("/ping");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    httplib::Client second("127.0.0.1", port);
    second.set_keep_alive(true);
    ASSERT_TRUE(second.Post("/ping", "", "application/json"));
    // Reset must return while both kept-alive connections stay open, with the stop message as the
    // last log line. The fixture's client is released before the threads are counted.
    tandrel.reset();
    EXPECT_EQ(host->logTexts().back(), "HTTP thread is stopping....");
    client.reset();
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(Lifecycle, AStoppedServerAnswersNoMore) {
    StartServer();
    ASSERT_TRUE(Post("/ping"));
    const int oldPort = port;
    tandrel.reset();
    httplib::Client late("127.0.0.1", oldPort);
    late.set_connection_timeout(1, 0);
    auto res = late.Post("/ping", "", "application/json");
    // The closed port refuses the connection within the one-second timeout, so no result comes
    // back.
    EXPECT_FALSE(res);
}

TEST_F(Lifecycle, ManyConnectionsAtOnceAreServed) {
    StartServer();
    std::vector<std::thread> games;
    std::atomic<int> pongs{0};
    for (int i = 0; i < 12; ++i) {
        games.emplace_back([&] {
            httplib::Client game("127.0.0.1", port);
            game.set_keep_alive(true);
            for (int j = 0; j < 20; ++j) {
                auto res = game.Post("/ping", "", "application/json");
                if (res && res->body == "[[\"pong\"]]") ++pongs;
            }
        });
    }
    for (auto& game : games) game.join();
    // Twelve threads each send 20 pings over one kept-alive connection, and all 240 must get the
    // pong.
    EXPECT_EQ(pongs.load(), 12 * 20);
}

}  // namespace
