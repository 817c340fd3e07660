// The smoothed filter: steady response against the analytic magnitude, stereo against the
// independent reference, and the glide rule of the smoothing.
#include "dsp/denormals.h"
#include "dsp/smoothed_bandpass.h"
#include "tests/dsp/reference_bandpass.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using ref::LD;
constexpr double kFs = 48000.0;
// Glide length in samples, passed to the SmoothedBandPass constructor by most tests.
constexpr int kL = 1024;

// Fourth-order parameters at 48 kHz, built from a lower and an upper edge.
dsp::Params edges(double lo, double hi) { return dsp::paramsForEdges(kFs, 4, lo, hi); }

std::vector<float> noise(int n, unsigned seed, float amp = 0.5f) {
    // A seeded generator, so each seed yields the same samples on every run, uniform in [-amp,
    // amp].
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

// Runs `mono` on x in blocks of random sizes (1..480).
template <class F>
void runBlocks(F& filter, std::vector<float>& x, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> size(1, 480);
    for (size_t i = 0; i < x.size();) {
        // The last block is cut to what remains, so every sample is processed exactly once.
        const int n = std::min<int>(size(gen), static_cast<int>(x.size() - i));
        // The pointer advances with i, so the filter works on x in place.
        float* ch[1] = {x.data() + i};
        filter.process(n, ch);
        i += n;
    }
}

// Amplitude of the sine component at f in y[from..to) by least squares on sin and cos.
double amplitudeAt(const std::vector<float>& y, double f, int from, int to) {
    // Long-double accumulators for the normal equations of the least-squares fit y ≈ a·sin +
    // b·cos.
    LD ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int n = from; n < to; ++n) {
        const LD s = std::sin(2 * ref::kPi * f * n / kFs), c = std::cos(2 * ref::kPi * f * n / kFs);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    // Cramer's rule solves the 2×2 system; the amplitude is the length of (a, b), whatever the
    // phase.
    const LD det = ss * cc - sc * sc;
    const LD a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return static_cast<double>(std::sqrt(a * a + b * b));
}

TEST(SmoothedBandPass, PassesSamplesUnchangedBeforeAnyParameters) {
    dsp::SmoothedBandPass<1> f;
    // With no parameters set, process must leave the samples untouched, bit for bit.
    std::vector<float> x = noise(100, 1), y = x;
    float* ch[1] = {y.data()};
    f.process(100, ch);
    EXPECT_EQ(x, y);
    EXPECT_FALSE(f.hasParams());
}

TEST(SmoothedBandPass, SteadySineResponseMatchesAnalyticMagnitude) {
    const struct { double lo, hi; } bands[] = {{60, 1000}, {300, 3000}, {999, 6000}, {950, 2250}};
    for (const auto& b : bands) {
        // Probes below the band, at both edges, at the arithmetic middle, above the band, and at
        // two far stop-band points.
        for (double f : {40.0, b.lo, 0.5 * (b.lo + b.hi), b.hi, 1.5 * b.hi, 4000.0, 12000.0}) {
            dsp::SmoothedBandPass<1> filt;
            ASSERT_TRUE(filt.setParams(edges(b.lo, b.hi)));
            // 72000 samples is 1.5 s; the fit uses only the last 24000, from sample 48000 on,
            // after the start-up transient, and divides by the input amplitude 0.5.
            const int n = 72000;
            std::vector<float> y(n);
            for (int i = 0; i < n; ++i) y[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * f * i / kFs));
            runBlocks(filt, y, 7);
            const double got = amplitudeAt(y, f, 48000, n) / 0.5;
            const double want = static_cast<double>(ref::analyticMagnitude(f, kFs, b.lo, b.hi));
            // The tolerance is 2e-5 absolute plus 1e-4 relative, allowing for float samples and
            // the finite fit window.
            EXPECT_NEAR(got, want, 2e-5 + 1e-4 * want) << b.lo << ".." << b.hi << " at " << f;
        }
    }
}

