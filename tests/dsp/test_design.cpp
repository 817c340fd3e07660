// The design as a pure function, checked against the closed-form magnitude of the digital
// Butterworth band-pass and against stability properties; never against itself.
#include "dsp/butterworth_bandpass.h"
#include "tests/dsp/reference_bandpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using ref::LD;

// Sample rate of most cases; its Nyquist frequency, 24000 Hz, is the bound the upper edges must
// stay below.
constexpr double kFs = 48000.0;

// A pass band given by its lower and upper edges in hertz; paramsForEdges turns it into centre and
// bandwidth.
struct Band {
    double lo, hi;
};

// Lower edges across 60..999 Hz, upper edges across 1000..6000 Hz (the dialog's ranges), plus
// narrow, wide and other-rate cases.
std::vector<Band> bands() {
    std::vector<Band> b;
    // Every lower edge pairs with every upper edge, 7 × 6 = 42 bands, each with lo below hi.
    for (double lo : {60.0, 100.0, 250.0, 500.0, 750.0, 950.0, 999.0})
        for (double hi : {1000.0, 1300.0, 2250.0, 3000.0, 4500.0, 6000.0}) b.push_back({lo, hi});
    return b;
}

// Frequencies from 5 Hz to just below Nyquist, log-spaced, plus points near the edges.
std::vector<double> frequencies(double fs, const Band& band) {
    std::vector<double> f;
    // 301 points with a constant ratio between neighbours: i = 0 gives 5 Hz and i = 300 gives fs/2
    // - 1, which is 23999 Hz at 48 kHz.
    for (int i = 0; i <= 300; ++i) f.push_back(5.0 * std::pow((fs / 2 - 1) / 5.0, i / 300.0));
    // Six offsets on each side of both edges, where the slope is steepest and a small error in an
    // edge frequency shows most.
    for (double d : {-5.0, -1.0, -0.1, 0.1, 1.0, 5.0}) {
        f.push_back(band.lo + d);
        f.push_back(band.hi + d);
    }
    return f;
}

LD kitMagnitude(const dsp::Coefficients& c, double f, double fs) {
    // Evaluates the designed cascade on the unit circle with the reference's long-double
    // evaluator, so the coefficients are checked without running the kit's own filter code.
    return std::abs(ref::response(c.section, c.sections, f, fs));
}

// Compares the kit's response to the analytic one: 1e-7 dB while the response is above -200 dB,
// and within 1e-13 absolute below that (where both are numerically zero).
void expectMatchesAnalytic(const dsp::Coefficients& c, double fs, const Band& band, int order) {
    for (double f : frequencies(fs, band)) {
        const LD want = ref::analyticMagnitude(f, fs, band.lo, band.hi, order);
        const LD got = kitMagnitude(c, f, fs);
        // 1e-10 in magnitude is -200 dB; above it the comparison is in decibels, so stop-band
        // points far down are held to the same relative accuracy as the pass band.
        if (want > 1e-10L) {
            EXPECT_NEAR(static_cast<double>(ref::toDb(got)), static_cast<double>(ref::toDb(want)), 1e-7)
                << "band " << band.lo << ".." << band.hi << " order " << order << " f " << f;
        } else {
            EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), 1e-13)
                << "band " << band.lo << ".." << band.hi << " f " << f;
        }
    }
}

dsp::Coefficients designEdges(double fs, int order, double lo, double hi) {
    dsp::Coefficients c;
    // The design goes through paramsForEdges, the conversion callers use, so the edge-to-centre
    // step is exercised as well.
    EXPECT_TRUE(dsp::designBandPass(dsp::paramsForEdges(fs, order, lo, hi), c)) << lo << ".." << hi << " at " << fs;
    return c;
}

