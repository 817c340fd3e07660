// The radio chain sample for sample against the reference of reference_chain.h, the
// atomic reads it makes, and its behaviour on hostile parameters.
#include "radio/radiofx_chain.h"
#include "tests/radio/chain/reference_chain.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Values {
    bool enabled = true;
    double lo = 300, hi = 3000, fudge = 5, rmFreq = 30, rmMix = 0.5, oLo = 500, oHi = 2500;
};

void store(RadioFX_Settings& s, const Values& v) {
    s.enabled = v.enabled;
    s.low_freq = v.lo;
    s.high_freq = v.hi;
    s.fudge = v.fudge;
    s.rm_mod_freq = v.rmFreq;
    s.rm_mix = v.rmMix;
    s.o_freq_lo = v.oLo;
    s.o_freq_hi = v.oHi;
}

std::vector<short> voice(std::mt19937& gen, int n, float sigma = 5000) {
    std::normal_distribution<float> d(0, sigma);
    std::vector<short> v(n);
    for (short& x : v) x = static_cast<short>(std::max(-32768.f, std::min(32767.f, d(gen))));
    return v;
}

// Random parameter changes within the ranges of the settings dialog, with the stages switched
// on and off now and then.
Values randomValues(std::mt19937& gen) {
    std::uniform_real_distribution<double> u(0, 1);
    Values v;
    v.enabled = u(gen) > 0.05;
    v.lo = 60 + 939 * u(gen);
    v.hi = 1000 + 5000 * u(gen);
    v.oLo = 60 + 939 * u(gen);
    v.oHi = 1000 + 5000 * u(gen);
    const double f = u(gen);
    v.fudge = f < 0.2 ? 0 : f < 0.3 ? -3 : f < 0.35 ? 20 : f < 0.4 ? 25 : 20 * u(gen);
    const double r = u(gen);
    v.rmFreq = r < 0.2 ? 0 : 10000 * u(gen);
    const double m = u(gen);
    v.rmMix = m < 0.2 ? 0 : m < 0.3 ? 1 : u(gen);
    return v;
}

// The value the noise generator would give next, without drawing it.
std::uint32_t nextDraw(const RadioFX_Chain& chain) {
    dsp::Pcg32 g = chain.state().noiseGenerator();
    return g.next();
}
template <class F>
std::uint32_t nextDraw(const refchain::RefChain<F>& ref) {
    dsp::Pcg32 g = ref.noise;
    return g.next();
}

// Runs the real chain and a reference side by side over a random scenario and calls
// `compare(block, chainOut, refOut)` after every block.
template <class Filters, class Compare>
void runScenario(unsigned seed, int channelsMode, int blocks, const Compare& compare,
                 const std::function<void(Values&, int)>& tweak = {}) {
    std::mt19937 gen(seed);
    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    store(*settings, v);
    const std::uint64_t noiseSeed = 1000003ull * seed + static_cast<unsigned>(channelsMode);
    RadioFX_Chain chain(settings, noiseSeed);
    refchain::RefChain<Filters> ref(noiseSeed);
    std::uniform_int_distribution<int> size(1, 480);
    std::uniform_real_distribution<double> u(0, 1);
    for (int b = 0; b < blocks; ++b) {
        if (u(gen) < 0.3) v = randomValues(gen);
        if (tweak) tweak(v, b);
        store(*settings, v);
        int channels = channelsMode;
        if (channelsMode == 0) channels = u(gen) < 0.5 ? 1 : 2;
        if (u(gen) < 0.03) channels = 3;
        const int frames = u(gen) < 0.05 ? 481 + static_cast<int>(u(gen) * 600) : size(gen);
        std::vector<short> in = voice(gen, frames * std::min(channels, 2) + (channels == 3 ? frames : 0));
        if (u(gen) < 0.1)
            for (short& x : in) x = (x & 1) ? 32767 : -32768;  // full scale
        std::vector<short> a = in, r = in;
        chain.process(a.data(), frames, channels);
        ref.process(*settings, r.data(), frames, channels);
        ASSERT_EQ(nextDraw(chain), nextDraw(ref)) << "a different number of noise draws, block " << b;
        compare(b, a, r, chain, ref);
    }
}