TEST(SmoothedBandPass, StereoChannelsHaveTheirOwnStateAndMatchTheReference) {
    dsp::SmoothedBandPass<2> f;
    ASSERT_TRUE(f.setParams(edges(300, 3000)));
    ref::RefBandPass r;
    // The reference designs from centre 1650 and bandwidth 2700, the same values that edges(300,
    // 3000) yields.
    r.setSections(ref::design(kFs, 4, (3000.0 - 300.0) * 0.5 + 300.0, 2700));
    std::vector<float> l = noise(5000, 1), rt = noise(5000, 2);
    std::vector<float> l0 = l, r0 = rt;
    // Blocks of 480; the last one holds the remaining 200 samples.
    for (int i = 0; i < 5000; i += 480) {
        const int n = std::min(480, 5000 - i);
        float* ch[2] = {l.data() + i, rt.data() + i};
        f.process(n, ch);
    }
    // The reference runs channels 0 and 1 interleaved, sample by sample, with separate state; the
    // kit matches it only if each of its channels keeps its own state.
    for (int i = 0; i < 5000; ++i) {
        EXPECT_NEAR(l[i], static_cast<double>(r.tick(l0[i], 0)), 1e-6) << i;
        EXPECT_NEAR(rt[i], static_cast<double>(r.tick(r0[i], 1)), 1e-6) << i;
    }
}

TEST(SmoothedBandPass, FirstParametersTakeEffectAtOnce) {
    dsp::SmoothedBandPass<1> f;
    // The first parameters have nothing to glide from, so they apply at once: there is no
    // transition, and currentParams equals them.
    ASSERT_TRUE(f.setParams({kFs, 4, 1600, 1300}));
    EXPECT_FALSE(f.inTransition());
    EXPECT_EQ(f.currentParams(), (dsp::Params{kFs, 4, 1600, 1300}));
    for (double fr : {100.0, 950.0, 1600.0, 2250.0, 5000.0})
        EXPECT_NEAR(static_cast<double>(std::abs(ref::response(f.coefficients().section, 4, fr, kFs))),
                    static_cast<double>(ref::analyticMagnitude(fr, kFs, 950, 2250)), 1e-9);
}

// k samples into a transition the parameters are the linear interpolation, and the coefficients
// in force have exactly the analytic response of that interpolated band.
TEST(SmoothedBandPass, GlideIsLinearSampleBySample) {
    // a is centre 1600 with width 1300 (950..2250 Hz); b is centre 1650 with width 2700.
    const dsp::Params a{kFs, 4, 1600, 1300}, b = edges(300, 3000);
    dsp::SmoothedBandPass<1> f(kL);
    ASSERT_TRUE(f.setParams(a));
    ASSERT_TRUE(f.setParams(b));
    EXPECT_TRUE(f.inTransition());
    // params() reports the target, and currentParams() the values in force.
    EXPECT_EQ(f.params(), b);
    EXPECT_EQ(f.currentParams(), a);  // nothing processed yet
    std::vector<float> x = noise(2000, 3);
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> size(1, 97);
    int k = 0;
    // Random blocks of 1..97 samples until k reaches at least 1500, past the glide's end at kL =
    // 1024.
    while (k < 1500) {
        const int n = size(gen);
        float* ch[1] = {x.data() + k};
        f.process(n, ch);
        k += n;
        // t is k/kL while gliding and 1 after; for example, k = 512 gives t = 0.5, halfway from a
        // to b in every entry.
        const double t = std::min(k, kL) / static_cast<double>(kL);
        dsp::Params want;
        // All four entries interpolate, sample rate and order included; here those two are equal
        // in a and b.
        for (int i = 0; i < 4; ++i) want[i] = a[i] + (b[i] - a[i]) * t;
        const dsp::Params got = f.currentParams();
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "k " << k << " param " << i;
        EXPECT_EQ(f.inTransition(), k < kL);
        // transitionElapsed counts the samples processed since the glide began and reads 0 once it
        // is over.
        EXPECT_EQ(f.transitionElapsed(), k < kL ? k : 0);
        // Centre and bandwidth glide linearly, so the edges of the band in force follow as centre
        // ∓ bandwidth/2.
        const double lo = want[2] - want[3] / 2, hi = want[2] + want[3] / 2;
        for (double fr : {lo, hi, 0.5 * (lo + hi), 100.0, 8000.0})
            EXPECT_NEAR(static_cast<double>(ref::toDb(std::abs(ref::response(f.coefficients().section, 4, fr, kFs)))),
                        static_cast<double>(ref::toDb(ref::analyticMagnitude(fr, kFs, lo, hi))), 1e-6)
                << "k " << k << " f " << fr;
    }
    EXPECT_EQ(f.currentParams(), b);  // exactly the target once the glide ended
}

