// The client's blocks come in any length (240, 480, 960 frames, odd ones from devices that do not run
// at 48 kHz or 10 ms periods): the module allocates nothing on the audio thread for any of them, and a
// long block sounds exactly like the same voice delivered in 10 ms blocks. Every operator new of the
// program is counted while the flag is set.
#include "tests/radio/radio_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "tests/allocation_counter.h"

namespace {

const char* kRadioWithEverything =
    "{\"Enabled\":true,\"FrequencyRangeIn\":[300,3000],\"RingModulator\":{\"Frequency\":45,\"Mix\":0.5},"
    "\"Fudge\":6,\"FrequencyRangeOut\":[400,2500]}";

class BlockTest : public RadioTest {
protected:
    void SetUp() override {
        RadioTest::SetUp();
        bindGame();
        radioFx(scene.alice, kRadioWithEverything);
        radioFx(scene.bob, kRadioWithEverything);
        radio->setSettingsEnabled("Other", true);
        radio->setInLoFreq("Other", 300);
        radio->setInHiFreq("Other", 3000);
        radio->setDestruction("Other", 5);
        radio->setRingModFrequency("Other", 20);
        radio->setRingModMix("Other", 0.5);
        radio->setOutLoFreq("Other", 300);
        radio->setOutHiFreq("Other", 3000);
    }
};

TEST_F(BlockTest, NoBlockLengthMakesTheAudioPathAllocate) {
    talk(scene.connection, scene.alice, STATUS_TALKING);  // the game's set
    talk(other, stranger, STATUS_TALKING);                // a preset
    std::vector<short> buffer(4096 * 2);
    long allocations = 0;
    auto run = [&](uint64 connection, anyID client, int frames, int channels) {
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<short>((i * 7919) % 20000 - 10000);
        g_allocations = 0;
        g_counting = true;
        radio->ProcessVoiceData(connection, client, buffer.data(), frames, channels);
        g_counting = false;
        allocations += g_allocations.load();
        EXPECT_EQ(g_allocations.load(), 0) << frames << " frames, " << channels << " channel(s)";
    };
    for (int round = 0; round < 2; ++round) {
        for (int frames : {240, 480, 960, 1000, 4096, 1, 481, 441}) {
            for (int channels : {1, 2}) {
                run(scene.connection, scene.alice, frames, channels);
                run(other, stranger, frames, channels);
            }
        }
        // The tail of a stopped talk goes the same way.
        talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
        talk(other, stranger, STATUS_NOT_TALKING);
    }
    EXPECT_EQ(allocations, 0);
    ASSERT_TRUE(radio->isHeld(scene.connection, scene.alice));
}

TEST_F(BlockTest, TheCounterSeesAllocations) {
    g_allocations = 0;
    g_counting = true;
    auto* p = new std::vector<int>(10);
    g_counting = false;
    delete p;
    EXPECT_GE(g_allocations.load(), 2);
}

// A long block through the module sounds exactly like the same voice in 10 ms blocks through a
// chain like the talker's (same parameters, same noise).
TEST_F(BlockTest, ALongBlockSoundsLikeTheSameVoiceIn10msBlocks) {
    struct Case {
        int frames;
        int channels;
    };
    const Case cases[] = {{960, 1}, {960, 2}, {1000, 1}, {4096, 2}, {4096, 1}, {481, 2}};
    talk(scene.connection, scene.alice, STATUS_TALKING);
    const RadioFX_Chain* chain = radio->chainOf(scene.connection, scene.alice);
    ASSERT_NE(chain, nullptr);
    auto settings = std::make_shared<RadioFX_Settings>();
    settings->enabled = true;
    settings->low_freq = 300;
    settings->high_freq = 3000;
    settings->rm_mod_freq = 45;
    settings->rm_mix = 0.5;
    settings->fudge = 6;
    settings->o_freq_lo = 400;
    settings->o_freq_hi = 2500;
    RadioFX_Chain offline(settings, chain->state().noiseSeed());
    int n = 0;
    for (const Case& c : cases) {
        const auto voice = tone(c.frames, c.channels, 350.0 + 90 * n++, 14000);
        auto longBlock = voice;
        radio->ProcessVoiceData(scene.connection, scene.alice, longBlock.data(), c.frames, c.channels);
        auto shortBlocks = voice;
        for (int at = 0; at < c.frames; at += 480)
            offline.process(shortBlocks.data() + at * c.channels, std::min(480, c.frames - at), c.channels);
        ASSERT_EQ(longBlock, shortBlocks) << c.frames << " frames, " << c.channels << " channel(s)";
        ASSERT_NE(longBlock, voice);
    }
}

}  // namespace