// Runs `f` with the crusher's AVX form where the processor has it, then with its SSE2 form.
template <class F>
void forEachCrusher(F f) {
    const bool avx = RadioFX_ChainCore::avxCrush();
    for (bool on : {true, false})
        if (RadioFX_ChainCore::setAvxCrush(on)) f(on ? "AVX" : "SSE2");
    RadioFX_ChainCore::setAvxCrush(avx);
}

TEST(RadioChain, MatchesTheReferenceBitForBitWithTheKitsFilter) {
    // The crusher with AVX where the processor has it, and without.
    forEachCrusher([&](const char* crusher) {
        for (int mode : {1, 2, 0}) {
            for (unsigned seed = 1; seed <= 6; ++seed) {
                runScenario<refchain::KitFilters>(
                    seed * 7 + mode, mode, 150,
                    [&](int b, const std::vector<short>& a, const std::vector<short>& r, const RadioFX_Chain& chain,
                        const auto& ref) {
                        ASSERT_EQ(a, r) << crusher << " mode " << mode << " seed " << seed << " block " << b;
                        for (int c = 0; c < 2; ++c) {
                            ASSERT_EQ(chain.state().destructionLevel(c), ref.level[c]) << "block " << b;
                            ASSERT_EQ(chain.state().ringPhase(c), ref.phase[c]) << "block " << b;
                        }
                    });
            }
        }
    });
}

TEST(RadioChain, MatchesTheIndependentReferenceWithinOneStep) {
    // The long-double reference filter differs from the kit in the last bits of some float results;
    // after the chain's truncations that is at most one step of 1/32768, except where such a bit
    // moves a bit-crusher step (w/40): allow a few of those per scenario.
    for (int mode : {1, 2}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            long total = 0, off = 0, far = 0;
            runScenario<refchain::RefFilters>(
                seed * 11 + mode, mode, 60,
                [&](int, const std::vector<short>& a, const std::vector<short>& r, const RadioFX_Chain&, const auto&) {
                    for (size_t i = 0; i < a.size(); ++i) {
                        const int d = std::abs(a[i] - r[i]);
                        ++total;
                        if (d > 0) ++off;
                        if (d > 1) ++far;
                    }
                });
            EXPECT_LT(off, total / 100) << "mode " << mode << " seed " << seed;
            EXPECT_LE(far, total / 20000 + 2) << "mode " << mode << " seed " << seed;
        }
    }
}

// A parameter set whose loads are scripted and recorded.
struct ReadLog {
    std::vector<std::string> reads;
};
template <class T>
struct Scripted {
    std::string name;
    ReadLog* log = nullptr;
    std::function<T(int)> value;
    mutable int count = 0;
    T load() const {
        if (log != nullptr) log->reads.push_back(name);
        return value(count++);
    }
};
struct ScriptedSettings {
    Scripted<bool> enabled;
    Scripted<double> low_freq, high_freq, fudge, rm_mod_freq, rm_mix, o_freq_lo, o_freq_hi;
};
ScriptedSettings scripted(ReadLog* log, const Values& v, std::function<double(int)> fudge = {}) {
    ScriptedSettings s;
    s.enabled = {"enabled", log, [e = v.enabled](int) { return e; }};
    auto constant = [](double x) { return [x](int) { return x; }; };
    s.low_freq = {"low_freq", log, constant(v.lo)};
    s.high_freq = {"high_freq", log, constant(v.hi)};
    s.fudge = {"fudge", log, fudge ? fudge : constant(v.fudge)};
    s.rm_mod_freq = {"rm_mod_freq", log, constant(v.rmFreq)};
    s.rm_mix = {"rm_mix", log, constant(v.rmMix)};
    s.o_freq_lo = {"o_freq_lo", log, constant(v.oLo)};
    s.o_freq_hi = {"o_freq_hi", log, constant(v.oHi)};
    return s;
}