TEST(SmoothedBandPass, GlideOutputMatchesTheReferenceRedesigningEverySample) {
    for (int channels : {1, 2}) {
        dsp::SmoothedBandPass<1> mono(kL);
        dsp::SmoothedBandPass<2> stereo(kL);
        ref::RefSmoothedBandPass r(kL);
        // b is the band 80..5500 Hz and c is 700..1100 Hz.
        const dsp::Params a{kFs, 4, 1600, 1300}, b = edges(80, 5500), c = edges(700, 1100);
        // Sets the same parameters on the filter under test and on the reference, so both see each
        // change at the same sample.
        auto set = [&](const dsp::Params& p) {
            EXPECT_TRUE(channels == 1 ? mono.setParams(p) : stereo.setParams(p));
            r.set(p);
        };
        set(a);
        std::vector<float> x0 = noise(6000, 5), x1 = noise(6000, 6);
        std::vector<float> y0 = x0, y1 = x1;
        std::mt19937 gen(3);
        std::uniform_int_distribution<int> size(1, 480);
        int i = 0;
        bool setB = false, setC = false, setA = false;
        // Parameters change only at block boundaries: the first boundary at or after samples 200,
        // 900 and 3500.
        while (i < 6000) {
            if (!setB && i >= 200) {
                set(b);
                setB = true;
            }
            if (!setC && i >= 900) {
                set(c);
                setC = true;
            }  // during the first glide
            if (!setA && i >= 3500) {
                set(a);
                setA = true;
            }  // after the second ended
            const int n = std::min(size(gen), 6000 - i);
            float* ch[2] = {y0.data() + i, y1.data() + i};
            if (channels == 1) {
                mono.process(n, ch);
            } else {
                stereo.process(n, ch);
            }
            float* rc[2] = {x0.data() + i, x1.data() + i};
            // The reference works in place on x0 and x1, while the kit works on the copies y0 and
            // y1.
            r.process(rc, channels, n);
            i += n;
        }
        for (int k = 0; k < 6000; ++k) {
            // For mono, only channel 0 is compared; y1 is not checked.
            ASSERT_NEAR(y0[k], x0[k], 2e-6) << "channels " << channels << " sample " << k;
            if (channels == 2) {
                ASSERT_NEAR(y1[k], x1[k], 2e-6) << "sample " << k;
            }
        }
    }
}

