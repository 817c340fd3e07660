// The noise generator: the published PCG32 sequence, uniform bits where the chain takes them,
// distinct streams for distinct seeds.
#include "dsp/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace {

TEST(Pcg32, GivesThePublishedSequence) {
    // pcg32 seeded with initial state 42 and stream 54 (the PCG reference demo's first values).
    dsp::Pcg32 g(42, 54);
    const std::uint32_t want[] = {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu};
    for (std::uint32_t w : want) EXPECT_EQ(g.next(), w);
}

// Pearson's chi-square of a histogram against the uniform distribution.
double chiSquare(const std::vector<long>& counts, long total) {
    const double expected = static_cast<double>(total) / static_cast<double>(counts.size());
    double chi = 0;
    for (long c : counts) chi += (c - expected) * (c - expected) / expected;
    return chi;
}

TEST(Pcg32, TheBitsTheChainTakesAreUniform) {
    // The chain maps the top 15 bits to the noise value (32768 values) and the next 7 to the hold
    // count (128 values). For k bins the chi-square has mean k - 1 and deviation sqrt(2 (k - 1));
    // six deviations is a bound a working generator never reaches, a biased field far exceeds.
    dsp::Pcg32 g = dsp::Pcg32::fromSeed(12345);
    const long draws = 32768L * 40;
    std::vector<long> noise(32768), hold(128), pairs(64 * 64);
    std::uint32_t previous = 0;
    for (long i = 0; i < draws; ++i) {
        const std::uint32_t u = g.next();
        ++noise[u >> 17];
        ++hold[(u >> 10) & 0x7F];
        ++pairs[((previous >> 26) << 6) | (u >> 26)];  // consecutive draws independent
        previous = u;
    }
    for (const auto* h : {&noise, &hold, &pairs}) {
        const double k = static_cast<double>(h->size());
        EXPECT_LT(chiSquare(*h, draws), k - 1 + 6 * std::sqrt(2 * (k - 1))) << h->size() << " bins";
        EXPECT_GT(chiSquare(*h, draws), k - 1 - 6 * std::sqrt(2 * (k - 1))) << h->size() << " bins";
    }
}

TEST(Pcg32, SeedsGiveRepeatableAndDistinctStreams) {
    std::set<std::vector<std::uint32_t>> seen;
    for (std::uint64_t seed : {0ull, 1ull, 2ull, 1ull << 63, ~0ull}) {
        dsp::Pcg32 a = dsp::Pcg32::fromSeed(seed), b = dsp::Pcg32::fromSeed(seed);
        std::vector<std::uint32_t> first;
        for (int i = 0; i < 8; ++i) {
            first.push_back(a.next());
            ASSERT_EQ(first.back(), b.next());
        }
        EXPECT_TRUE(seen.insert(first).second) << "seed " << seed;
    }
}

}  // namespace
