// The ping watchdog: fires when the game stops pinging, moves the own client into the default
// channel, resets, is re-armed by the next /initialize, and is made to fire at once by a disconnect
// of the assigned connection or the object's destruction.
#include "tests/gamecontrol/gamecontrol_fixture.h"

namespace {

class Watchdog : public GameControlTest {
protected:
    // Builds the /initialize body as a JSON array of one object by plain string joining. The
    // timeout goes in as raw text, so tests can send values such as "0" or "-5". The password is
    // put in unescaped, so it must hold no quote or backslash.
    httplib::Result Initialize(uint64 defaultChannel, const std::string& timeout, const std::string& password = "") {
        return Post("/initialize", "[{\"ConnectionID\":" + std::to_string(scene.connection) + ",\"DefaultChannelID\":" +
                                       std::to_string(defaultChannel) + ",\"DefaultChannelPassword\":\"" + password +
                                       "\",\"PingWatchdogTimeout\":" + timeout + "}]");
    }

    // Counts log lines whose whole text equals the given one; a line that only contains it is not
    // counted.
    size_t LogCount(const std::string& text) const {
        const auto texts = host->logTexts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }

    // The texts of the watchdog's own log lines, in order.
    std::vector<std::string> WatchdogLog() const {
        // The exact texts of the watchdog's fixed lines. The failed-move line is matched by prefix
        // below, because it ends with a varying error number.
        static const std::vector<std::string> watched = {"Disconnected from assigned server...", "Shutting down!",
                                                         "Shutting down PingWatchdog thread",
                                                         "Ping Watchdog timeout -> Moving to default channel"};
        std::vector<std::string> lines;
        for (const std::string& text : host->logTexts()) {
            if (std::find(watched.begin(), watched.end(), text) != watched.end() ||
                text.rfind("Moving to default channel failed", 0) == 0)
                lines.push_back(text);
        }
        return lines;
    }
};

TEST_F(Watchdog, WithoutPingsItMovesTheUserIntoTheDefaultChannel) {
    // With timeout "0" and no /ping, the watchdog fires at its first check and moves the own
    // client to the default channel with the given password.
    auto res = Initialize(scene.briefing, "0", "secret");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200);
    ASSERT_TRUE(WaitFor([&] { return !host->moveRequests().empty(); }));
    // "Shutting down!" is the last of the watchdog's lines, so waiting for it makes sure the log
    // compared below is complete.
    ASSERT_TRUE(WaitFor([&] { return LogCount("Shutting down!") == 1; }));

    const auto move = host->moveRequests().front();
    EXPECT_EQ(move.connection, scene.connection);
    EXPECT_EQ(move.client, scene.me);
    EXPECT_EQ(move.channel, scene.briefing);
    EXPECT_EQ(move.password, "secret");
    EXPECT_EQ(WatchdogLog(),
              (std::vector<std::string>{"Ping Watchdog timeout -> Moving to default channel", "Shutting down!"}));
    // The move request is recorded before the model's channel changes, so the channel is polled
    // rather than read once.
    ASSERT_TRUE(WaitFor([&] { return host->client(scene.connection, scene.me)->channel == scene.briefing; }));
}

TEST_F(Watchdog, TheNextInitializeArmsANewOne) {
    ASSERT_TRUE(Initialize(scene.afk, "0"));
    ASSERT_TRUE(WaitFor([&] { return host->moveRequests().size() == 1; }));
    // Waiting for the first watchdog to shut down means the next /initialize arms a new one
    // instead of reaching a running one.
    ASSERT_TRUE(WaitFor([&] { return LogCount("Shutting down!") == 1; }));

    // Puts the own client outside the afk channel, where the first run moved it, before the second
    // run.
    host->setClientChannel(scene.connection, scene.me, scene.lobby);
    // Even the negative timeout leads to a move, as the wait for a second request shows.
    ASSERT_TRUE(Initialize(scene.game, "-5"));
    ASSERT_TRUE(WaitFor([&] { return host->moveRequests().size() == 2; }));
    EXPECT_EQ(host->moveRequests()[1].channel, scene.game);
}