TEST(TanFirstQuadrant, AgreesWithLibmToAFewUlp) {
    double worst = 0;
    for (int i = 1; i < 200000; ++i) {
        // i runs from 1 to 199999, so x covers (0, π/2) without its ends, where tan is 0 or
        // unbounded.
        const double x = (static_cast<double>(ref::kPi) / 2) * i / 200000.0;
        const LD want = std::tan(static_cast<LD>(x));
        const double got = dsp::detail::tanFirstQuadrant(x);
        // Relative error against long-double tan; 1e-15 is about 4.5 double epsilons.
        worst = std::max(worst, static_cast<double>(std::fabs((got - want) / want)));
    }
    EXPECT_LT(worst, 1e-15);
}

TEST(Design, MagnitudeMatchesAnalyticForManyBands) {
    for (const Band& b : bands()) {
        const dsp::Coefficients c = designEdges(kFs, 4, b.lo, b.hi);
        // The design yields one second-order section per unit of order, so order 4 gives 4
        // sections.
        ASSERT_EQ(c.sections, 4);
        expectMatchesAnalytic(c, kFs, b, 4);
    }
}

TEST(Design, MagnitudeMatchesAnalyticAtOtherRatesAndBands) {
    // Other sample rates and extreme bands: 300..3400 Hz at 8 kHz, 20..20000 Hz at 44.1 kHz, a
    // band 1 Hz wide, one ending 10 Hz below Nyquist, and one from 1 Hz to 1 Hz below Nyquist.
    const struct {
        double fs;
        Band band;
    } cases[] = {
        {8000, {300, 3400}},     {16000, {60, 7000}}, {44100, {20, 20000}}, {48000, {1000, 1001}},
        {48000, {23000, 23990}}, {96000, {60, 6000}}, {48000, {1, 23999}},
    };
    for (const auto& cs : cases)
        expectMatchesAnalytic(designEdges(cs.fs, 4, cs.band.lo, cs.band.hi), cs.fs, cs.band, 4);
}

TEST(Design, LowerOrdersMatchTheirAnalyticMagnitude) {
    // Orders 1 to 3 with a wide, a medium and a 1 Hz wide band; each order must give that many
    // sections.
    for (int order = 1; order <= 3; ++order)
        for (const Band& b : {Band{60, 6000}, Band{500, 3000}, Band{999, 1000}}) {
            const dsp::Coefficients c = designEdges(kFs, order, b.lo, b.hi);
            ASSERT_EQ(c.sections, order);
            expectMatchesAnalytic(c, kFs, b, order);
        }
}

TEST(Design, OrderParameterRoundsToNearest) {
    dsp::Coefficients c;
    // Order 3.6 rounds to 4 and 2.4 to 2; centre 1600 with bandwidth 1300 is the band 950..2250.
    ASSERT_TRUE(dsp::designBandPass({kFs, 3.6, 1600, 1300}, c));
    EXPECT_EQ(c.sections, 4);
    ASSERT_TRUE(dsp::designBandPass({kFs, 2.4, 1600, 1300}, c));
    EXPECT_EQ(c.sections, 2);
}

TEST(Design, EdgesAreMinus3dbAndCentreIsUnity) {
    for (const Band& b : bands()) {
        const dsp::Coefficients c = designEdges(kFs, 4, b.lo, b.hi);
        // -3.0103 dB is 20·log10(1/√2): the Butterworth edges sit at half power.
        EXPECT_NEAR(static_cast<double>(ref::toDb(kitMagnitude(c, b.lo, kFs))), -3.0103, 1e-4);
        EXPECT_NEAR(static_cast<double>(ref::toDb(kitMagnitude(c, b.hi, kFs))), -3.0103, 1e-4);
        EXPECT_NEAR(static_cast<double>(kitMagnitude(c, b.lo, kFs)), 1 / std::sqrt(2.0), 1e-10);
        EXPECT_NEAR(static_cast<double>(kitMagnitude(c, b.hi, kFs)), 1 / std::sqrt(2.0), 1e-10);
        // The geometric centre in the warped domain.
        const double wc = std::sqrt(std::tan(M_PI * b.lo / kFs) * std::tan(M_PI * b.hi / kFs));
        // Mapping the prewarped centre back through atan gives the frequency where the pass band
        // peaks at exactly 1.
        const double fc = std::atan(wc) * kFs / M_PI;
        EXPECT_NEAR(static_cast<double>(kitMagnitude(c, fc, kFs)), 1.0, 1e-9);
        // Never louder than the input anywhere.
        for (double f : frequencies(kFs, b)) EXPECT_LE(kitMagnitude(c, f, kFs), 1.0L + 1e-12L);
    }
}

