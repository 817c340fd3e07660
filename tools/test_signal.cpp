#include "tools/test_signal.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tandrel::tools {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A small deterministic generator: the signal must not depend on the C library's rand().
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }  // [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    uint32_t state_;
};

struct Vowel {
    std::array<double, 4> formants;  // Hz
};

// Formant frequencies of five vowels (an average adult voice).
const std::array<Vowel, 5> kVowels{{
    {{730, 1090, 2440, 3400}},  // a
    {{530, 1840, 2480, 3500}},  // e
    {{280, 2250, 2900, 3600}},  // i
    {{570, 840, 2410, 3300}},   // o
    {{310, 870, 2240, 3300}},   // u
}};
constexpr std::array<double, 4> kBandwidths{80, 100, 140, 200};

// Two-pole resonator with unit gain at 0 Hz, as in cascade formant synthesis.
struct Resonator {
    double a = 1, b = 0, c = 0, y1 = 0, y2 = 0;
    void tune(double frequency, double bandwidth, double rate) {
        c = -std::exp(-2.0 * kPi * bandwidth / rate);
        b = 2.0 * std::exp(-kPi * bandwidth / rate) * std::cos(2.0 * kPi * frequency / rate);
        a = 1.0 - b - c;
    }
    double run(double x) {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One syllable of the script.
struct Syllable {
    size_t start = 0, length = 0;  // samples
    int vowel = 0;
    bool fricative = false;                 // begins with a hissing consonant
    double accent = 0;                      // pitch raise at its peak, relative
    double phraseStart = 0, phraseEnd = 0;  // sample positions of its phrase, for the melody
};

std::vector<Syllable> script(size_t total, int rate, Random& random) {
    std::vector<Syllable> syllables;
    size_t at = static_cast<size_t>(0.08 * rate);
    while (at < total) {
        // A phrase of 2-3 words of 1-3 syllables, then a breath.
        const size_t phraseStart = at;
        std::vector<size_t> phrase;
        const int words = 2 + static_cast<int>(random.next() % 2);
        for (int w = 0; w < words && at < total; ++w) {
            const int count = 1 + static_cast<int>(random.next() % 3);
            for (int s = 0; s < count && at < total; ++s) {
                Syllable syllable;
                syllable.start = at;
                syllable.length = static_cast<size_t>(random.range(0.12, 0.30) * rate);
                syllable.vowel = static_cast<int>(random.next() % kVowels.size());
                syllable.fricative = random.uniform() < 0.35;
                syllable.accent = s == 0 ? random.range(0.06, 0.14) : random.range(0.0, 0.05);
                phrase.push_back(syllables.size());
                syllables.push_back(syllable);
                at += syllable.length + static_cast<size_t>(random.range(0.015, 0.04) * rate);
            }
            at += static_cast<size_t>(random.range(0.05, 0.12) * rate);  // between words
        }
        for (size_t index : phrase) {
            syllables[index].phraseStart = static_cast<double>(phraseStart);
            syllables[index].phraseEnd = static_cast<double>(at);
        }
        at += static_cast<size_t>(random.range(0.25, 0.5) * rate);  // between phrases
    }
    return syllables;
}

// Raised-cosine attack and release over the syllable.
double envelope(size_t i, const Syllable& s, int rate) {
    const double attack = 0.025 * rate, release = 0.05 * rate;
    const double t = static_cast<double>(i - s.start);
    const double left = static_cast<double>(s.length) - t;
    double g = 1.0;
    if (t < attack) g = 0.5 - 0.5 * std::cos(kPi * t / attack);
    if (left < release) g = std::min(g, 0.5 - 0.5 * std::cos(kPi * std::max(0.0, left) / release));
    return g;
}

}  // namespace

std::vector<short> speechLikeSignal(const TestSignalOptions& options) {
    const int rate = options.sampleRate > 0 ? options.sampleRate : 48000;
    const size_t total = static_cast<size_t>(std::max(0.0, options.seconds) * rate);
    std::vector<double> out(total, 0.0);
    std::vector<double> hissOut(total, 0.0);  // the consonants, mixed in at a level of their own below
    if (total == 0) return {};
    Random random(options.seed);
    const std::vector<Syllable> syllables = script(total, rate, random);
    const double pitch = std::clamp(options.pitch, 50.0, 500.0);

    std::array<Resonator, 4> formants;
    Resonator hiss;
    hiss.tune(5200, 2500, rate);
    double phase = 0.0;     // glottal cycle, 0..1
    double previous = 0.0;  // for the lip radiation (a first difference)
    double previousWhite = 0.0;
    size_t next = 0;

    for (const Syllable& s : syllables) {
        const size_t end = std::min(total, s.start + s.length);
        const Vowel& from = kVowels[static_cast<size_t>(s.vowel)];
        const Vowel& to = kVowels[static_cast<size_t>((s.vowel + 1 + s.vowel % 3) % static_cast<int>(kVowels.size()))];
        const size_t fricativeLength = s.fricative ? static_cast<size_t>(0.06 * rate) : 0;
        for (size_t i = std::max(s.start, next); i < end; ++i) {
            const double t = static_cast<double>(i - s.start) / static_cast<double>(s.length);  // 0..1 in the syllable
            if ((i - s.start) % 48 == 0) {
                // The vowel glides toward the next one in the second half of the syllable.
                const double glide = std::clamp((t - 0.5) * 2.0, 0.0, 1.0) * 0.6;
                for (size_t f = 0; f < 4; ++f)
                    formants[f].tune(from.formants[f] + (to.formants[f] - from.formants[f]) * glide, kBandwidths[f],
                                     rate);
            }
            // Melody: the phrase falls by a fifth of the pitch, each syllable carries an accent.
            const double inPhrase = s.phraseEnd > s.phraseStart
                                        ? (static_cast<double>(i) - s.phraseStart) / (s.phraseEnd - s.phraseStart)
                                        : 0.0;
            const double f0 = pitch * (1.12 - 0.22 * inPhrase) * (1.0 + s.accent * std::sin(kPi * t)) *
                              (1.0 + 0.01 * std::sin(2.0 * kPi * 5.5 * static_cast<double>(i) / rate));
            phase += f0 / rate;
            if (phase >= 1.0) phase -= 1.0;
            // Rosenberg pulse: opening over 40 % of the cycle, a quick closure over 8 % (the closure
            // gives a voice its upper harmonics), closed otherwise.
            double glottal = 0.0;
            if (phase < 0.4) glottal = 0.5 - 0.5 * std::cos(kPi * phase / 0.4);
            else if (phase < 0.48) glottal = std::cos(0.5 * kPi * (phase - 0.4) / 0.08);
            const double breath = 0.02 * (random.uniform() - 0.5);
            const double excitation = (glottal + breath) - previous;
            previous = glottal + breath;
            double voiced = excitation;
            for (Resonator& r : formants) voiced = r.run(voiced);
            const size_t k = i - s.start;
            double voicing = envelope(i, s, rate);
            double noise = 0.0;
            if (k < fricativeLength) {
                // The consonant hisses first; the vowel sets in as it fades.
                const double x = static_cast<double>(k) / static_cast<double>(fricativeLength);
                // Differenced noise: a hiss has little below 2 kHz.
                const double white = random.uniform() * 2.0 - 1.0;
                noise = hiss.run(white - previousWhite) * std::sin(kPi * x);
                previousWhite = white;
                voicing *= x;
            }
            out[i] = voiced * voicing;
            hissOut[i] = noise;
        }
        next = end;
    }

    // Consonants about 12 dB below the vowels, as in speech.
    double voicedEnergy = 0.0, hissEnergy = 0.0;
    size_t voicedCount = 0, hissCount = 0;
    for (size_t i = 0; i < total; ++i) {
        if (out[i] != 0.0) {
            voicedEnergy += out[i] * out[i];
            ++voicedCount;
        }
        if (hissOut[i] != 0.0) {
            hissEnergy += hissOut[i] * hissOut[i];
            ++hissCount;
        }
    }
    if (voicedCount > 0 && hissCount > 0 && hissEnergy > 0.0) {
        const double gain = 0.25 * std::sqrt((voicedEnergy / voicedCount) / (hissEnergy / hissCount));
        for (size_t i = 0; i < total; ++i) out[i] += hissOut[i] * gain;
    }

    // High-pass at about 60 Hz: the cascade passes a little DC, which a voice does not have.
    double x1 = 0.0, y1 = 0.0;
    const double r = std::exp(-2.0 * kPi * 60.0 / rate);
    double peak = 0.0;
    for (double& v : out) {
        const double y = v - x1 + r * y1;
        x1 = v;
        y1 = y;
        v = y;
        peak = std::max(peak, std::fabs(v));
    }
    std::vector<short> samples(total, 0);
    const double scale = peak > 0.0 ? std::clamp(options.peak, 0.0, 1.0) * 32767.0 / peak : 0.0;
    for (size_t i = 0; i < total; ++i) samples[i] = static_cast<short>(std::lround(out[i] * scale));
    return samples;
}

}  // namespace tandrel::tools
