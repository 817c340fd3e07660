// RadioFX_Chain: the per-talker radio effect.
//
// Five steps on each block of a talker's 16-bit playback voice, in place: input band-pass, ring
// modulator, destruction (a noisy bit-crusher, amount `fudge`), output band-pass, conversion back
// to 16 bits. The parameters come from a shared RadioFX_Settings whose atomic members other
// threads write at any time; the chain reads each member at fixed, documented points of a block.
//
// Threads: constructed and destroyed on the client's main thread (by the radio module); process() runs on the
// client's audio thread. process() is noexcept, takes no lock, logs nothing and allocates nothing:
// a block longer than 480 frames (10 ms at 48 kHz) runs as consecutive blocks of 480 frames, so
// the chain's fixed arrays always suffice. The ring modulator's sine comes from an oscillator
// (dsp/sine_oscillator.h) that needs no sin per sample and matches sin of the running phase to
// about 1e-15; the destruction noise comes from a generator owned by the chain (dsp/noise.h),
// seeded per chain, so no lock and no state is shared with any other chain or thread.
//
// Where this implementation mends the design (docs/radio-dsp.md lists them):
//  - the conversion to 16 bits saturates at -32768 and 32767 (a NaN becomes 0) instead of wrapping;
//  - a block of zero frames (or a null buffer) changes no state;
//  - a band the filter cannot realise (an edge not finite, low <= 0, high <= low, high >= 24000 Hz,
//    or one the kit rejects numerically) is not applied: the filters keep their last band; it is
//    not stored as the last-applied band, so the next realisable band applies, and it is
//    remembered as rejected, so an unchanged bad band costs two comparisons per block;
//  - a destruction level or ring-modulator phase that is no longer finite (an infinite or NaN
//    parameter) starts again from 0 instead of turning every later sample into -1.0; a level
//    below the smallest normal float is stored as 0 (no output changes, no denormal arithmetic);
//  - the filter kit clears a filter state that stopped being finite.
// The gain make-up processor (DspVolumeAGMU) is held but not run: in the design
// its gain reaches no output (the chain overwrites every sample of its buffer right after it), so
// not running it keeps the audible result and costs nothing. Nobody can see its state or signals:
// it has no parent and the chain does not expose it for writing.
#pragma once

#include "dsp/noise.h"
#include "dsp/sine_oscillator.h"
#include "dsp/smoothed_bandpass.h"
#include "radio/dsp_volume.h"
#include "radio/radiofx_settings.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

// The chain's effect state, apart from where its parameters come from. process() is a template
// over the parameter-set type so that tests can script the values each atomic read returns; the
// plugin uses it only with RadioFX_Settings (instantiated once in radiofx_chain.cpp).
class RadioFX_ChainCore {
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr double kOrder = 4.0;
    static constexpr double kStartCentre = 1600.0;  // 950..2250 Hz
    static constexpr double kStartBandwidth = 1300.0;
    static constexpr int kTransitionSamples = 1024;
    static constexpr std::size_t kReservedSamples = 480;  // 10 ms at 48 kHz
    // 2 pi in single precision divided by 48000 in single precision: the oscillator assumes 48 kHz.
    static constexpr double kPhaseIncrement = 0.00013089970161672682;

    struct Band {
        double lo;
        double hi;
    };

    // The noise generator is seeded with `noiseSeed`; the default is a seed no other chain of this
    // process gets (see nextNoiseSeed).
    explicit RadioFX_ChainCore(std::uint64_t noiseSeed = nextNoiseSeed()) noexcept;

    // A fresh seed for every call: noiseSeedNumber(0), (1), ... in turn, counted per copy of this
    // code (the plugin library has its own count), so the n-th chain created gets the n-th seed run
    // after run: chains never share a noise pattern, and renders and tests repeat.
    static std::uint64_t nextNoiseSeed() noexcept;
    static std::uint64_t noiseSeedNumber(std::uint64_t n) noexcept { return dsp::Pcg32::splitMix64(n); }

    template <class Settings>
    void process(const Settings& settings, short* samples, int frames, int channels) noexcept;