TEST(Design, TheChainsStartBandIs950To2250) {
    dsp::Coefficients c;
    ASSERT_TRUE(dsp::designBandPass({48000, 4, 1600, 1300}, c));
    // Centre 1600 and bandwidth 1300 give edges 1600 ∓ 650, that is 950 and 2250 Hz, so the design
    // must equal the analytic response of that band.
    expectMatchesAnalytic(c, kFs, {950, 2250}, 4);
}

TEST(Design, EverySectionIsStableAndTheImpulseResponseDecays) {
    std::vector<Band> all = bands();
    // Extra bands at the limits: 1..23999 spans nearly the whole range, while 0.5..1.5 and
    // 23998..23999.5 are narrow bands at DC and at Nyquist, which put poles close to the unit
    // circle.
    all.push_back({1, 23999});
    all.push_back({0.5, 1.5});
    all.push_back({23998, 23999.5});
    for (const Band& b : all) {
        const dsp::Coefficients c = designEdges(kFs, 4, b.lo, b.hi);
        for (int i = 0; i < c.sections; ++i) {
            const auto& s = c.section[i];
            // Roots of z^2 + a1 z + a2 inside the unit circle.
            const ref::CLD a1 = s.a1, a2 = s.a2;
            const ref::CLD disc = std::sqrt(a1 * a1 - 4.0L * a2);
            const ref::CLD z1 = (-a1 + disc) / 2.0L, z2 = (-a1 - disc) / 2.0L;
            EXPECT_LT(std::abs(z1), 1.0L) << b.lo << ".." << b.hi;
            EXPECT_LT(std::abs(z2), 1.0L) << b.lo << ".." << b.hi;
        }
        // Impulse response in long double: the tail is tiny after enough samples.
        // Very low or very narrow bands ring for seconds; the pole test covers them.
        if (b.lo < 50 || b.hi - b.lo < 100) continue;
        ref::RefBandPass f;
        std::vector<ref::Section> s;
        // The reference section takes the same three coefficients, b0, a1 and a2, that make up
        // each kit section.
        for (int i = 0; i < c.sections; ++i) s.push_back({c.section[i].b0, c.section[i].a1, c.section[i].a2});
        f.setSections(s);
        LD tail = 0;
        // 96000 samples is two seconds at 48 kHz; a unit impulse enters on channel 0 at n = 0, and
        // the peak of the last 1000 samples must be below 1e-9.
        for (int n = 0; n < 96000; ++n) {
            const LD y = f.tick(n == 0 ? 1.0L : 0.0L, 0);
            if (n >= 95000) tail = std::max(tail, std::fabs(y));
        }
        EXPECT_LT(tail, 1e-9L) << b.lo << ".." << b.hi;
    }
}

TEST(Design, AgreesWithTheIndependentReferenceDesignSectionBySection) {
    for (const Band& b : bands()) {
        // The reference gets the same centre and bandwidth, p[2] and p[3], that the kit derived,
        // so any difference comes from the design alone and not from the edge conversion.
        const dsp::Params p = dsp::paramsForEdges(kFs, 4, b.lo, b.hi);
        dsp::Coefficients c;
        ASSERT_TRUE(dsp::designBandPass(p, c));
        const auto r = ref::design(p[0], 4, p[2], p[3]);
        ASSERT_EQ(r.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            // b0 scales with the section gain, so its tolerance is relative, with a 1e-15 floor
            // for values near zero; a1 and a2 of a stable section satisfy |a1| < 2 and |a2| < 1,
            // so an absolute 1e-12 suffices.
            EXPECT_NEAR(c.section[i].b0, static_cast<double>(r[i].b0),
                        1e-12 * std::fabs(static_cast<double>(r[i].b0)) + 1e-15);
            EXPECT_NEAR(c.section[i].a1, static_cast<double>(r[i].a1), 1e-12);
            EXPECT_NEAR(c.section[i].a2, static_cast<double>(r[i].a2), 1e-12);
        }
    }
}

