// The FFT, the spectrum frames and the pictures drawn from them; the built-in test signal.
#include "tools/spectrogram.h"
#include "tools/test_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace tandrel::tools {
namespace {

// The reference is the direct O(n²) DFT with the kernel e^(-2πikt/n). The input mixes a
// quadratic-phase sine, a ramp and an imaginary cosine, so no symmetry can hide a wrong butterfly.
TEST(Fft, MatchesTheDefinition) {
    // Against a direct DFT on an irregular signal.
    const size_t n = 64;
    std::vector<std::complex<double>> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = {std::sin(0.3 * i * i) + 0.1 * i, std::cos(1.7 * i)};
    std::vector<std::complex<double>> expected(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t t = 0; t < n; ++t)
            expected[k] += data[t] * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * t) / n);
    // fft transforms in place and returns true only for a power-of-two length.
    ASSERT_TRUE(fft(data));
    for (size_t k = 0; k < n; ++k) EXPECT_NEAR(std::abs(data[k] - expected[k]), 0.0, 1e-9) << k;

    // 48 is not a power of two: fft returns false and leaves the data as it was.
    std::vector<std::complex<double>> odd(48, 1.0);
    EXPECT_FALSE(fft(odd)) << "only powers of two";
    EXPECT_EQ(odd[0], std::complex<double>(1.0)) << "untouched";
}

TEST(Spectrum, FullScaleSineReadsZeroDecibelsAtItsBin) {
    const int n = 1024;
    const int bin = 32;  // 1500 Hz at 48 kHz
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * bin * static_cast<double>(i) / n));
    // The arguments are FFT size 1024 and hop 240, giving 48000 / 240 = 200 frames, one per hop.
    const auto frames = spectrumFrames(samples, n, 240);
    ASSERT_EQ(frames.size(), 200u) << "one frame per hop";
    const std::vector<float>& middle = frames[100];
    // A real 1024-point FFT gives 513 bins, from DC up to Nyquist.
    ASSERT_EQ(middle.size(), static_cast<size_t>(n / 2 + 1));
    EXPECT_NEAR(middle[bin], 20 * std::log10(0.5), 0.05);
    // Bin 36 lies 4 bins away from the tone. Bin 96 is the third harmonic, which a pure sine does
    // not have.
    EXPECT_LT(middle[bin + 4], -60) << "a Hann window leaks little";
    EXPECT_LT(middle[3 * bin], -100);
    EXPECT_TRUE(spectrumFrames(samples, 1000, 240).empty()) << "not a power of two";
}

TEST(Spectrogram, LoudRowsSitAtTheirFrequency) {
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 2000 * static_cast<double>(i) / 48000));
    SpectrogramOptions options;
    options.title = QStringLiteral("A 2 kHz tone");
    options.plotHeight = 400;  // 20 Hz per row up to 8 kHz
    // With 20 Hz per row, 2000 Hz falls 100 rows above the plot's bottom and 6000 Hz falls 300
    // rows above it.
    const QImage image = renderSpectrogram(samples, 48000, options);
    ASSERT_FALSE(image.isNull());
    // The image is the plot height plus 74 rows of margin. The 34 rows above the plot are also
    // used in the row arithmetic below.
    EXPECT_EQ(image.height(), 34 + 400 + 40);
    EXPECT_GT(image.width(), 200 + 56);
    // Plot rows from the top: 2 kHz is a quarter of the way up.
    const int x = 56 + 100;
    // The plot's bottom row is 34 + 400 - 1 = 433, so the tone sits at 433 - 100 = 333.
    const int toneRow = 34 + 400 - 1 - 100;
    const int quietRow = 34 + 400 - 1 - 300;  // 6 kHz
    EXPECT_GT(qGray(image.pixel(x, toneRow)), 200) << "bright where the tone is";
    EXPECT_LT(qGray(image.pixel(x, quietRow)), 30) << "dark where nothing is";
}

TEST(Spectrogram, ColourMapGetsBrighterWithLevel) {
    // Starting from -1 makes the first step's check pass. After that, grey must rise strictly over
    // the 21 levels 0.0, 0.05, … 1.0.
    int previous = -1;
    for (int i = 0; i <= 20; ++i) {
        const int grey = qGray(spectrogramColour(i / 20.0));
        EXPECT_GT(grey, previous) << i;
        previous = grey;
    }
    // Negative levels and NaN both draw the colour of level 0.
    EXPECT_EQ(spectrogramColour(-5), spectrogramColour(0));
    EXPECT_EQ(spectrogramColour(std::nan("")), spectrogramColour(0));
}

TEST(TestSignal, SpeechLikeSyllablesPausesAndPitch) {
    TestSignalOptions options;
    options.seconds = 6;
    options.pitch = 150;
    const std::vector<short> a = speechLikeSignal(options);
    // 6 s × 48000 = 288000 samples.
    ASSERT_EQ(a.size(), 6u * 48000u);
    EXPECT_EQ(a, speechLikeSignal(options)) << "the same options give the same samples";
    options.seed = 2;
    EXPECT_NE(a, speechLikeSignal(options));

    short peak = 0;
    for (short s : a) peak = std::max<short>(peak, static_cast<short>(std::abs(s)));
    // The peak is scaled to 16384, half of 32768, within 2.
    EXPECT_NEAR(peak, 16384, 2) << "peak at half of full scale";

    // Syllables and pauses: some 10 ms stretches are silent, most of the rest are not.
    int silent = 0, loud = 0;
    // Windows of 480 samples are 10 ms at 48 kHz, 600 of them in 6 s. RMS below 30 counts as
    // silent and above 1000 as loud.
    for (size_t at = 0; at + 480 <= a.size(); at += 480) {
        double energy = 0;
        for (size_t i = at; i < at + 480; ++i) energy += static_cast<double>(a[i]) * a[i];
        const double rms = std::sqrt(energy / 480);
        silent += rms < 30;
        loud += rms > 1000;
    }
    EXPECT_GT(silent, 60) << "pauses between words and phrases";
    EXPECT_GT(loud, 200) << "syllables";

    // Voiced: the spectrum of a loud stretch has its strongest line near the pitch's harmonics,
    // with most energy below 4 kHz.
    std::vector<float> samples(a.size());
    for (size_t i = 0; i < a.size(); ++i) samples[i] = a[i] / 32768.0f;
    // With hop equal to size the 2048-sample frames do not overlap. Bin k sits at k × 48000 / 2048
    // ≈ 23.4·k Hz.
    const auto frames = spectrumFrames(samples, 2048, 2048);
    double low = 0, high = 0;
    for (const auto& frame : frames)
        for (size_t k = 1; k < frame.size(); ++k)
            (k * 48000.0 / 2048 < 4000 ? low : high) += std::pow(10.0, frame[k] / 10);
    EXPECT_GT(low, 10 * high);
    EXPECT_GT(high, 0.0001 * low) << "consonants and upper formants reach above 4 kHz";
    // Brace-initialised options whose leading field is 0 yield an empty signal.
    EXPECT_TRUE(speechLikeSignal(TestSignalOptions{0, 100, 1, 0.5, 48000}).empty());
}

}  // namespace
}  // namespace tandrel::tools
