// A slow reference of the radio chain, written out step by step (plus the
// mended faults of issue 4, written out the obvious way), independent of radio/radiofx_chain.*.
// Templated on the parameter-set type (RadioFX_Settings or the tests' scripted one) and on the
// parts used for the band-pass and the ring modulator's sine: the kit's filter and oscillator,
// for a bit-exact comparison of the chain's own steps, or the long-double reference filter of
// tests/dsp and std::sin of the running phase, for an independent comparison. The noise comes
// from the kit's generator, seeded as the chain seeds it, drawn the way the stage defines.
#pragma once

#include "tests/dsp/reference_bandpass.h"
#include "dsp/noise.h"
#include "dsp/sine_oscillator.h"
#include "dsp/smoothed_bandpass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace refchain {

// The kit's filters behind the interface the reference uses.
struct KitFilters {
    dsp::SmoothedBandPass<1> mono{1024};
    dsp::SmoothedBandPass<2> stereo{1024};
    std::array<double, 4> monoParams{}, stereoParams{};  // the parameter arrays
    void set(const std::array<double, 4>& p) {
        mono.setParams(p);
        stereo.setParams(p);
        monoParams = stereoParams = p;
    }
    void setParam(int index, double value) {
        monoParams[index] = value;
        mono.setParams(monoParams);
        stereoParams[index] = value;
        stereo.setParams(stereoParams);
    }
    void runMono(std::vector<float>& a, int n) {
        float* ch[1] = {a.data()};
        mono.process(n, ch);
    }
    void runStereo(std::vector<float>& a, std::vector<float>& b, int n) {
        float* ch[2] = {a.data(), b.data()};
        stereo.process(n, ch);
    }
    // sin of the n phases phi, phi + inc, ... (each sum rounded to double).
    dsp::SineOscillator oscillator;
    std::vector<double> sines(double phi, double inc, int n) {
        std::vector<double> s(n);
        oscillator.run(phi, inc, n, s.data());
        return s;
    }
};

// The kit's filters with std::sin of the running phase: the ring modulator as it was written
// before the oscillator.
struct KitFiltersWithSin : KitFilters {
    std::vector<double> sines(double phi, double inc, int n) {
        std::vector<double> s(n);
        for (double& x : s) {
            x = std::sin(phi);
            phi += inc;
        }
        return s;
    }
};

// The long-double reference filters.
struct RefFilters {
    ref::RefSmoothedBandPass mono{1024};
    ref::RefSmoothedBandPass stereo{1024};
    std::array<double, 4> monoParams{}, stereoParams{};
    void set(const std::array<double, 4>& p) {
        mono.set(p);
        stereo.set(p);
        monoParams = stereoParams = p;
    }
    void setParam(int index, double value) {
        monoParams[index] = value;
        mono.set(monoParams);
        stereoParams[index] = value;
        stereo.set(stereoParams);
    }
    void runMono(std::vector<float>& a, int n) {
        float* ch[1] = {a.data()};
        mono.process(ch, 1, n);
    }
    void runStereo(std::vector<float>& a, std::vector<float>& b, int n) {
        float* ch[2] = {a.data(), b.data()};
        stereo.process(ch, 2, n);
    }
    std::vector<double> sines(double phi, double inc, int n) {
        std::vector<double> s(n);
        for (double& x : s) {
            x = std::sin(phi);
            phi += inc;
        }
        return s;
    }
};

template <class Filters>
class RefChain {
public:
    float level[2] = {0, 0};
    Filters in, out;
    double phase[2] = {0, 0};
    double inLo = 0, inHi = 0, outLo = 0, outHi = 0;

    dsp::Pcg32 noise;

    explicit RefChain(std::uint64_t seed) : noise(dsp::Pcg32::fromSeed(seed)) {
        in.set({48000, 4, 1600, 1300});
        out.set({48000, 4, 1600, 1300});
    }

    // A block longer than 480 frames is processed as consecutive blocks of 480 frames.
    template <class S>
    void process(const S& st, short* samples, int frames, int channels) {
        if (frames <= 0) {  // mended: zero frames change nothing
            st.enabled.load();
            return;
        }
        for (int done = 0; done < frames; done += 480) {
            const int n = std::min(480, frames - done);
            block(st, samples + done * (channels == 1 || channels == 2 ? channels : 0), n, channels);
        }
    }