    // Read-only views of the state, for tests and diagnostics.
    float destructionLevel(int channel) const noexcept { return level_[channel]; }
    double ringPhase(int channel) const noexcept { return phase_[channel]; }
    Band inputBand() const noexcept { return inBand_; }
    Band outputBand() const noexcept { return outBand_; }
    const dsp::SmoothedBandPass<1>& inputFilterMono() const noexcept { return inMono_; }
    const dsp::SmoothedBandPass<2>& inputFilterStereo() const noexcept { return inStereo_; }
    const dsp::SmoothedBandPass<1>& outputFilterMono() const noexcept { return outMono_; }
    const dsp::SmoothedBandPass<2>& outputFilterStereo() const noexcept { return outStereo_; }
    std::uint64_t noiseSeed() const noexcept { return noiseSeed_; }
    const dsp::Pcg32& noiseGenerator() const noexcept { return noise_; }

    // Whether the crusher uses AVX (chosen at load from the processor; the same bits as without).
    // Tests switch it to cover both forms; false if AVX is not available.
    static bool avxCrush() noexcept;
    static bool setAvxCrush(bool on) noexcept;

    // The conversion back to 16 bits: truncation toward zero, saturated, NaN -> 0.
    static short toPcm16(float v) noexcept {
        if (v >= 32767.0f) return 32767;
        if (v <= -32768.0f) return -32768;
        if (!(v == v)) return 0;
        return static_cast<short>(static_cast<int>(v));
    }

private:
    // One block of at most kReservedSamples frames.
    template <class Settings>
    void processBlock(const Settings& settings, short* samples, int n, int channels) noexcept;
    // Applies the band lo..hi to a pair of filters unless it is the band applied last.
    void bandUpdate(double lo, double hi, Band& applied, Band& rejected, dsp::SmoothedBandPass<1>& mono,
                    dsp::SmoothedBandPass<2>& stereo) noexcept;

    // The ring modulator's start on channel c: reads its two members and, where it runs, leaves the
    // sines of the block in sines_, advances the phase and returns true with `ring` set to the mix.
    template <class Settings>
    bool ringPrepare(const Settings& settings, int c, int n, dsp::OutputMix& ring) noexcept;
    // The ring modulator on channel c; where it runs and `sum` is given, *sum becomes the sum of
    // squares of its output.
    template <class Settings>
    void ringModulate(const Settings& settings, int c, int n, float* sum) noexcept;
    // The destruction stage on channel c; `sum`: the sum of squares of its input.
    template <class Settings>
    void destroy(const Settings& settings, int c, int n, float sum) noexcept;

    // The arithmetic of the stages on plain arrays (radiofx_chain.cpp).
    static void toFloat(const short* in, float* a, int n) noexcept;
    static void toFloat(const short* in, float* a, float* b, int n) noexcept;
    static void toPcm16(const float* a, short* out, int n) noexcept;
    static void toPcm16(const float* a, const float* b, short* out, int n) noexcept;
    static void ringMix(float* x, int n, const double* sines, double mix, double dry) noexcept;
    static float ringMixSum(float* x, int n, const double* sines, double mix, double dry) noexcept;
    // The destruction stage's samples: noise drawn as the stage defines, level e, `fudge` as read
    // for each sample (all the same if `steady`), dry share.
    void crush(float* x, int n, float e, const double* fudge, bool steady, double dry) noexcept;

    float level_[2] = {0.0f, 0.0f};
    dsp::SmoothedBandPass<1> inMono_{kTransitionSamples};
    dsp::SmoothedBandPass<2> inStereo_{kTransitionSamples};
    dsp::SmoothedBandPass<1> outMono_{kTransitionSamples};
    dsp::SmoothedBandPass<2> outStereo_{kTransitionSamples};
    double phase_[2] = {0.0, 0.0};
    Band inBand_{0.0, 0.0};
    Band outBand_{0.0, 0.0};
    // The last band found unrealisable, per pair (NaN: none).
    Band inRejected_{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    Band outRejected_{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};

    std::uint64_t noiseSeed_;
    dsp::Pcg32 noise_;
    dsp::SineOscillator oscillator_;
    // The sines of the last ring-modulator run of this block: phase, increment and length they
    // were made for and the phase after them (a stereo block's right channel mostly reuses them).
    struct SineRun {
        bool valid = false;
        double phase = 0.0, increment = 0.0, end = 0.0;
        int n = 0;
    } sineRun_;

    alignas(16) float buffer_[2][kReservedSamples];
    alignas(16) double sines_[kReservedSamples];
    alignas(16) double fudge_[kReservedSamples];
};

class RadioFX_Chain {
public:
    // Takes over the reference to the talker's parameter set (null for a chain that is handed its set
    // with every block). The destruction noise is seeded with a seed of its own
    // (RadioFX_ChainCore::nextNoiseSeed) or, for tests, with `noiseSeed`.
    explicit RadioFX_Chain(std::shared_ptr<RadioFX_Settings> settings);
    RadioFX_Chain(std::shared_ptr<RadioFX_Settings> settings, std::uint64_t noiseSeed);
    ~RadioFX_Chain();
    RadioFX_Chain(const RadioFX_Chain&) = delete;
    RadioFX_Chain& operator=(const RadioFX_Chain&) = delete;