// Every sample, steady or gliding, mono or stereo, whatever the block sizes: exactly one sample of
// plain direct form II per section with the design of the parameters in force for that sample.
TEST(SmoothedBandPass, EverySampleIsPlainDirectFormIIWithTheDesignInForce) {
    struct Plain {
        // Per channel and per section: w1 and w2 hold the previous two intermediate values w.
        dsp::SectionState st[2][dsp::kMaxOrder];
        float tick(const dsp::Coefficients& c, int ch, float in) {
            double x = in;
            for (int s = 0; s < c.sections; ++s) {
                dsp::SectionState& z = st[ch][s];
                // w = x - a2·w2 - a1·w1, subtracted in this order; another order can round
                // differently, and the test compares bits.
                const double w = (x - c.section[s].a2 * z.w2) - c.section[s].a1 * z.w1;
                // The numerator is b0·(1 - z^-2): the output uses the old w2, before the shift
                // below.
                x = c.section[s].b0 * (w - z.w2);
                z.w2 = z.w1;
                z.w1 = w;
            }
            return static_cast<float>(x);
        }
    };
    // The AVX and FMA settings are saved here and put back at the end, so later tests run with
    // them unchanged.
    const bool avx = dsp::detail::avxDesigns();
    // The fused steady filter is not plain direct form II bit for bit (see the next test).
    const bool fused = dsp::detail::fmaFilter();
    dsp::detail::setFmaFilter(false);
    for (int variant = 0; variant < 4; ++variant) {
        // Variants 0 and 1 are mono and stereo with AVX designs, and 2 and 3 the same without;
        // when setAvxDesigns returns false, that variant is skipped.
        const int channels = 1 + variant % 2;
        // The glide's designs with AVX where the processor has it, and without.
        if (!dsp::detail::setAvxDesigns(variant < 2)) continue;
        for (unsigned seed : {1u, 2u, 3u}) {
            dsp::SmoothedBandPass<1> mono(kL);
            dsp::SmoothedBandPass<2> stereo(kL);
            // b differs per seed: 80..5500, 160..2750 and 240..1833 Hz.
            const dsp::Params a = edges(950, 2250), b = edges(80 * seed, 5500 / seed);
            mono.setParams(a);
            stereo.setParams(a);
            Plain plain;
            dsp::Params start = a, target = a;
            int elapsed = kL;  // glide position of the last sample (kL: none runs)
            const int total = 6000;
            std::vector<float> x0 = noise(total, seed), x1 = noise(total, seed + 10);
            std::vector<float> y0 = x0, y1 = x1;
            std::mt19937 gen(seed);
            std::uniform_int_distribution<int> big(1, 700), small(1, 12);
            bool glided = false;
            for (int i = 0; i < total;) {
                if (!glided && i >= 500) {
                    mono.setParams(b);
                    stereo.setParams(b);
                    start = a;
                    target = b;
                    elapsed = 0;
                    glided = true;
                }
                // One random bit picks a long block (1..700) or a very short one (1..12), so
                // boundaries fall at many points of the glide.
                const int n = std::min((gen() & 1) ? big(gen) : small(gen), total - i);
                float* ch[2] = {y0.data() + i, y1.data() + i};
                // Preset to -1, so a filter that never writes the sums fails the comparison.
                float sums[2] = {-1, -1};
                if (channels == 1) {
                    mono.process(n, ch, sums);
                } else {
                    stereo.process(n, ch, sums);
                }
                float plainSums[2] = {0, 0};
                for (int k = i; k < i + n; ++k) {
                    dsp::Params p = target;
                    // Model of the glide: the first sample after setParams has elapsed = 1, hence
                    // t = 1/kL; the sample where elapsed reaches kL, and every sample after it,
                    // uses the target exactly.
                    if (elapsed < kL) {
                        ++elapsed;
                        if (elapsed < kL)
                            for (int j = 0; j < 4; ++j)
                                p[j] = start[j] + (target[j] - start[j]) * (static_cast<double>(elapsed) / kL);
                    }
                    dsp::Coefficients c;
                    // A fresh design for every sample from the parameters then in force, run
                    // through the plain recurrence.
                    ASSERT_TRUE(dsp::designBandPass(p, c));
                    x0[k] = plain.tick(c, 0, x0[k]);
                    plainSums[0] += x0[k] * x0[k];
                    if (channels == 2) {
                        x1[k] = plain.tick(c, 1, x1[k]);
                        plainSums[1] += x1[k] * x1[k];
                    }
                }
                // The sums of squares of the outputs, in index order, in single precision.
                for (int ch2 = 0; ch2 < channels; ++ch2) ASSERT_EQ(sums[ch2], plainSums[ch2]) << "sample " << i;
                for (int k = i; k < i + n; ++k) {
                    ASSERT_EQ(y0[k], x0[k]) << "variant " << variant << " seed " << seed << " sample " << k;
                    if (channels == 2) {
                        ASSERT_EQ(y1[k], x1[k]) << "seed " << seed << " sample " << k;
                    }
                }
                i += n;
            }
            for (int ch = 0; ch < channels; ++ch)
                for (int s = 0; s < 4; ++s) {
                    // At the end, the kit's section states must equal the model's bit for bit in
                    // every channel used.
                    const auto& st = channels == 1 ? mono.state(0)[s] : stereo.state(ch)[s];
                    EXPECT_EQ(st.w1, plain.st[ch][s].w1);
                    EXPECT_EQ(st.w2, plain.st[ch][s].w2);
                }
        }
    }
    dsp::detail::setAvxDesigns(avx);
    dsp::detail::setFmaFilter(fused);
}