std::vector<std::string> expectedReads(int channels, int frames, bool enabled, bool destruction) {
    std::vector<std::string> r{"enabled"};
    if (!enabled || frames <= 0) return r;
    for (const char* m : {"low_freq", "high_freq", "o_freq_lo", "o_freq_hi", "fudge"}) r.push_back(m);
    if (channels != 1 && channels != 2) return r;
    for (int c = 0; c < channels; ++c) {
        r.push_back("rm_mix");
        r.push_back("rm_mod_freq");
    }
    if (destruction)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i <= frames; ++i) r.push_back("fudge");  // once at the start, once per sample
    return r;
}

TEST(RadioChain, ReadsEachMemberWhereAndAsOftenAsTheEffectDefines) {
    for (int channels : {1, 2, 3}) {
        for (double fudge : {5.0, 0.0, -1.0, kNaN}) {
            for (bool enabled : {true, false}) {
                for (int frames : {0, 1, 37, 480}) {
                    Values v;
                    v.enabled = enabled;
                    v.fudge = fudge;
                    ReadLog log;
                    const ScriptedSettings s = scripted(&log, v);
                    RadioFX_ChainCore core;
                    std::vector<short> buf(std::max(frames, 1) * channels, 1000);
                    core.process(s, buf.data(), frames, channels);
                    EXPECT_EQ(log.reads, expectedReads(channels, frames, enabled, fudge > 0))
                        << channels << " channels, fudge " << fudge << ", enabled " << enabled << ", " << frames
                        << " frames";
                }
            }
        }
    }
}

TEST(RadioChain, WetShareFollowsFudgeSampleBySampleAndDryShareTheStartValue) {
    // fudge changes with every read, or holds for a run of reads and then changes in the middle of
    // a block, or only at a channel's last read of a block, or holds a value that compares oddly (a 480-frame block
    // reads it once, then once per channel at the stage's start and once per sample: 482 reads mono, 963 stereo): the
    // reference (reading the same script) agrees only if the chain reads it at the same places and
    // uses every value read.
    const std::function<double(int)> scripts[] = {
        [](int k) { return 3.0 + 0.25 * (k % 29); }, [](int k) { return 3.0 + 0.25 * ((k / 173) % 5); },
        [](int k) { return k % 482 == 481 || k % 963 == 481 || k % 963 == 962 ? 5.0 : 3.0; },
        // After the read at the top of the block, values equal as numbers but not as bits (+0, -0),
        // and a value that equals nothing, itself included (NaN).
        [](int k) { return k % 482 == 0 || k % 963 == 0 ? 3.0 : (k % 7 == 3 ? -0.0 : 0.0); },
        [](int k) { return k % 482 == 0 || k % 963 == 0 ? 3.0 : kNaN; }};
    for (const auto& script : scripts)
        for (int channels : {1, 2}) {
            Values v;
            const ScriptedSettings sa = scripted(nullptr, v, script), sb = scripted(nullptr, v, script);
            RadioFX_ChainCore core(77);
            refchain::RefChain<refchain::KitFilters> ref(77);
            std::mt19937 gen(channels);
            for (int block = 0; block < 20; ++block) {
                std::vector<short> x = voice(gen, 480 * channels), y = x;
                core.process(sa, x.data(), 480, channels);
                ref.process(sb, y.data(), 480, channels);
                ASSERT_EQ(x, y) << "block " << block;
            }
            EXPECT_EQ(sa.fudge.count, sb.fudge.count);
        }
}

