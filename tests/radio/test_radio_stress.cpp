// The talker table under fire: the main thread starts and stops talkers, toggles the blacklist and
// switches the module while an audio thread processes blocks for the same talkers and a game thread
// rewrites their parameters over HTTP. Run under ThreadSanitizer in CI.
#include "radio_fixture.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>

TEST_F(RadioTest, TalkerTableSurvivesConcurrentUse) {
    bindGame();
    radio->setSettingsEnabled("Other", true);
    radio->setInLoFreq("Other", 300);
    radio->setInHiFreq("Other", 3000);
    radio->setOutLoFreq("Other", 300);
    radio->setOutHiFreq("Other", 3000);
    radio->setDestruction("Other", 4);

    const std::vector<anyID> gameTalkers = {scene.alice, scene.bob, scene.carol, scene.dave};
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};

    std::thread audio([&] {
        std::vector<short> block = tone(480, 2);
        while (!stop.load()) {
            for (anyID client : gameTalkers) radio->ProcessVoiceData(scene.connection, client, block.data(), 480, 2);
            radio->ProcessVoiceData(other, stranger, block.data(), 240, 1);
            blocks.fetch_add(1);
        }
    });

    std::thread game([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        for (int i = 0; i < 150 && !stop.load(); ++i) {
            std::string body = "[{\"RemoteClients\":[";
            for (size_t k = 0; k < gameTalkers.size(); ++k) {
                const bool enabled = (i + k) % 3 != 0;
                body += (k ? "," : "") + std::string("{\"ClientID\":") + std::to_string(gameTalkers[k]) +
                        ",\"Position\":{\"x\":1,\"y\":2,\"z\":3},\"RadioFX\":{\"Enabled\":" +
                        (enabled ? "true" : "false") + ",\"FrequencyRangeIn\":[" + std::to_string(200 + i) +
                        ",3000],\"RingModulator\":{\"Frequency\":" + std::to_string(i % 50) +
                        ",\"Mix\":0.5},\"Fudge\":" + std::to_string(i % 7) + ",\"FrequencyRangeOut\":[300," +
                        std::to_string(2000 + i) + "]}}";
            }
            body += "]}]";
            auto res = client.Post("/3DSync", body, "application/json");
            if (!res || res->status != 200) ADD_FAILURE() << "3DSync failed";
        }
    });

    for (int round = 0; round < 400; ++round) {
        const anyID client = gameTalkers[static_cast<size_t>(round) % gameTalkers.size()];
        talk(scene.connection, client, round % 2 ? STATUS_NOT_TALKING : STATUS_TALKING);
        talk(other, stranger, round % 3 ? STATUS_TALKING : STATUS_NOT_TALKING, round % 5 == 0);
        if (round % 7 == 0) radio->toggleClientBlacklisted(scene.connection, client);
        if (round % 11 == 0) radio->toggleClientBlacklisted(other, stranger);
        if (round % 50 == 10) radio->setEnabled(false);
        if (round % 50 == 20) radio->setEnabled(true);
        if (round % 13 == 0) radio->setHomeId(round % 2 ? other : scene.connection);
        QCoreApplication::processEvents();
    }
    game.join();
    stop.store(true);
    audio.join();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_TRUE(radio->reclaim());
    EXPECT_EQ(radio->retiredCount(), 0u);
}