TEST_F(Watchdog, AUserAlreadyInTheDefaultChannelIsNotMoved) {
    // The own client is already in the lobby here, so the timeout line is still logged but no move
    // request is made.
    ASSERT_TRUE(Initialize(scene.lobby, "0"));
    ASSERT_TRUE(WaitFor([&] { return LogCount("Shutting down!") == 1; }));
    EXPECT_TRUE(host->moveRequests().empty());
    EXPECT_EQ(WatchdogLog(),
              (std::vector<std::string>{"Ping Watchdog timeout -> Moving to default channel", "Shutting down!"}));
}

TEST_F(Watchdog, AFailedMoveIsLoggedWithItsCode) {
    // Every requestClientMove now fails with 0x030D, which the log line shows in decimal as 781.
    host->failFunction("requestClientMove", 0x030D);
    ASSERT_TRUE(Initialize(scene.briefing, "0"));
    ASSERT_TRUE(WaitFor([&] { return LogCount("Shutting down!") == 1; }));
    EXPECT_EQ(WatchdogLog(),
              (std::vector<std::string>{"Ping Watchdog timeout -> Moving to default channel",
                                        "Moving to default channel failed (ErrNo: 781)", "Shutting down!"}));
}

TEST_F(Watchdog, ADisconnectOfTheAssignedConnectionMakesItFireAndEnd) {
    // A ping first and a one-day timeout in seconds, so the watchdog is watching and cannot fire
    // by time during the test.
    ASSERT_TRUE(Post("/ping"));
    ASSERT_TRUE(Initialize(scene.afk, "86400"));
    // The model is set to disconnected before the callback, so the move forced by the disconnect
    // fails with kErrorNotConnected, as the expected log shows.
    host->setConnectionStatus(scene.connection, STATUS_DISCONNECTED);
    // Returns once the watchdog has fired and ended.
    tandrel->onConnectStatusChanged(scene.connection, STATUS_DISCONNECTED, 0);

    // Expected order: the disconnect notice and the watchdog's shutdown come first, then its
    // forced timeout, the refused move and a second "Shutting down!".
    EXPECT_EQ(WatchdogLog(),
              (std::vector<std::string>{
                  "Disconnected from assigned server...", "Shutting down!", "Shutting down PingWatchdog thread",
                  "Ping Watchdog timeout -> Moving to default channel",
                  "Moving to default channel failed (ErrNo: " + std::to_string(tandrel::host::kErrorNotConnected) + ")",
                  "Shutting down!"}));
    // The refused move leaves no entry among the recorded move requests.
    EXPECT_TRUE(host->moveRequests().empty());

    // Reconnected, the game initialises again and gets a new watchdog.
    host->setConnectionStatus(scene.connection, STATUS_CONNECTION_ESTABLISHED);
    ASSERT_TRUE(Initialize(scene.afk, "0"));
    // The new watchdog, with timeout "0", fires on its own and gives the first recorded move.
    ASSERT_TRUE(WaitFor([&] { return host->moveRequests().size() == 1; }));
}

TEST_F(Watchdog, OtherConnectionsAndOtherStatusesAreIgnored) {
    ASSERT_TRUE(Post("/ping"));
    ASSERT_TRUE(Initialize(scene.afk, "86400"));
    const uint64 other = host->addConnection("Other");
    // A disconnect of a connection other than the assigned one, and statuses other than
    // disconnected on the assigned one, must leave the watchdog silent.
    tandrel->onConnectStatusChanged(other, STATUS_DISCONNECTED, 0);
    tandrel->onConnectStatusChanged(scene.connection, STATUS_CONNECTING, 0);
    tandrel->onConnectStatusChanged(scene.connection, STATUS_CONNECTION_ESTABLISHED, 0);
    EXPECT_TRUE(WatchdogLog().empty());
}