TEST(RadioChain, DisabledBlockIsBitIdenticalAndChangesNoState) {
    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    store(*settings, v);
    RadioFX_Chain withPause(settings, 5), without(std::make_shared<RadioFX_Settings>(), 5);
    store(*without.settings(), v);
    std::mt19937 gen(3);
    for (int b = 0; b < 3; ++b) {
        std::vector<short> x = voice(gen, 480), y = x;
        withPause.process(x.data(), 480, 1);
        without.process(y.data(), 480, 1);
    }
    // A disabled block with different values: nothing is read beyond `enabled`, nothing changes.
    Values other;
    other.enabled = false;
    other.lo = 100;
    other.fudge = 20;
    store(*settings, other);
    const std::vector<short> pause = voice(gen, 960);
    std::vector<short> p = pause;
    const std::uint32_t next = nextDraw(withPause);
    withPause.process(p.data(), 480, 2);
    EXPECT_EQ(nextDraw(withPause), next) << "a disabled block draws no noise";
    EXPECT_EQ(p, pause);
    store(*settings, v);
    for (int b = 3; b < 8; ++b) {
        std::vector<short> x = voice(gen, 480), y = x;
        withPause.process(x.data(), 480, 1);
        without.process(y.data(), 480, 1);
        ASSERT_EQ(x, y) << "block " << b;
    }
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(withPause.state().destructionLevel(c), without.state().destructionLevel(c));
        EXPECT_EQ(withPause.state().ringPhase(c), without.state().ringPhase(c));
    }
}

TEST(RadioChain, ThreeChannelsAreUntouchedButTheBandIsApplied) {
    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    v.lo = 200;
    v.hi = 4000;
    store(*settings, v);
    RadioFX_Chain chain(settings);
    std::mt19937 gen(5);
    const std::vector<short> in = voice(gen, 3 * 100);
    std::vector<short> x = in;
    const std::uint32_t next = nextDraw(chain);
    chain.process(x.data(), 100, 3);
    EXPECT_EQ(nextDraw(chain), next);
    EXPECT_EQ(x, in);
    EXPECT_EQ(chain.state().inputBand().lo, 200);
    EXPECT_EQ(chain.state().inputBand().hi, 4000);
    EXPECT_EQ(chain.state().inputFilterMono().params()[dsp::kCentre], (4000.0 - 200.0) * 0.5 + 200.0);
    EXPECT_EQ(chain.state().inputFilterStereo().params()[dsp::kBandwidth], 3800);
    EXPECT_EQ(chain.state().outputFilterMono().params()[dsp::kCentre], (2500.0 - 500.0) * 0.5 + 500.0);
    EXPECT_EQ(chain.state().ringPhase(0), 0);
    EXPECT_EQ(chain.state().destructionLevel(0), 0);
}

TEST(RadioChain, ZeroFramesChangeNoState) {
    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    v.lo = 200;
    store(*settings, v);
    RadioFX_Chain chain(settings);
    short dummy[4] = {1, 2, 3, 4};
    for (int channels : {1, 2}) {
        const std::uint32_t next = nextDraw(chain);
        chain.process(dummy, 0, channels);
        chain.process(dummy, -7, channels);
        chain.process(nullptr, 480, channels);
        EXPECT_EQ(nextDraw(chain), next);
    }
    EXPECT_EQ(dummy[0], 1);
    EXPECT_EQ(chain.state().destructionLevel(0), 0.0f);
    EXPECT_EQ(chain.state().inputBand().lo, 0);  // not even the band update ran
    std::vector<short> x(480, 3000);
    chain.process(x.data(), 480, 1);
    EXPECT_TRUE(std::isfinite(chain.state().destructionLevel(0)));
    EXPECT_NE(chain.state().destructionLevel(0), 0.0f);
}

TEST(RadioChain, NewChainGlidesIntoItsBandAndBothFiltersOfAPairFollow) {
    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    v.lo = 300;
    v.hi = 3000;
    store(*settings, v);
    RadioFX_Chain chain(settings);
    const dsp::Params start{48000, 4, 1600, 1300};
    EXPECT_EQ(chain.state().inputFilterMono().currentParams(), start);
    std::vector<short> x(2 * 256, 100);
    chain.process(x.data(), 256, 2);  // stereo only
    const auto& stereo = chain.state().inputFilterStereo();
    const auto& mono = chain.state().inputFilterMono();
    const dsp::Params target = dsp::paramsForEdges(48000, 4, 300, 3000);
    EXPECT_EQ(stereo.params(), target);
    EXPECT_EQ(mono.params(), target);  // the mono filter follows the band ...
    EXPECT_EQ(stereo.transitionElapsed(), 256);
    EXPECT_EQ(mono.transitionElapsed(), 0);  // ... but glides only when mono blocks arrive
    EXPECT_EQ(mono.currentParams(), start);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(stereo.currentParams()[i], start[i] + (target[i] - start[i]) * 256 / 1024.0, 1e-9);
    chain.process(x.data(), 256, 1);
    EXPECT_EQ(mono.transitionElapsed(), 256);
}