// The fused steady filter (AVX2 and FMA) against the long-double reference with the same
// coefficients, for a narrow low band (poles closest to the unit circle, where rounding in the
// recurrence grows most) and wide ones, at full scale: within 1e-7 of full scale (1/300 of a
// step of 16-bit output; both forms stay within 3e-8 here, the rounding of the float output), its
// sums of squares those of its own outputs in index order, and whatever the block sizes the same
// bits.
TEST(SmoothedBandPass, FusedSteadyFilterStaysWithinTheReference) {
    const bool fused = dsp::detail::fmaFilter();
    // setFmaFilter returns false where the processor lacks AVX2 or FMA, and the test is then
    // skipped.
    if (!dsp::detail::setFmaFilter(true)) GTEST_SKIP() << "no AVX2 and FMA on this processor";
    for (const auto& band :
         {std::make_pair(60.0, 160.0), std::make_pair(300.0, 3000.0), std::make_pair(100.0, 5000.0)}) {
        const dsp::Params p = edges(band.first, band.second);
        ref::RefBandPass r;
        // The reference gets the same centre and bandwidth and designs its sections in long
        // double.
        r.setSections(ref::design(kFs, 4, p[dsp::kCentre], p[dsp::kBandwidth]));
        // f runs in random blocks and is checked against the reference; g filters the same input
        // in other block sizes and must end bit-identical to f.
        dsp::SmoothedBandPass<1> f, g;
        ASSERT_TRUE(f.setParams(p));
        ASSERT_TRUE(g.setParams(p));
        const int total = 20000;
        const std::vector<float> x = noise(total, 5, 1.0f);
        std::vector<float> y = x, z = x;
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> size(1, 700);
        double worst = 0.0;
        for (int i = 0; i < total;) {
            const int n = std::min(size(gen), total - i);
            float* ch[1] = {y.data() + i};
            float sums[1] = {-1};
            f.process(n, ch, sums);
            float own = 0.0f;
            for (int k = i; k < i + n; ++k) {
                own += y[k] * y[k];
                // The largest deviation, over all samples, from the reference fed the unfiltered
                // input.
                worst = std::max(worst, std::fabs(static_cast<double>(y[k]) - static_cast<double>(r.tick(x[k], 0))));
            }
            ASSERT_EQ(sums[0], own) << "block at " << i;
            i += n;
        }
        EXPECT_LT(worst, 1e-7) << band.first << ".." << band.second << " Hz";
        // Seed 480 draws a different sequence of block sizes from the loop above.
        runBlocks(g, z, 480);
        EXPECT_EQ(y, z) << band.first << ".." << band.second << " Hz";
    }
    dsp::detail::setFmaFilter(fused);
}

// An output mix handed to the filter gives what filtering and then mixing gives, sample for sample,
// with the sums of the mixed samples; in the fused filter, in plain direct form II, during a glide
// and steady, in blocks of any size, and where the mix takes samples to the floor of -1 (large
// negative gains) or beyond any bound (an infinite gain).
TEST(SmoothedBandPass, AnOutputMixEqualsFilteringThenMixing) {
    const bool fused = dsp::detail::fmaFilter();
    // Runs the fused and then the plain filter; the fused pass is skipped where the processor
    // cannot run it.
    for (bool useFma : {true, false}) {
        if (!dsp::detail::setFmaFilter(useFma)) continue;
        const int total = 6000;
        std::vector<double> gain(total);
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> g(-1.0, 1.0);
        // Every 997th sample, from index 5, gets gain -1e6, and every 1999th, from index 7, an
        // infinite gain; the rest are uniform in [-1, 1].
        for (int i = 0; i < total; ++i) gain[i] = i % 997 == 5 ? -1e6 : (i % 1999 == 7 ? INFINITY : g(gen));
        const std::vector<float> x = noise(total, 11, 1.0f);
        std::vector<float> y = x, z = x;
        dsp::SmoothedBandPass<1> mixed, plain;
        for (auto* f : {&mixed, &plain}) {
            f->setParams(edges(950, 2250));
            f->setParams(edges(300, 3000));  // a glide over the first 1024 samples, then steady
        }
        std::uniform_int_distribution<int> size(1, 700);
        for (int i = 0; i < total;) {
            const int n = std::min(size(gen), total - i);
            // The gain pointer moves with the block, so gain[k] belongs to sample k in both runs.
            const dsp::OutputMix mix{gain.data() + i, 0.7, 0.3};
            float* a[1] = {y.data() + i};
            float* b[1] = {z.data() + i};
            float sums[1] = {-1}, expected = 0.0f;
            mixed.process(n, a, sums, &mix);
            plain.process(n, b);
            // Expected path: filter without a mix, then applyOutputMix per sample with the same
            // arguments, summing the squares of the mixed samples in float, in index order.
            for (int k = i; k < i + n; ++k) {
                z[k] = dsp::applyOutputMix(z[k], gain[k], 0.7, 0.3);
                expected += z[k] * z[k];
            }
            for (int k = i; k < i + n; ++k) ASSERT_EQ(y[k], z[k]) << (useFma ? "fused" : "plain") << ", sample " << k;
            EXPECT_EQ(sums[0], expected) << "block at " << i;
            i += n;
        }
        int floored = 0;
        // At least one output must land exactly on -1, proving that the floor case was reached.
        for (float v : y) floored += v == -1.0f;
        EXPECT_GT(floored, 0);
    }
    dsp::detail::setFmaFilter(fused);
}

