// The talker table under fire: the main thread starts and stops talkers, lets held chains go,
// toggles the blacklist and switches the module while two audio threads (one per connection, as the
// client plays each server on its own device) process blocks of changing lengths for the same
// talkers and a game thread rewrites their parameters through the routes. Run under ThreadSanitizer in CI.
#include "tests/radio/radio_fixture.h"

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

    const int lengths[] = {480, 960, 240, 1000, 441, 4096};
    std::thread gameAudio([&] {
        std::vector<short> block = tone(4096, 2);
        for (size_t round = 0; !stop.load(); ++round) {
            const int frames = lengths[round % 6];
            for (anyID client : gameTalkers) radio->ProcessVoiceData(scene.connection, client, block.data(), frames, 2);
            blocks.fetch_add(1);
        }
    });
    std::thread otherAudio([&] {
        std::vector<short> block = tone(4096, 1);
        for (size_t round = 0; !stop.load(); ++round) {
            radio->ProcessVoiceData(other, stranger, block.data(), lengths[(round + 3) % 6], 1);
            blocks.fetch_add(1);
        }
    });

    std::thread game([&] {
        for (int i = 0; i < 150 && !stop.load(); ++i) {
            std::string body = "[{\"RemoteClients\":[";
            for (size_t k = 0; k < gameTalkers.size(); ++k) {
                const bool enabled = (i + k) % 3 != 0;
                body +=
                    (k ? "," : "") + std::string("{\"ClientID\":") + std::to_string(gameTalkers[k]) +
                    ",\"Position\":{\"x\":1,\"y\":2,\"z\":3},\"RadioFX\":{\"Enabled\":" + (enabled ? "true" : "false") +
                    ",\"FrequencyRangeIn\":[" + std::to_string(200 + i) +
                    ",3000],\"RingModulator\":{\"Frequency\":" + std::to_string(i % 50) +
                    ",\"Mix\":0.5},\"Fudge\":" + std::to_string(i % 7) + ",\"FrequencyRangeOut\":[300," +
                    std::to_string(2000 + i) + "]}}";
            }
            body += "]}]";
            if (!request(*tandrel, "/3DSync", body)) ADD_FAILURE() << "3DSync failed";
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
        if (round % 4 == 0) advance(Radio::kTailHold / 3);  // some held chains go while blocks come
        if (round % 9 == 0) radio->reclaim();
        QCoreApplication::processEvents();
    }
    game.join();

    // Everybody stops; the chains go once the tails have been quiet for the hold.
    for (anyID client : gameTalkers) talk(scene.connection, client, STATUS_NOT_TALKING);
    talk(other, stranger, STATUS_NOT_TALKING);
    talk(other, stranger, STATUS_NOT_TALKING, true);
    stop.store(true);
    gameAudio.join();
    otherAudio.join();
    letTailsEnd();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_TRUE(radio->reclaim());
    EXPECT_EQ(radio->chainCount(), 0u);
    EXPECT_EQ(radio->retiredCount(), 0u);
}