TEST(RadioChain, StereoChannelsShareThePhaseUntilAMonoBlock) {
    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    v.rmFreq = 440;
    store(*settings, v);
    RadioFX_Chain chain(settings);
    std::vector<short> x(960, 1000);
    chain.process(x.data(), 480, 2);
    EXPECT_EQ(chain.state().ringPhase(0), chain.state().ringPhase(1));
    EXPECT_GT(chain.state().ringPhase(0), 0);
    const double before = chain.state().ringPhase(1);
    chain.process(x.data(), 100, 1);
    EXPECT_EQ(chain.state().ringPhase(1), before);
    EXPECT_GT(chain.state().ringPhase(0), before);
    // Off by mix 0 or frequency 0: the phase stands still.
    settings->rm_mix = 0.0;
    const double p0 = chain.state().ringPhase(0);
    chain.process(x.data(), 100, 1);
    EXPECT_EQ(chain.state().ringPhase(0), p0);
    settings->rm_mix = 0.5;
    settings->rm_mod_freq = 0.0;
    chain.process(x.data(), 100, 1);
    EXPECT_EQ(chain.state().ringPhase(0), p0);
}

TEST(RadioChain, SilentBlocksHalveTheLevel) {
    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    v.rmFreq = 0;
    store(*settings, v);
    RadioFX_Chain chain(settings);
    std::mt19937 gen(1);
    std::vector<short> x = voice(gen, 480);
    chain.process(x.data(), 480, 1);
    // Once the input band-pass has rung out (its float output flushed to exactly 0), each silent
    // block reaches the destruction stage as zeros and halves the level.
    for (int b = 0; b < 20; ++b) {
        std::vector<short> z(480, 0);
        chain.process(z.data(), 480, 1);
    }
    float level = chain.state().destructionLevel(0);
    ASSERT_GT(level, 0);
    for (int b = 0; b < 10; ++b) {
        std::vector<short> z(480, 0);
        chain.process(z.data(), 480, 1);
        EXPECT_EQ(chain.state().destructionLevel(0), level * 0.5f);
        level = chain.state().destructionLevel(0);
    }
    settings->fudge = 0;  // stage off: the level keeps its value
    std::vector<short> z(480, 0);
    chain.process(z.data(), 480, 1);
    EXPECT_EQ(chain.state().destructionLevel(0), level);
}

TEST(RadioChain, ConversionSaturatesInsteadOfWrapping) {
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(1.5f * 32768), 32767);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(32767.9f), 32767);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(32766.9f), 32766);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(-32768.0f), -32768);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(-32768.5f), -32768);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(-1e30f), -32768);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(std::numeric_limits<float>::infinity()), 32767);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(-0.9f), 0);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(-1.9f), -1);
    EXPECT_EQ(RadioFX_ChainCore::toPcm16(1.9f), 1);

    // A loud voice through a narrow output band with fudge 20 overshoots full scale; the
    // reference (which saturates) agrees sample for sample, so nothing wraps.
    runScenario<refchain::KitFilters>(
        77, 1, 40,
        [](int b, const std::vector<short>& a, const std::vector<short>& r, const RadioFX_Chain&, const auto&) {
            ASSERT_EQ(a, r) << "block " << b;
        },
        [](Values& v, int) {
            v = Values();
            v.fudge = 60;
            v.oLo = 900;
            v.oHi = 1100;
        });
}