TEST(SmoothedBandPass, ApplicationDuringAGlideStartsFromTheValuesReached) {
    const dsp::Params a = edges(950, 2250), b = edges(300, 3000), c = edges(500, 1500);
    dsp::SmoothedBandPass<1> f(kL);
    f.setParams(a);
    f.setParams(b);
    // Zero input: only the parameter trajectory matters here.
    std::vector<float> x(2000, 0.f);
    float* ch[1] = {x.data()};
    f.process(300, ch);
    dsp::Params reached;
    // 300 of 1024 samples puts the parameters about 0.293 of the way from a to b.
    for (int i = 0; i < 4; ++i) reached[i] = a[i] + (b[i] - a[i]) * 300.0 / kL;
    // A new target during a glide restarts it, with elapsed 0 and remaining kL, starting from the
    // values reached rather than from a or b.
    f.setParams(c);
    EXPECT_EQ(f.transitionElapsed(), 0);
    EXPECT_EQ(f.transitionRemaining(), kL);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f.currentParams()[i], reached[i], 1e-9);
    f.process(512, ch);
    // 512 more samples is t = 0.5 of the new glide.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f.currentParams()[i], reached[i] + (c[i] - reached[i]) * 0.5, 1e-9);
    f.process(512, ch);
    // 512 + 512 = 1024 = kL, so the glide ends exactly on c.
    EXPECT_FALSE(f.inTransition());
    EXPECT_EQ(f.currentParams(), c);
}

TEST(SmoothedBandPass, TransitionAdvancesOnlyWhileSamplesAreProcessed) {
    dsp::SmoothedBandPass<2> f(kL);
    f.setParams(edges(950, 2250));
    f.setParams(edges(300, 3000));
    float* none[2] = {nullptr, nullptr};
    // Zero and negative counts, even with null channel pointers, process nothing and leave the
    // glide where it is.
    f.process(0, none);
    f.process(-5, none);
    std::vector<float> l(10), r(10);
    float* ch[2] = {l.data(), r.data()};
    f.process(0, ch);
    EXPECT_EQ(f.transitionElapsed(), 0);
    EXPECT_EQ(f.currentParams(), edges(950, 2250));
    f.process(10, ch);
    EXPECT_EQ(f.transitionElapsed(), 10);
}

TEST(SmoothedBandPass, BlockSizesDoNotChangeTheResult) {
    dsp::SmoothedBandPass<1> one, many;
    for (auto* f : {&one, &many}) {
        f->setParams(edges(950, 2250));
        f->setParams(edges(100, 5000));
    }
    std::vector<float> x = noise(4000, 9), y = x;
    float* ch[1] = {x.data()};
    // One 4000-sample block against random blocks of 1..480; the outputs must match bit for bit,
    // through the glide and after it.
    one.process(4000, ch);
    runBlocks(many, y, 21);
    EXPECT_EQ(x, y);
}

TEST(SmoothedBandPass, UnrealisableParametersAreIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    dsp::SmoothedBandPass<1> f(kL);
    ASSERT_TRUE(f.setParams(edges(950, 2250)));
    ASSERT_TRUE(f.setParams(edges(300, 3000)));
    std::vector<float> x(100, 0.f);
    float* ch[1] = {x.data()};
    f.process(100, ch);
    // Snapshot taken 100 samples into the glide.
    const dsp::Params before = f.currentParams();
    EXPECT_FALSE(f.setParams({kFs, 4, nan, 1300}));
    EXPECT_FALSE(f.setParam(dsp::kBandwidth, -1));
    // Centre 30000 puts the upper edge above 24000 (fs/2) for any positive bandwidth; index 7 lies
    // past the four parameters.
    EXPECT_FALSE(f.setParam(dsp::kCentre, 30000));
    EXPECT_FALSE(f.setParam(7, 1));
    EXPECT_EQ(f.params(), edges(300, 3000));
    EXPECT_EQ(f.currentParams(), before);
    // Rejected calls neither change the target nor restart or advance the glide.
    EXPECT_EQ(f.transitionElapsed(), 100);
}