    template <class S>
    void block(const S& st, short* samples, int frames, int channels) {
        if (!st.enabled.load()) return;
        {
            const double lo = st.low_freq.load();
            const double hi = st.high_freq.load();
            band(lo, hi, inLo, inHi, in);
        }
        {
            const double lo = st.o_freq_lo.load();
            const double hi = st.o_freq_hi.load();
            band(lo, hi, outLo, outHi, out);
        }
        const float fudgeTop = static_cast<float>(st.fudge.load());
        const bool destruction = fudgeTop > 0;
        const int n = frames;
        if (channels == 1) {
            std::vector<float> a(n);
            for (int i = 0; i < n; ++i) a[i] = static_cast<float>(samples[i]) * (1.0f / 32768.0f);
            in.runMono(a, n);
            ring(st, a, n, phase[0], in);
            if (destruction) destroy(st, a, n, level[0]);
            out.runMono(a, n);
            for (int i = 0; i < n; ++i) samples[i] = toShort(a[i] * 32768.0f);
        } else if (channels == 2) {
            std::vector<float> a(n), b(n);
            for (int i = 0; i < n; ++i) {
                a[i] = static_cast<float>(samples[2 * i]) * (1.0f / 32768.0f);
                b[i] = static_cast<float>(samples[2 * i + 1]) * (1.0f / 32768.0f);
            }
            in.runStereo(a, b, n);
            ring(st, a, n, phase[0], in);
            ring(st, b, n, phase[1], in);
            if (destruction) {
                destroy(st, a, n, level[0]);
                destroy(st, b, n, level[1]);
            }
            out.runStereo(a, b, n);
            for (int i = 0; i < n; ++i) {
                samples[2 * i] = toShort(a[i] * 32768.0f);
                samples[2 * i + 1] = toShort(b[i] * 32768.0f);
            }
        }
    }

    // Mended: saturate instead of wrapping; NaN is silence.
    static short toShort(float v) {
        if (std::isnan(v)) return 0;
        const double t = std::trunc(static_cast<double>(v));
        if (t > 32767) return 32767;
        if (t < -32768) return -32768;
        return static_cast<short>(t);
    }

private:
    void band(double lo, double hi, double& storedLo, double& storedHi, Filters& f) {
        if (lo == storedLo && hi == storedHi) return;
        // Mended: a band the filter cannot realise is neither applied nor stored.
        if (!(std::isfinite(lo) && std::isfinite(hi) && lo > 0 && hi > lo && hi < 24000)) return;
        const double centre = (hi - lo) * 0.5 + lo;
        const double bandwidth = hi - lo;
        f.setParam(2, centre);
        f.setParam(3, bandwidth);
        storedLo = lo;
        storedHi = hi;
    }

    template <class S>
    static void ring(const S& st, std::vector<float>& a, int n, double& phi, Filters& parts) {
        const double m = st.rm_mix.load();
        const double f = st.rm_mod_freq.load();
        if (f == 0 || m == 0 || n < 1) return;
        const double inc = f * 0.00013089970161672682;
        const std::vector<double> sine = parts.sines(phi, inc, n);
        for (int i = 0; i < n; ++i) {
            const double y = sine[i] * a[i] * m + a[i] * (1 - m);
            float yf = static_cast<float>(y);
            if (yf <= -1.0f || std::isnan(yf)) yf = -1.0f;
            a[i] = yf;
            phi += inc;
        }
        if (!std::isfinite(phi)) phi = 0;  // mended
    }

    // One draw: the noise value from the top 15 bits, the hold count from the next 7.
    void draw(float& value, int& hold) {
        const std::uint32_t u = noise.next();
        value = static_cast<float>(u >> 17) * (1.0f / 16384.0f) - 1.0f;
        hold = static_cast<int>((u >> 10) & 0x7F) + 1;
    }

    template <class S>
    void destroy(const S& st, std::vector<float>& a, int n, float& level) {
        const float f0 = static_cast<float>(st.fudge.load());
        float sum = 0;
        for (int i = 0; i < n; ++i) sum = sum + a[i] * a[i];
        float e = (sum / static_cast<float>(n)) * f0 * 0.5f + level * 0.5f;
        if (!std::isfinite(e) || std::fabs(e) < 1.17549435e-38f) e = 0;  // mended
        level = e;
        float value;
        int hold;
        draw(value, hold);
        for (int i = 0; i < n; ++i) {
            if (hold > 0) {
                hold -= 1;
            } else {
                draw(value, hold);
            }
            const float v = (value * e + a[i]) * 40.0f;
            const float q = static_cast<float>(std::trunc(v)) / 40.0f;
            const double w = static_cast<double>(static_cast<float>(st.fudge.load())) * 0.05;
            float y = static_cast<float>(static_cast<double>(static_cast<float>(w * q)) +
                                         static_cast<double>(a[i]) * (1.0 - static_cast<double>(f0) * 0.05));
            if (y <= -1.0f || std::isnan(y)) y = -1.0f;
            a[i] = y;
        }
    }
};

}  // namespace refchain
