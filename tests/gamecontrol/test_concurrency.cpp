// Several game requests at once, the radio module's lookups on the client's thread, and the
// watchdog: run under ThreadSanitizer to prove the shared state is guarded.
#include <atomic>

#include "tests/gamecontrol/gamecontrol_fixture.h"

namespace {

class Concurrency : public GameControlTest {};

std::string SceneBody(anyID first, int count, bool enabled, int round) {
    std::string body = "[{\"Settings\":{\"DistanceFactor\":1,\"RolloffScale\":1},\"RemoteClients\":[";
    for (int i = 0; i < count; ++i) {
        if (i) body += ",";
        const std::string value = std::to_string(100 + round % 50);
        body += "{\"ClientID\":" + std::to_string(first + i) + ",\"Position\":{\"x\":" + value +
                ",\"y\":0,\"z\":1},\"Volume\":-1,\"RadioFX\":{\"Enabled\":" + (enabled ? "true" : "false") +
                ",\"FrequencyRangeIn\":[" + value +
                ",3000],\"RingModulator\":{\"Frequency\":40,\"Mix\":0.5},"
                "\"Fudge\":" +
                value + ",\"FrequencyRangeOut\":[" + value + ",2800]}}";
    }
    return body + "]}]";
}

TEST_F(Concurrency, SceneSyncsRunBesideTheRadioModulesLookups) {
    constexpr anyID kFirst = 200;
    constexpr int kPlayers = 8;
    for (int i = 0; i < kPlayers; ++i)
        host->addClient(scene.connection, "Player", scene.teamA, 0, static_cast<anyID>(kFirst + i));
    Assign();

    std::atomic<bool> done{false};
    std::atomic<int> finished{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> games;
    for (int t = 0; t < 3; ++t) {
        games.emplace_back([&, t] {
            httplib::Client game("127.0.0.1", port);
            game.set_keep_alive(true);
            for (int round = 0; round < 60; ++round) {
                // Half the rounds switch the effect off, so entries come and go while others look.
                auto res =
                    game.Post("/3DSync", SceneBody(kFirst, kPlayers, (round + t) % 2 == 0, round), "application/json");
                if (!res || res->status != 200) ++failures;
            }
            ++finished;
        });
    }
    games.emplace_back([&] {
        httplib::Client game("127.0.0.1", port);
        game.set_keep_alive(true);
        const std::string init = "[{\"ConnectionID\":" + std::to_string(scene.connection) +
                                 ",\"DefaultChannelID\":" + std::to_string(scene.afk) +
                                 ",\"DefaultChannelPassword\":\"pw\",\"PingWatchdogTimeout\":86400}]";
        while (!done) {
            auto ping = game.Post("/ping", "", "application/json");
            auto res = game.Post("/initialize", init, "application/json");
            if (!ping || !res || res->status != 200) ++failures;
        }
    });

    // The client's thread: the radio module asks for the sets of talkers and reads them, as its
    // voice processing does.
    double sum = 0;
    for (int i = 0; finished < 3; ++i) {
        auto set = tandrel->GetRadioFXSettings(scene.connection, static_cast<anyID>(kFirst + i % kPlayers));
        ASSERT_TRUE(set);
        if (set->enabled.load()) sum += set->low_freq.load() + set->fudge.load() + set->o_freq_lo.load();
        if (i % 500 == 0) tandrel->onConnectStatusChanged(scene.connection + 100, STATUS_DISCONNECTED, 0);
    }
    for (size_t i = 0; i + 1 < games.size(); ++i) games[i].join();
    done = true;
    games.back().join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(sum, 0.0);

    // A disconnect while requests may still run makes the watchdog fire and end.
    tandrel->onConnectStatusChanged(scene.connection, STATUS_DISCONNECTED, 0);
    EXPECT_TRUE(host->hasLogLine("Shutting down PingWatchdog thread"));
}

}  // namespace