TEST_F(Watchdog, DestructionMakesAWatchingWatchdogFire) {
    ASSERT_TRUE(Post("/ping"));
    ASSERT_TRUE(Initialize(scene.afk, "86400"));
    // A second /initialize while it watches starts no second watchdog.
    ASSERT_TRUE(Initialize(scene.briefing, "86400", "secret"));
    // The test client is dropped first, then the object whose destruction makes the watching
    // watchdog fire.
    client.reset();
    tandrel.reset();
    // No WaitFor here: the move is already recorded when the reset returns, and it carries the
    // channel and password of the second /initialize.
    ASSERT_EQ(host->moveRequests().size(), 1u);
    EXPECT_EQ(host->moveRequests()[0].channel, scene.briefing);
    EXPECT_EQ(host->moveRequests()[0].password, "secret");
    EXPECT_EQ(LogCount("Ping Watchdog timeout -> Moving to default channel"), 1u);
    EXPECT_EQ(LogCount("Shutting down PingWatchdog thread"), 1u);
}

TEST_F(Watchdog, DestructionWithoutAWatchdogLogsNothingAboutIt) {
    client.reset();
    tandrel.reset();
    // Without any /initialize no watchdog runs, so destruction adds none of its lines.
    EXPECT_TRUE(WatchdogLog().empty());
    EXPECT_TRUE(host->moveRequests().empty());
}

TEST_F(Watchdog, ThePasswordIsNeverLogged) {
    ASSERT_TRUE(Initialize(scene.briefing, "0", "hunter2-secret"));
    ASSERT_TRUE(WaitFor([&] { return LogCount("Shutting down!") == 1; }));
    // Every log line is scanned for a part of the password given to /initialize.
    for (const std::string& text : host->logTexts()) EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

// The watchdog's heart: pings more often than the timeout keep it quiet; when they stop, it fires
// once the timeout has passed (not before) and within its one-second unit after that.
TEST_F(Watchdog, PingsKeepItQuietAndItFiresBetweenTheTimeoutAndOneSecondLater) {
    ASSERT_TRUE(Initialize(scene.afk, "2"));
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastPing;
    // Pings every 500 ms for five seconds keep each gap far below the 2 s timeout, so no move may
    // happen inside the loop.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        ASSERT_TRUE(Post("/ping"));
        lastPing = std::chrono::steady_clock::now();
        EXPECT_TRUE(host->moveRequests().empty()) << "fired although pings came every half second";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(host->moveRequests().empty());
    // Up to ten seconds are allowed for the fire itself; the timing bounds are checked below.
    ASSERT_TRUE(WaitFor([&] { return !host->moveRequests().empty(); }, std::chrono::seconds(10)));
    const auto firedAfter = std::chrono::steady_clock::now() - lastPing;
    // Worked bounds for timeout 2: the fire comes no sooner than 2 s after the last ping and
    // before 3.1 s. The extra second is the check unit, and the 100 ms is slack for polling.
    EXPECT_GE(firedAfter, std::chrono::seconds(2));
    EXPECT_LT(firedAfter, std::chrono::seconds(3) + std::chrono::milliseconds(100));
}

TEST_F(Watchdog, ASecondInitializeThatLowersTheTimeoutReachesTheRunningWatchdog) {
    ASSERT_TRUE(Initialize(scene.afk, "3600"));
    ASSERT_TRUE(Post("/ping"));
    // 1.1 s after the ping, the coming 1 s timeout has already run out, so the running watchdog
    // must take the new value rather than keep waiting for its hour.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(host->moveRequests().empty());
    const auto lowered = std::chrono::steady_clock::now();
    ASSERT_TRUE(Initialize(scene.afk, "1"));
    ASSERT_TRUE(WaitFor([&] { return !host->moveRequests().empty(); }, std::chrono::seconds(10)))
        << "a watchdog still waiting for an hour";
    // Under three seconds from lowering, far below the hour first given.
    EXPECT_LT(std::chrono::steady_clock::now() - lowered, std::chrono::seconds(3));
    // A single timeout line: the second /initialize changed the running watchdog rather than
    // starting another.
    EXPECT_EQ(LogCount("Ping Watchdog timeout -> Moving to default channel"), 1u);
}

}  // namespace
