// The volume processors.
#include "radio/dsp_volume.h"

#include <gtest/gtest.h>

#include <QtCore/QMetaProperty>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Spy {
    std::vector<float> current, desired;
    explicit Spy(DspVolume& v) {
        QObject::connect(&v, &DspVolume::gainCurrentChanged, [this](float g) { current.push_back(g); });
        QObject::connect(&v, &DspVolume::gainDesiredChanged, [this](float g) { desired.push_back(g); });
    }
};

// Looks up each property by name through Qt's meta-object and checks its type name and read/write
// access, and the exact notify signature when one is listed. Then setProperty and property
// round-trip values. The AGMU subclass inherits gainCurrent and reports a 48000 sample rate.
TEST(DspVolume, MetaObjectHasThePropertiesAndSignals) {
    DspVolume v;
    const QMetaObject* mo = v.metaObject();
    const struct {
        const char* name;
        const char* type;
        const char* notify;
    } props[] = {{"gainCurrent", "float", "gainCurrentChanged(float)"},
                 {"gainDesired", "float", "gainDesiredChanged(float)"},
                 {"processing", "bool", nullptr},
                 {"muted", "bool", nullptr}};
    for (const auto& p : props) {
        const int i = mo->indexOfProperty(p.name);
        ASSERT_GE(i, 0) << p.name;
        const QMetaProperty mp = mo->property(i);
        EXPECT_STREQ(mp.typeName(), p.type);
        EXPECT_TRUE(mp.isReadable());
        EXPECT_TRUE(mp.isWritable());
        if (p.notify != nullptr) {
            EXPECT_TRUE(mp.hasNotifySignal());
            EXPECT_EQ(QByteArray(mp.notifySignal().methodSignature()), QByteArray(p.notify));
        }
    }
    EXPECT_TRUE(v.setProperty("muted", true));
    EXPECT_TRUE(v.muted());
    EXPECT_TRUE(v.setProperty("processing", true));
    EXPECT_TRUE(v.processing());
    EXPECT_TRUE(v.setProperty("gainDesired", 3.5f));
    EXPECT_EQ(v.property("gainDesired").toFloat(), 3.5f);
    DspVolumeAGMU agmu;
    EXPECT_GE(agmu.metaObject()->indexOfProperty("gainCurrent"), 0);
    EXPECT_EQ(agmu.sampleRate(), 48000);
}

// A setter emits only when the value changes. NaN never compares equal, even to itself, so both
// NaN sets and the later 1.0 each emit, which gives three entries.
TEST(DspVolume, StartsAtZeroAndSignalsOnlyChanges) {
    DspVolume v;
    EXPECT_EQ(v.gainCurrent(), 0.0f);
    EXPECT_EQ(v.gainDesired(), 0.0f);
    EXPECT_FALSE(v.processing());
    EXPECT_FALSE(v.muted());
    Spy spy(v);
    v.setGainCurrent(0.0f);
    v.setGainDesired(0.0f);
    EXPECT_TRUE(spy.current.empty());
    EXPECT_TRUE(spy.desired.empty());
    v.setGainDesired(-6.0f);
    v.setGainDesired(-6.0f);
    EXPECT_EQ(spy.desired, std::vector<float>{-6.0f});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    v.setGainCurrent(nan);
    v.setGainCurrent(nan);  // NaN on either side counts as different
    v.setGainCurrent(1.0f);
    EXPECT_EQ(spy.current.size(), 3u);
    EXPECT_EQ(v.gainCurrent(), 1.0f);
}

// The rate is 400 dB/s at 48000 values/s, so 480 values give 400/48000*480 = 4 dB.
TEST(DspVolume, GlidesAt400DbPerSecondCountedInValues) {
    DspVolume v;
    v.setGainDesired(-10.0f);
    const float step = 400.0f / 48000.0f * 480.0f;  // 4 dB per 480 values
    EXPECT_FLOAT_EQ(v.nextGain(480), -step);
    std::vector<short> block(480, 1000);
    // The glide counts values, not frames: 240 stereo frames times 2 channels gives 480 values,
    // the same step as 480 mono frames.
    v.process(block.data(), 240, 2);  // stereo: 480 values
    EXPECT_FLOAT_EQ(v.gainCurrent(), -step);
    v.process(block.data(), 480, 1);
    EXPECT_FLOAT_EQ(v.gainCurrent(), -2 * step);
    v.process(block.data(), 480, 1);
    // From -8 a full step would reach -12, past the target, so the gain stops at -10.
    EXPECT_EQ(v.gainCurrent(), -10.0f);  // within one step: the target itself
    EXPECT_EQ(v.nextGain(480), -10.0f);
}

TEST(DspVolume, MutedSinksToMinus200AndSilence) {
    DspVolume v;
    v.setMuted(true);
    std::vector<short> block(480, 12345);
    // Sixty blocks of 4 dB each give 240 dB, enough to pass -200 from 0, so the glide must have
    // stopped at -200.
    for (int i = 0; i < 60; ++i) v.process(block.data(), 480, 1);
    EXPECT_EQ(v.gainCurrent(), -200.0f);
    block.assign(480, 12345);
    // At -200 dB the factor is 1e-10, so 12345 truncates to 0.
    v.process(block.data(), 480, 1);
    EXPECT_EQ(block, std::vector<short>(480, 0));
    v.setGainCurrent(-250.0f);
    // Below the muted floor the gain moves up toward -200 by one normal step.
    EXPECT_EQ(v.nextGain(480), -250.0f + 400.0f / 48000.0f * 480.0f);
}