    // One block of the talker's playback voice, in place: `frames` samples per channel, 1 (mono)
    // or 2 (interleaved stereo) channels; any other channel count leaves the buffer untouched.
    // Audio thread. Without a set of its own the chain leaves the buffer untouched.
    void process(short* samples, int frames, int channels) noexcept;
    // The same with `settings` instead of the chain's own set for this block: a preset many chains
    // read at once, without a copy per talker and block. Audio thread.
    void process(const RadioFX_Settings& settings, short* samples, int frames, int channels) noexcept {
        core_.process(settings, samples, frames, channels);
    }

    const std::shared_ptr<RadioFX_Settings>& settings() const noexcept { return settings_; }
    const RadioFX_ChainCore& state() const noexcept { return core_; }
    const DspVolumeAGMU& makeUpGain() const noexcept { return makeUp_; }

private:
    std::shared_ptr<RadioFX_Settings> settings_;
    RadioFX_ChainCore core_;
    DspVolumeAGMU makeUp_;  // held, never run: see the comment at the top
};

// ---------------------------------------------------------------------------------------------

template <class Settings>
void RadioFX_ChainCore::process(const Settings& s, short* samples, int frames, int channels) noexcept {
    if (frames <= 0 || samples == nullptr) {
        (void)s.enabled.load();  // a block of nothing changes nothing
        return;
    }
    // A long block runs as consecutive blocks of kReservedSamples frames (each reads the parameters
    // again, as separate blocks would).
    const int stride = channels == 1 || channels == 2 ? channels : 0;
    for (int done = 0; done < frames; done += static_cast<int>(kReservedSamples)) {
        const int n =
            frames - done < static_cast<int>(kReservedSamples) ? frames - done : static_cast<int>(kReservedSamples);
        processBlock(s, samples + static_cast<std::ptrdiff_t>(done) * stride, n, channels);
    }
}

template <class Settings>
void RadioFX_ChainCore::processBlock(const Settings& s, short* samples, int n, int channels) noexcept {
    if (!s.enabled.load()) return;
    {
        const double lo = s.low_freq.load();
        const double hi = s.high_freq.load();
        bandUpdate(lo, hi, inBand_, inRejected_, inMono_, inStereo_);
    }
    {
        const double lo = s.o_freq_lo.load();
        const double hi = s.o_freq_hi.load();
        bandUpdate(lo, hi, outBand_, outRejected_, outMono_, outStereo_);
    }
    const bool destruction = static_cast<float>(s.fudge.load()) > 0.0f;  // NaN: not greater
    if (channels != 1 && channels != 2) return;

    sineRun_.valid = false;
    float* a = buffer_[0];
    float* b = buffer_[1];
    // The destruction stage's sums of squares of its input: formed by the input filter, and again
    // by the ring modulator where that runs.
    float sum[2];
    float* sums = destruction ? sum : nullptr;
    if (channels == 1) {
        toFloat(samples, a, n);
        float* ch[1] = {a};
        // The ring modulator's sines do not depend on the samples: the input filter takes the
        // stage over and applies it (and sums its result) in the pass that filters.
        dsp::OutputMix ring;
        const bool ringOn = ringPrepare(s, 0, n, ring);
        inMono_.process(n, ch, sums, ringOn ? &ring : nullptr);
        if (destruction) destroy(s, 0, n, sum[0]);
        outMono_.process(n, ch);
        toPcm16(a, samples, n);
        return;
    }
    toFloat(samples, a, b, n);
    float* ch[2] = {a, b};
    inStereo_.process(n, ch, sums);
    ringModulate(s, 0, n, sums);
    ringModulate(s, 1, n, sums == nullptr ? nullptr : sums + 1);
    if (destruction) {
        destroy(s, 0, n, sum[0]);
        destroy(s, 1, n, sum[1]);
    }
    outStereo_.process(n, ch);
    toPcm16(a, b, samples, n);
}

template <class Settings>
bool RadioFX_ChainCore::ringPrepare(const Settings& s, int c, int n, dsp::OutputMix& ring) noexcept {
    const double m = s.rm_mix.load();
    const double f = s.rm_mod_freq.load();
    if (f == 0.0 || m == 0.0 || n < 1) return false;
    const double inc = f * kPhaseIncrement;
    const double start = phase_[c];
    double end;
    // The same phase, increment and length as the run before (the right channel of a stereo talker
    // whose channels always shared a phase): the same sines.
    if (sineRun_.valid && sineRun_.n == n && sineRun_.increment == inc && sineRun_.phase == start &&
        std::signbit(sineRun_.phase) == std::signbit(start)) {
        end = sineRun_.end;
    } else {
        end = oscillator_.run(start, inc, n, sines_);
        sineRun_ = SineRun{true, start, inc, end, n};
    }
    // The phase grows without wrapping; only a phase that stopped being finite starts again.
    phase_[c] = std::fabs(end) <= DBL_MAX ? end : 0.0;
    ring.gain = sines_;
    ring.mix = m;
    ring.dry = 1.0 - m;
    return true;
}

template <class Settings>
void RadioFX_ChainCore::ringModulate(const Settings& s, int c, int n, float* sum) noexcept {
    dsp::OutputMix ring;
    if (!ringPrepare(s, c, n, ring)) return;
    if (sum != nullptr) {
        *sum = ringMixSum(buffer_[c], n, sines_, ring.mix, ring.dry);
    } else {
        ringMix(buffer_[c], n, sines_, ring.mix, ring.dry);
    }
}

template <class Settings>
void RadioFX_ChainCore::destroy(const Settings& s, int c, int n, float sum) noexcept {
    float* x = buffer_[c];
    const float f0 = static_cast<float>(s.fudge.load());
    float e = (sum / static_cast<float>(n)) * f0 * 0.5f + level_[c] * 0.5f;
    if (!(std::fabs(e) >= FLT_MIN && std::fabs(e) <= FLT_MAX)) e = 0.0f;  // denormal, infinite, NaN
    level_[c] = e;
    // The wet share follows `fudge` sample by sample: one read per sample. Mostly it holds still,
    // and the stage then takes one wet share for the block: the reads are only compared with the
    // first until one differs, and kept from there on. Compared as bit patterns (integer operations,
    // cheaper than floating-point comparisons): equal bits are the same value, and a -0 after a +0
    // counts as a change, so the per-sample form then gives each sample its own read exactly.
    auto bits = [](double v) noexcept {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    const double first = s.fudge.load();
    const std::uint64_t firstBits = bits(first);
    fudge_[0] = first;
    int i = 1;                    // the next read
    int moved = n;                // the first read that differs (n: none), kept from there on
    for (; i + 4 <= n; i += 4) {  // four reads, in order, per test
        const double v0 = s.fudge.load();
        const double v1 = s.fudge.load();
        const double v2 = s.fudge.load();
        const double v3 = s.fudge.load();
        if (((bits(v0) ^ firstBits) | (bits(v1) ^ firstBits) | (bits(v2) ^ firstBits) | (bits(v3) ^ firstBits)) != 0) {
            fudge_[i] = v0;
            fudge_[i + 1] = v1;
            fudge_[i + 2] = v2;
            fudge_[i + 3] = v3;
            moved = i;
            i += 4;
            break;
        }
    }
    if (moved == n) {
        for (; i < n; ++i) {
            const double v = s.fudge.load();
            if (bits(v) != firstBits) {
                fudge_[i] = v;
                moved = i++;
                break;
            }
        }
    }
    const bool steady = moved == n;
    if (!steady) {
        for (int j = 1; j < moved; ++j) fudge_[j] = first;
        for (; i < n; ++i) fudge_[i] = s.fudge.load();
    }
    crush(x, n, e, fudge_, steady, 1.0 - static_cast<double>(f0) * 0.05);
}

extern template void RadioFX_ChainCore::process<RadioFX_Settings>(const RadioFX_Settings&, short*, int, int) noexcept;