TEST(RadioChain, AnUnrealisableBandIsNotAppliedAndALaterGoodOneIs) {
    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    store(*settings, v);
    RadioFX_Chain chain(settings);
    std::vector<short> x(480, 1000);
    chain.process(x.data(), 480, 1);
    chain.process(x.data(), 480, 1);
    chain.process(x.data(), 480, 1);  // glides over
    const dsp::Params good = dsp::paramsForEdges(48000, 4, 300, 3000);
    const struct {
        double lo, hi;
    } bad[] = {{kNaN, 3000},   {300, kNaN},  {kInf, 3000},    {300, kInf},           {-kInf, 3000}, {0, 3000},
               {-50, 3000},    {3000, 300},  {3000, 3000},    {300, 24000},          {300, 30000},  {1e-300, 3000},
               {5e-324, 3000}, {300, 1e300}, {-1e300, 1e300}, {23999.9999999, 24000}};
    for (const auto& b : bad) {
        settings->low_freq = b.lo;
        settings->high_freq = b.hi;
        for (int k = 0; k < 2; ++k) chain.process(x.data(), 480, 1);
        EXPECT_EQ(chain.state().inputFilterMono().params(), good) << b.lo << ".." << b.hi;
        EXPECT_EQ(chain.state().inputFilterStereo().params(), good);
        EXPECT_FALSE(chain.state().inputFilterMono().inTransition());
        EXPECT_EQ(chain.state().inputBand().lo, 300);
        EXPECT_EQ(chain.state().inputBand().hi, 3000);
        for (short s : x) ASSERT_NE(s, -32768);
    }
    settings->low_freq = 400;
    settings->high_freq = 2000;
    chain.process(x.data(), 480, 1);
    EXPECT_EQ(chain.state().inputFilterMono().params(), dsp::paramsForEdges(48000, 4, 400, 2000));
    EXPECT_EQ(chain.state().inputBand().lo, 400);
}

// Hostile values in every member, alone and mixed: no NaN anywhere in the state, outputs that
// are what the saturating reference says, and a sane voice afterwards.
TEST(RadioChain, HostileParametersNeverPoisonTheChain) {
    // Huge levels take the crusher's rare path for values beyond the int range, in both forms.
    forEachCrusher([&](const char* crusher) {
        // (Edges the kit refuses only numerically, such as 1e-300 Hz, are in the test above: the
        // reference knows only the criteria of the text.)
        const double hostile[] = {kNaN, kInf, -kInf, 0.0, -1.0, 1e300, -1e300, 1e30, 1e-3, 24000.0, 1e6, 25.0};
        std::mt19937 gen(9);
        std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(hostile)) - 1);
        for (int member = 0; member < 8; ++member) {
            for (int channels : {1, 2}) {
                auto settings = std::make_shared<RadioFX_Settings>();
                RadioFX_Chain chain(settings, 11);
                refchain::RefChain<refchain::KitFilters> ref(11);
                for (int b = 0; b < 200; ++b) {
                    Values v;
                    double* slot[] = {&v.lo, &v.hi, &v.fudge, &v.rmFreq, &v.rmMix, &v.oLo, &v.oHi, &v.fudge};
                    *slot[member] = hostile[pick(gen)];
                    if (member == 7) *slot[(b % 7)] = hostile[pick(gen)];  // mixtures
                    if (b >= 30) v = Values();  // then sane again (a huge finite level takes ~1 s to halve away)
                    store(*settings, v);
                    std::vector<short> x = voice(gen, 480 * channels), y = x;
                    chain.process(x.data(), 480, channels);
                    ref.process(*settings, y.data(), 480, channels);
                    ASSERT_EQ(x, y) << crusher << " member " << member << " block " << b;
                    for (int c = 0; c < 2; ++c) {
                        ASSERT_TRUE(std::isfinite(chain.state().destructionLevel(c)));
                        ASSERT_TRUE(std::isfinite(chain.state().ringPhase(c)));
                        for (const auto& st : chain.state().outputFilterStereo().state(c)) {
                            ASSERT_TRUE(std::isfinite(st.w1));
                            ASSERT_TRUE(std::isfinite(st.w2));
                        }
                    }
                    for (const auto* f :
                         {&chain.state().inputFilterMono().params(), &chain.state().outputFilterMono().params()})
                        ASSERT_TRUE(dsp::isRealisable(*f));
                    if (b == 199) {
                        // Sane parameters again: a voice comes out as a voice, not stuck at -1.0.
                        int stuck = 0;
                        for (short s2 : x) stuck += s2 == -32768;
                        EXPECT_LT(stuck, 10) << crusher << " member " << member;
                    }
                }
            }
        }
    });
}