TEST(DspVolume, AppliesTheGainWithTruncationAndSaturation) {
    DspVolume v;
    v.setGainCurrent(6.0f);
    v.setGainDesired(6.0f);
    std::vector<short> block{1000, -1000, 20000, -20000, 32767, -32768, 0, 3};
    v.process(block.data(), 8, 1);
    // Here e^(ln10*6/20) = 10^0.3, about 1.995. So 1000 becomes 1995 and 3 truncates from 5.98 to
    // 5.
    const float factor = std::exp(2.302585092994046f * 6.0f / 20.0f);
    EXPECT_EQ(block[0], static_cast<short>(static_cast<int>(1000 * factor)));
    EXPECT_EQ(block[1], static_cast<short>(static_cast<int>(-1000 * factor)));
    // 20000 times 1.995 is about 39905, which clamps to 32767. The negative side clamps to -32768.
    EXPECT_EQ(block[2], 32767);
    EXPECT_EQ(block[3], -32768);
    EXPECT_EQ(block[4], 32767);
    EXPECT_EQ(block[5], -32768);
    EXPECT_EQ(block[6], 0);
    EXPECT_EQ(block[7], static_cast<short>(static_cast<int>(3 * factor)));
}

// The peak is the largest absolute sample seen so far. The target is 20*log10(32768/peak) - 2,
// capped at 12 dB.
TEST(DspVolumeAGMU, TargetsTheLoudestSampleTwoDbBelowFullScaleCappedAt12) {
    DspVolumeAGMU v;
    Spy spy(v);
    std::vector<short> zeros(480, 0);
    v.process(zeros.data(), 480, 1);
    EXPECT_EQ(v.peak(), 0);
    EXPECT_EQ(v.gainDesired(), 0.0f);  // a block of zeros leaves peak and target
    std::vector<short> one{1, -1, 0};
    v.process(one.data(), 3, 1);
    EXPECT_EQ(v.peak(), 1);
    // For a peak of 1 the formula gives about 90.3 - 2 = 88.3 dB, which is above the cap.
    EXPECT_EQ(v.gainDesired(), 12.0f);  // capped
    std::vector<short> loud{100, -32767, 5};
    v.process(loud.data(), 3, 1);
    EXPECT_EQ(v.peak(), 32767);
    EXPECT_FLOAT_EQ(v.gainDesired(), 20.0f * std::log10(32768.0f / 32767.0f) - 2.0f);
    std::vector<short> minimum{-32768};
    v.process(minimum.data(), 1, 1);
    EXPECT_EQ(v.peak(), 32767);  // -32768 counts as 32767
    std::vector<short> quieter{1000};
    v.process(quieter.data(), 1, 1);
    EXPECT_EQ(v.peak(), 32767);  // never decreases
    // Only the block with peak 1 and the block with peak 32767 changed the target. The zero block
    // and the blocks that did not raise the peak emit nothing.
    EXPECT_EQ(spy.desired.size(), 2u);
}

TEST(DspVolumeAGMU, RisesAt90AndFallsAt120DbPerSecondIgnoringMute) {
    DspVolumeAGMU v;
    v.setMuted(true);
    v.setGainDesired(12.0f);
    // Mute has no effect here. Rising from 0 toward 12 moves 90/48000*480 = 0.9 dB.
    EXPECT_FLOAT_EQ(v.nextGain(480), 90.0f / 48000.0f * 480.0f);
    v.setGainCurrent(12.0f);
    v.setGainDesired(-2.0f);
    // Falling from 12 toward -2 moves 1.2 dB, which gives 10.8.
    EXPECT_FLOAT_EQ(v.nextGain(480), 12.0f - 120.0f / 48000.0f * 480.0f);
    v.setGainCurrent(-1.0f);
    // From -1 a full 1.2 dB fall would pass -2, so the gain lands on the target.
    EXPECT_EQ(v.nextGain(480), -2.0f);
    v.setGainCurrent(-2.0f);
    EXPECT_EQ(v.nextGain(480), -2.0f);
    // Stereo blocks count both channels.
    DspVolumeAGMU s;
    std::vector<short> quiet(960, 300);
    s.process(quiet.data(), 480, 2);
    // A peak of 300 gives about 38.8 dB, capped at 12. Rising over 960 values gives 1.8 dB.
    EXPECT_FLOAT_EQ(s.gainCurrent(), 90.0f / 48000.0f * 960.0f);
}

TEST(DspVolumeAGMU, BoostedSamplesSaturate) {
    DspVolumeAGMU v;
    v.setGainCurrent(12.0f);
    v.setGainDesired(12.0f);
    std::vector<short> x{30000, -30000, 100};
    // The target becomes about 0.77 - 2 = -1.23 dB. Over 3 values the gain falls only 0.0075 dB,
    // so it stays near 12 dB (about 3.98x). That clamps both ±30000 values and raises 100.
    v.process(x.data(), 3, 1);  // the peak 30000 lowers the target; the gain falls 120 dB/s
    EXPECT_EQ(x[0], 32767);
    EXPECT_EQ(x[1], -32768);
    EXPECT_GT(x[2], 100);
}

}  // namespace