TEST(SmoothedBandPass, SetParamChangesOneEntry) {
    dsp::SmoothedBandPass<1> f(kL);
    f.setParams({kFs, 4, 1600, 1300});
    // The first setParams applied at once, so this call starts a glide from centre 1600 and width
    // 1300.
    ASSERT_TRUE(f.setParam(dsp::kCentre, 2000));
    EXPECT_EQ(f.params(), (dsp::Params{kFs, 4, 2000, 1300}));
    ASSERT_TRUE(f.setParam(dsp::kBandwidth, 500));
    EXPECT_EQ(f.params(), (dsp::Params{kFs, 4, 2000, 500}));
    EXPECT_EQ(f.currentParams(), (dsp::Params{kFs, 4, 1600, 1300}));  // the two applications act as one
    // The second change, before any processing, leaves elapsed at 0 and kL samples still to go.
    EXPECT_EQ(f.transitionRemaining(), kL);
}

TEST(SmoothedBandPass, ZeroTransitionLengthAppliesAtOnce) {
    // With a transition length of 0, every change applies at once.
    dsp::SmoothedBandPass<1> f(0);
    f.setParams(edges(950, 2250));
    f.setParams(edges(300, 3000));
    EXPECT_FALSE(f.inTransition());
    EXPECT_EQ(f.currentParams(), edges(300, 3000));
}

TEST(SmoothedBandPass, ReapplyingTheValuesInForceStartsNoGlide) {
    dsp::SmoothedBandPass<1> f(kL);
    f.setParams(edges(950, 2250));
    // Returns true, since the values are realisable; they only equal those already in force.
    EXPECT_TRUE(f.setParams(edges(950, 2250)));
    EXPECT_FALSE(f.inTransition());
}

TEST(SmoothedBandPass, NonFiniteInputDoesNotPoisonLaterBlocks) {
    dsp::SmoothedBandPass<2> f(kL);
    f.setParams(edges(300, 3000));
    std::vector<float> l = noise(480, 1), r = noise(480, 2);
    l[10] = std::numeric_limits<float>::infinity();
    // An infinity on the left channel and a NaN on the right, both in the first block.
    r[20] = std::numeric_limits<float>::quiet_NaN();
    float* ch[2] = {l.data(), r.data()};
    f.process(480, ch);
    const std::vector<float> l2 = noise(480, 3), r2 = noise(480, 4);
    std::copy(l2.begin(), l2.end(), l.begin());  // the same buffers: ch still points at them
    std::copy(r2.begin(), r2.end(), r.begin());
    f.process(480, ch);
    // Every sample of the next block must be finite, whatever the first block left in the state.
    for (int i = 0; i < 480; ++i) {
        EXPECT_TRUE(std::isfinite(l[i]));
        EXPECT_TRUE(std::isfinite(r[i]));
    }
}

TEST(SmoothedBandPass, RestoresTheCallersFloatingPointModes) {
    // MXCSR's low six bits are the sticky exception flags, which arithmetic may set, so only the
    // other bits (rounding, masks, flush-to-zero, denormals-are-zero) are compared.
    const unsigned before = _mm_getcsr();
    dsp::SmoothedBandPass<1> f;
    f.setParams(edges(300, 3000));
    std::vector<float> x = noise(480, 1);
    float* ch[1] = {x.data()};
    f.process(480, ch);
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, before & ~0x3Fu);
    {
        dsp::ScopedFlushDenormals flush;
        // 0x8040 covers the flush-to-zero and denormals-are-zero bits; the guard sets both, and
        // after its scope the earlier bits are back.
        EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
    }
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, before & ~0x3Fu);
}

TEST(SmoothedBandPass, StateNeverTurnsDenormalInSilence) {
    dsp::SmoothedBandPass<1> f;
    f.setParams(edges(60, 1000));
    std::vector<float> x(480, 0.f);
    // A unit impulse at the first sample, then silence.
    x[0] = 1.f;
    float* ch[1] = {x.data()};
    f.process(480, ch);
    x[0] = 0.f;
    for (int block = 0; block < 2000; ++block) f.process(480, ch);  // 20 s of silence
    for (const auto& s : f.state(0)) {
        // Each state value must be exactly zero or a normal double, at least DBL_MIN in magnitude;
        // a denormal fails this.
        EXPECT_TRUE(s.w1 == 0.0 || std::fabs(s.w1) >= DBL_MIN);
        EXPECT_TRUE(s.w2 == 0.0 || std::fabs(s.w2) >= DBL_MIN);
    }
}

}  // namespace