TEST(Design, RejectsWhatItCannotRealiseAndLeavesTheOutputAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Params are {sample rate, order, centre, bandwidth}, and the edges are centre ∓ bandwidth/2.
    // Centre 650 with bandwidth 1300 gives a lower edge of 0, and 600 gives -50. Centre 23500 with
    // bandwidth 1000, or 23000 with 2000, gives an upper edge of 24000 = fs/2. Orders 0.4 and 4.6
    // round to 0 and 5, which are rejected.
    const dsp::Params bad[] = {
        {nan, 4, 1600, 1300},
        {kFs, nan, 1600, 1300},
        {kFs, 4, nan, 1300},
        {kFs, 4, 1600, nan},
        {inf, 4, 1600, 1300},
        {kFs, 4, inf, 1300},
        {kFs, 4, 1600, inf},
        {kFs, 4, 1600, -inf},
        {0, 4, 1600, 1300},
        {-kFs, 4, 1600, 1300},
        {kFs, 0, 1600, 1300},
        {kFs, 5, 1600, 1300},
        {kFs, 0.4, 1600, 1300},
        {kFs, 4.6, 1600, 1300},
        {kFs, -4, 1600, 1300},
        {kFs, 4, 1600, 0},
        {kFs, 4, 1600, -100},  // bandwidth <= 0
        {kFs, 4, 650, 1300},
        {kFs, 4, 600, 1300},  // lower edge <= 0
        {kFs, 4, 23500, 1000},
        {kFs, 4, 23000, 2000},                      // upper edge >= fs/2
        dsp::paramsForEdges(kFs, 4, 1e-300, 1000),  // numerically at 0 Hz
        dsp::paramsForEdges(kFs, 4, 2000, 1000),    // inverted
        dsp::paramsForEdges(kFs, 4, 1000, 30000),   // over Nyquist
    };
    for (const dsp::Params& p : bad) {
        dsp::Coefficients c;
        // Sentinel values: a design that wrote to c before failing would change sections or the
        // first b0.
        c.sections = 7;
        c.section[0].b0 = 42;
        EXPECT_FALSE(dsp::designBandPass(p, c)) << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
        // isRealisable must agree with designBandPass on every rejected input.
        EXPECT_FALSE(dsp::isRealisable(p));
        EXPECT_EQ(c.sections, 7);
        EXPECT_EQ(c.section[0].b0, 42);
    }
}

TEST(Design, IsAPureFunction) {
    dsp::Coefficients a, b, c;
    ASSERT_TRUE(dsp::designBandPass({kFs, 4, 1600, 1300}, a));
    // A different design in between; any state carried across calls would show up in c.
    ASSERT_TRUE(dsp::designBandPass({kFs, 4, 3000, 500}, b));
    // The overload taking the four values separately must give the same bits as the Params form.
    ASSERT_TRUE(dsp::designBandPass(kFs, 4, 1600, 1300, c));
    EXPECT_EQ(a.sections, c.sections);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.section[i].b0, c.section[i].b0);
        EXPECT_EQ(a.section[i].a1, c.section[i].a1);
        EXPECT_EQ(a.section[i].a2, c.section[i].a2);
    }
}

TEST(Design, ParamsForEdgesUsesThePartsFormula) {
    const dsp::Params p = dsp::paramsForEdges(48000, 4, 300, 3000);
    EXPECT_EQ(p[dsp::kSampleRate], 48000);
    EXPECT_EQ(p[dsp::kOrder], 4);
    // Centre is (3000 - 300)/2 + 300 = 1650 and bandwidth is 3000 - 300 = 2700, both compared
    // exactly.
    EXPECT_EQ(p[dsp::kCentre], (3000.0 - 300.0) * 0.5 + 300.0);
    EXPECT_EQ(p[dsp::kBandwidth], 2700);
}

}  // namespace