TEST(RadioChain, ALongBlockIsProcessedAsBlocksOf480Frames) {
    for (int channels : {1, 2}) {
        auto settings = std::make_shared<RadioFX_Settings>();
        store(*settings, Values());
        RadioFX_Chain whole(settings, 3), pieces(settings, 3);
        refchain::RefChain<refchain::KitFilters> ref(3);
        std::mt19937 gen(2);
        for (int frames : {2000, 480, 4000, 481, 960}) {
            std::vector<short> x = voice(gen, channels * frames), y = x, z = x;
            whole.process(x.data(), frames, channels);
            for (int done = 0; done < frames; done += 480)
                pieces.process(y.data() + done * channels, std::min(480, frames - done), channels);
            ref.process(*settings, z.data(), frames, channels);
            ASSERT_EQ(x, y) << frames << " frames, " << channels << " channels";
            ASSERT_EQ(x, z) << frames << " frames, " << channels << " channels";
        }
        EXPECT_EQ(whole.state().destructionLevel(0), pieces.state().destructionLevel(0));
        EXPECT_EQ(whole.state().ringPhase(0), pieces.state().ringPhase(0));
    }
}

TEST(RadioChain, TheOscillatorKeepsTheOutputOfTheSineFormulaWithinOneStep) {
    // Destruction off, so the ring modulator's result reaches the output only through the filter:
    // against the same chain with std::sin of the running phase, no output sample moves by more
    // than one step, from 0.1 Hz to 20 kHz, from a new talker's phase and after ten hours.
    for (double f : {0.1, 0.7, 3.0, 30.0, 440.0, 1000.0, 4321.5, 10000.0, 20000.0}) {
        for (double hours : {0.0, 10.0}) {
            auto settings = std::make_shared<RadioFX_Settings>();
            Values v;
            v.fudge = 0;
            v.rmFreq = f;
            store(*settings, v);
            refchain::RefChain<refchain::KitFilters> kit(1);
            refchain::RefChain<refchain::KitFiltersWithSin> withSin(1);
            kit.phase[0] = kit.phase[1] = withSin.phase[0] = withSin.phase[1] =
                f * RadioFX_ChainCore::kPhaseIncrement * 48000 * 3600 * hours;
            std::mt19937 gen(static_cast<unsigned>(f * 10));
            std::uniform_real_distribution<double> mix(0, 1);
            int moved = 0;
            for (int b = 0; b < 100; ++b) {
                settings->rm_mix = b % 4 == 0 ? 1.0 : b % 4 == 1 ? 0.5 : mix(gen);
                const int channels = 1 + b % 2;
                std::vector<short> x = voice(gen, 480 * channels), y = x;
                kit.process(*settings, x.data(), 480, channels);
                withSin.process(*settings, y.data(), 480, channels);
                for (size_t i = 0; i < x.size(); ++i) {
                    ASSERT_LE(std::abs(x[i] - y[i]), 1) << f << " Hz, block " << b << ", sample " << i;
                    moved += x[i] != y[i];
                }
                ASSERT_EQ(kit.phase[0], withSin.phase[0]);
            }
            EXPECT_LT(moved, 20) << f << " Hz";
        }
    }
}

