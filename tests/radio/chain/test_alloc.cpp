// process() allocates nothing, whatever the block size: every operator new in the program is
// counted while the flag is set.
#include "radio/radiofx_chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "tests/allocation_counter.h"

namespace {

TEST(RadioChainRealTime, ProcessAllocatesNothing) {
    auto settings = std::make_shared<RadioFX_Settings>();
    settings->low_freq = 300;
    settings->high_freq = 3000;
    settings->fudge = 8;
    settings->rm_mod_freq = 50;
    settings->rm_mix = 0.4;
    settings->o_freq_lo = 500;
    settings->o_freq_hi = 2500;
    settings->enabled = true;
    RadioFX_Chain chain(settings);
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<short> buf(2 * 2000);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    g_allocations = 0;
    g_counting = true;
    for (int round = 0; round < 3; ++round) {
        for (int frames = 0; frames <= 480; frames += (frames < 8 ? 1 : 37)) {
            for (int channels : {1, 2, 3}) {
                for (short& s : buf) s = static_cast<short>(sample(gen));
                // Band changes (glides), hostile values, stages on and off.
                settings->low_freq = 200 + 10 * (frames % 7);
                settings->o_freq_hi = frames % 5 == 0 ? nan : 2500 + frames;
                settings->fudge = frames % 3 == 0 ? 0 : 1e300;
                settings->rm_mix = frames % 4 == 0 ? 0 : 0.4;
                chain.process(buf.data(), channels == 3 ? frames * 2 / 3 : frames, channels);
            }
        }
        chain.process(buf.data(), 480, 2);
        chain.process(buf.data(), 2000, 2);  // longer than the arrays: runs as blocks of 480
        chain.process(buf.data(), 1999, 1);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
}

TEST(RadioChainRealTime, TheCounterSeesAllocations) {
    g_allocations = 0;
    g_counting = true;
    auto* p = new std::vector<int>(10);
    g_counting = false;
    delete p;
    EXPECT_GE(g_allocations.load(), 2);
}

}  // namespace
