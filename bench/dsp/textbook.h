// The benchmarks' yardstick: a straightforward band-pass and radio chain as a textbook writes them,
// timed in the same run as ours so that every figure is also a ratio that does not depend on how
// busy the machine is. Double-precision biquad sections (direct form I with all five
// coefficients), designed with std::tan and std::complex from the analog Butterworth prototype and
// the bilinear transform, redesigned at every sample of a glide; the chain with std::sin per
// sample and the noise drawn sample by sample.
#pragma once

#include "dsp/noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace textbook {

constexpr double kPi = 3.14159265358979323846;

struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
struct Design {
    std::array<Biquad, 4> section{};
};

// Fourth-order Butterworth band-pass from lo to hi Hz at rate fs: four sections.
inline Design design(double fs, double lo, double hi) {
    const double wlo = std::tan(kPi * lo / fs), whi = std::tan(kPi * hi / fs);
    const double bw = whi - wlo, w0sq = wlo * whi;
    Design d;
    int n = 0;
    for (int k = 0; k < 2; ++k) {  // the prototype poles in the upper half plane
        const std::complex<double> p = std::polar(1.0, kPi * (2 * k + 5) / 8.0);
        const std::complex<double> root = std::sqrt(p * bw * p * bw - 4.0 * w0sq);
        for (const std::complex<double> q : {(p * bw + root) / 2.0, (p * bw - root) / 2.0}) {
            // BW s / (s^2 + A s + B) through s = (1 - 1/z) / (1 + 1/z)
            const double a = -2.0 * q.real(), b = std::norm(q);
            const double den = 1.0 + a + b;
            d.section[n++] = Biquad{bw / den, 0.0, -bw / den, 2.0 * (b - 1.0) / den, (1.0 - a + b) / den};
        }
    }
    return d;
}

struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

inline double tick(const Design& d, std::array<State, 4>& st, double x) {
    for (int s = 0; s < 4; ++s) {
        const Biquad& c = d.section[s];
        State& z = st[s];
        const double y = c.b0 * x + c.b1 * z.x1 + c.b2 * z.x2 - c.a1 * z.y1 - c.a2 * z.y2;
        z.x2 = z.x1;
        z.x1 = x;
        z.y2 = z.y1;
        z.y1 = y;
        x = y;
    }
    return x;
}

// A band-pass for one or two channels that glides linearly over `length` samples to a new band,
// redesigning at every sample.
class BandPass {
public:
    explicit BandPass(int length = 1024) : length_(length) {}
    void set(double lo, double hi) {
        if (!started_) {
            started_ = true;
            lo_ = lo0_ = curLo_ = lo;
            hi_ = hi0_ = curHi_ = hi;
            design_ = design(48000, lo, hi);
            left_ = length_;
            return;
        }
        lo0_ = curLo_;
        hi0_ = curHi_;
        lo_ = lo;
        hi_ = hi;
        left_ = 0;
    }
    void process(float* const* ch, int channels, int n) {
        for (int i = 0; i < n; ++i) {
            if (left_ < length_) {
                ++left_;
                const double t = static_cast<double>(left_) / length_;
                curLo_ = lo0_ + (lo_ - lo0_) * t;
                curHi_ = hi0_ + (hi_ - hi0_) * t;
                design_ = design(48000, curLo_, curHi_);
            } else {
                curLo_ = lo_;
                curHi_ = hi_;
            }
            for (int c = 0; c < channels; ++c) ch[c][i] = static_cast<float>(tick(design_, state_[c], ch[c][i]));
        }
    }

private:
    int length_;
    bool started_ = false;
    double lo_ = 0, hi_ = 0, lo0_ = 0, hi0_ = 0, curLo_ = 0, curHi_ = 0;
    int left_ = 0;
    Design design_;
    std::array<State, 4> state_[2];
};

// The radio chain the plain way: to float, input band-pass, ring modulator with std::sin,
// destruction with a noise value and hold count drawn as the samples need them, output
// band-pass, back to 16 bits.
class Chain {
public:
    struct Settings {
        double lo = 300, hi = 3000, fudge = 2, rmFreq = 30, rmMix = 0.5, oLo = 500, oHi = 2500;
    };
    Chain() {
        in_.set(950, 2250);
        out_.set(950, 2250);
    }
    void process(const Settings& s, short* samples, int frames, int channels) {
        if (s.lo != inLo_ || s.hi != inHi_) in_.set(inLo_ = s.lo, inHi_ = s.hi);
        if (s.oLo != outLo_ || s.oHi != outHi_) out_.set(outLo_ = s.oLo, outHi_ = s.oHi);
        for (int c = 0; c < channels; ++c) {
            buf_[c].resize(frames);
            for (int i = 0; i < frames; ++i) buf_[c][i] = samples[i * channels + c] / 32768.0f;
        }
        float* ch[2] = {buf_[0].data(), buf_[1].data()};
        in_.process(ch, channels, frames);
        for (int c = 0; c < channels; ++c) {
            float* x = ch[c];
            const double inc = s.rmFreq * 2 * kPi / 48000;
            for (int i = 0; i < frames; ++i) {
                x[i] = static_cast<float>(std::max(-1.0, std::sin(phase_[c]) * x[i] * s.rmMix + x[i] * (1 - s.rmMix)));
                phase_[c] += inc;
            }
            float sum = 0;
            for (int i = 0; i < frames; ++i) sum += x[i] * x[i];
            level_[c] = sum / frames * static_cast<float>(s.fudge) * 0.5f + level_[c] * 0.5f;
            const float wet = static_cast<float>(s.fudge) * 0.05f;
            float noise = 0;
            int hold = 0;
            for (int i = 0; i < frames; ++i) {
                if (hold-- <= 0) {
                    const std::uint32_t u = noise_.next();
                    noise = (u >> 17) / 16384.0f - 1.0f;
                    hold = static_cast<int>((u >> 10) & 0x7F) + 1;
                }
                const float q = std::trunc((noise * level_[c] + x[i]) * 40.0f) / 40.0f;
                x[i] = std::max(-1.0f, wet * q + x[i] * (1 - wet));
            }
        }
        out_.process(ch, channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                samples[i * channels + c] = static_cast<short>(std::clamp(buf_[c][i] * 32768.0f, -32768.0f, 32767.0f));
    }

private:
    BandPass in_, out_;
    double inLo_ = 0, inHi_ = 0, outLo_ = 0, outHi_ = 0;
    double phase_[2] = {0, 0};
    float level_[2] = {0, 0};
    dsp::Pcg32 noise_ = dsp::Pcg32::fromSeed(1);
    std::vector<float> buf_[2];
};

}  // namespace textbook