TEST(RadioChain, EveryChainDrawsItsOwnNoise) {
    std::set<std::uint64_t> seeds;
    for (int i = 0; i < 1000; ++i) seeds.insert(RadioFX_ChainCore::nextNoiseSeed());
    EXPECT_EQ(seeds.size(), 1000u);

    auto settings = std::make_shared<RadioFX_Settings>();
    Values v;
    v.fudge = 20;  // the noise-dithered crush alone
    v.rmFreq = 0;
    store(*settings, v);
    RadioFX_Chain a(settings), b(settings), c(settings, 42), d(settings, 42);
    EXPECT_NE(a.state().noiseSeed(), b.state().noiseSeed());
    EXPECT_EQ(c.state().noiseSeed(), 42u);
    std::mt19937 gen(4);
    bool ab = false;
    for (int block = 0; block < 10; ++block) {
        const std::vector<short> in = voice(gen, 480);
        std::vector<short> xa = in, xb = in, xc = in, xd = in;
        a.process(xa.data(), 480, 1);
        b.process(xb.data(), 480, 1);
        c.process(xc.data(), 480, 1);
        d.process(xd.data(), 480, 1);
        ab = ab || xa != xb;
        ASSERT_EQ(xc, xd) << "the same seed, the same noise";
    }
    EXPECT_TRUE(ab) << "two chains with their own seeds share a noise pattern";
}

TEST(RadioChainThreads, ChainsOnSeveralThreadsShareNothingButTheirSettings) {
    // Each thread's chain gives exactly what the same chain gives alone: no noise state is shared
    // (with the C library's generator every other thread's draws changed a chain's noise).
    auto settings = std::make_shared<RadioFX_Settings>();
    store(*settings, Values());
    constexpr int kThreads = 4, kBlocks = 200;
    auto run = [&](std::uint64_t seed, std::vector<short>& out) {
        RadioFX_Chain chain(settings, seed);
        std::mt19937 gen(static_cast<unsigned>(seed));
        for (int b = 0; b < kBlocks; ++b) {
            std::vector<short> x = voice(gen, 480);
            chain.process(x.data(), 480, 1);
            out.insert(out.end(), x.begin(), x.end());
        }
    };
    std::vector<short> alone[kThreads], together[kThreads];
    for (int t = 0; t < kThreads; ++t) run(100 + t, alone[t]);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, 100 + t, std::ref(together[t]));
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone[t]) << "thread " << t;

    // And with another thread changing the parameters meanwhile (for ThreadSanitizer).
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::mt19937 gen(1);
        while (!stop.load()) store(*settings, randomValues(gen));
    });
    threads.clear();
    std::vector<short> scratch[kThreads];
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, 200 + t, std::ref(scratch[t]));
    for (auto& th : threads) th.join();
    stop = true;
    writer.join();
}

TEST(RadioChain, HoldsTheParameterSetAndAnIdleMakeUpProcessor) {
    auto settings = std::make_shared<RadioFX_Settings>();
    store(*settings, Values());
    {
        RadioFX_Chain chain(settings);
        EXPECT_EQ(settings.use_count(), 2);
        EXPECT_EQ(chain.makeUpGain().parent(), nullptr);
        std::vector<short> x(480, 20000);
        chain.process(x.data(), 480, 1);
        // Its gain would reach no output in the design; it is not run.
        EXPECT_EQ(chain.makeUpGain().peak(), 0);
        EXPECT_EQ(chain.makeUpGain().gainCurrent(), 0.0f);
    }
    EXPECT_EQ(settings.use_count(), 1);
}

TEST(RadioChain, NewSettingsAreZeroFilled) {
    RadioFX_Settings s;
    EXPECT_FALSE(s.enabled.load());
    EXPECT_EQ(s.low_freq.load(), 0);
    EXPECT_EQ(s.high_freq.load(), 0);
    EXPECT_EQ(s.fudge.load(), 0);
    EXPECT_EQ(s.rm_mod_freq.load(), 0);
    EXPECT_EQ(s.rm_mix.load(), 0);
    EXPECT_EQ(s.o_freq_lo.load(), 0);
    EXPECT_EQ(s.o_freq_hi.load(), 0);
    // A disabled chain leaves the buffer alone.
    RadioFX_Chain chain(std::make_shared<RadioFX_Settings>());
    std::vector<short> x(480, 1234);
    chain.process(x.data(), 480, 1);
    EXPECT_EQ(x, std::vector<short>(480, 1234));
}

}  // namespace
