// The ring modulator's oscillator against the sine of the running phase, and the ring modulator
// stage against the formula it replaces.
#include "dsp/sine_oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// 2 pi in single precision / 48000 in single precision, as the chain's oscillator step.
constexpr double kPhaseIncrement = 0.00013089970161672682;
constexpr double kSamplesPerHour = 48000.0 * 3600.0;

// 0.1 Hz to 20 kHz, log-spaced, plus values that are short in bits (round-to-even ties), the
// Nyquist frequency and a negative one.
std::vector<double> frequencies() {
    std::vector<double> f;
    for (int i = 0; i < 36; ++i) f.push_back(0.1 * std::pow(2e5, i / 35.0));
    for (double x : {1.0, 30.0, 300.0, 440.0, 1000.0, 5000.0, 10000.0, 23999.0, 24000.0, -300.0}) f.push_back(x);
    return f;
}

// Runs the oscillator over many blocks of random sizes from `phase`, checking every block
// against the plain running phase and std::sin of it.
void checkRun(dsp::SineOscillator& osc, double f, double phase, int blocks, std::mt19937& gen) {
    const double inc = f * kPhaseIncrement;
    std::uniform_int_distribution<int> size(1, 480), tiny(1, 3);
    std::vector<double> out(480);
    double plain = phase;
    for (int b = 0; b < blocks; ++b) {
        const int n = (b % 5 == 4) ? tiny(gen) : size(gen);
        const double end = osc.run(plain, inc, n, out.data());
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(out[k], std::sin(plain), 1e-14)
                << f << " Hz from " << phase << ", block " << b << ", sample " << k;
            plain += inc;
        }
        ASSERT_EQ(end, plain) << "the phase must be the plain running sum: " << f << " Hz, block " << b;
    }
}

TEST(SineOscillator, FollowsTheRunningPhaseExactlyAndItsSineClosely) {
    dsp::SineOscillator osc;
    std::mt19937 gen(1);
    for (double f : frequencies()) {
        const double inc = f * kPhaseIncrement;
        // A new talker (phase 0), after a while, just below a power of two (the run crosses it),
        // and after one and after ten hours of talking.
        for (double phase :
             {0.0, 1000.0, 1048576.0 - 300 * std::fabs(inc), inc * kSamplesPerHour, inc * kSamplesPerHour * 10}) {
            checkRun(osc, f, phase, 120, gen);
        }
    }
}

TEST(SineOscillator, GivesThePlainResultForValuesItCannotStepThrough) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double phase, inc;
    } cases[] = {
        {nan, 0.01},   {0.0, nan},        {inf, 0.01},   {1.0, inf},
        {1e300, 1.0},  {1.0, 1e300},      {1e17, 0.001},  // the phase no longer grows: every addition rounds back
        {0.0, 1e-310}, {-1e-310, 1e-310}, {5.0, -5.0},   {1.0, -0.3}};
    for (const auto& c : cases) {
        dsp::SineOscillator osc;
        std::vector<double> out(100);
        const double end = osc.run(c.phase, c.inc, 100, out.data());
        double plain = c.phase;
        for (int k = 0; k < 100; ++k) {
            const double want = std::sin(plain);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(out[k])) << c.phase << " + " << c.inc;
            } else {
                EXPECT_NEAR(out[k], want, 1e-14) << c.phase << " + " << c.inc << ", sample " << k;
            }
            plain += c.inc;
        }
        if (std::isnan(plain)) {
            EXPECT_TRUE(std::isnan(end));
        } else {
            EXPECT_EQ(end, plain) << c.phase << " + " << c.inc;
        }
    }
    dsp::SineOscillator osc;
    double out[1] = {42.0};
    EXPECT_EQ(osc.run(3.0, 1.0, 0, out), 3.0);
    EXPECT_EQ(out[0], 42.0);
}

// The ring modulator stage as it was written with std::sin, kept here as the reference.
float ringWithSin(double phi, float x, double m) {
    float y = static_cast<float>(std::sin(phi) * x * m + x * (1 - m));
    if (!(y > -1.0f)) y = -1.0f;
    return y;
}
float ringWithSine(double s, float x, double m) {
    float y = static_cast<float>(s * x * m + x * (1 - m));
    if (!(y > -1.0f)) y = -1.0f;
    return y;
}
std::int64_t orderedBits(float f) {
    std::int32_t i;
    std::memcpy(&i, &f, sizeof i);
    return i < 0 ? -static_cast<std::int64_t>(i & 0x7FFFFFFF) : i;
}

TEST(SineOscillator, RingModulatorStaysWithinOneUnitOfTheSineFormula) {
    // Every result is today's float or its neighbour; where the formula cancels to almost nothing
    // (mix 0.5 at sin = -1, mix 1 at sin = 0) a difference in the 16th decimal of the sine can be
    // more neighbours of that tiny result, but never more than 4e-15 of the input - against one
    // step of the 16-bit output, 3e-5.
    dsp::SineOscillator osc;
    std::mt19937 gen(2);
    std::uniform_real_distribution<float> input(-1.2f, 1.2f);
    std::uniform_real_distribution<double> mixes(0.0, 1.0);
    std::uniform_int_distribution<int> size(1, 480);
    std::vector<double> sines(480);
    long total = 0, differ = 0;
    for (double f : frequencies()) {
        const double inc = f * kPhaseIncrement;
        for (double hours : {0.0, 0.01, 1.0, 10.0}) {
            double phi = inc * kSamplesPerHour * hours;
            for (int b = 0; b < 150; ++b) {
                const int n = size(gen);
                const double m = b % 3 == 0 ? 0.5 : b % 3 == 1 ? 1.0 : mixes(gen);
                const double end = osc.run(phi, inc, n, sines.data());
                for (int k = 0; k < n; ++k) {
                    const float x = input(gen);
                    const float want = ringWithSin(phi, x, m);
                    const float got = ringWithSine(sines[k], x, m);
                    ++total;
                    if (got != want) {
                        ++differ;
                        const bool neighbour = std::llabs(orderedBits(got) - orderedBits(want)) <= 1;
                        ASSERT_TRUE(neighbour || std::fabs(static_cast<double>(got) - want) <= 4e-15 * std::fabs(x))
                            << f << " Hz, mix " << m << ": " << want << " became " << got;
                    }
                    phi += inc;
                }
                ASSERT_EQ(end, phi);
            }
        }
    }
    EXPECT_LT(differ, total / 10000) << differ << " of " << total << " results differ in the last bit";
}

}  // namespace
