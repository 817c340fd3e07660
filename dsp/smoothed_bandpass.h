// Smoothed Butterworth band-pass filter for one or two channels.
//
// Coefficients are shared by the channels; each channel has its own direct-form-II state
// (two doubles per section). Parameter changes are smoothed:
//  - the first accepted parameter set takes effect at once;
//  - every later accepted set starts a transition of `transitionSamples` processed samples
//    in which all four parameters move linearly from the values in force to the new ones:
//    k samples into the transition (k = 1..L) the sample is filtered with the design of
//    start + (target - start) * k / L, redesigned at every sample; the last sample of the
//    transition uses the target exactly, and the target holds from then on;
//  - a set accepted during a transition starts a new transition from the values reached;
//  - a transition advances only while samples are processed.
// A parameter set that designBandPass cannot realise is not accepted: the filter keeps the
// band it had (and any transition it was in).
//
// Real time: process() and setParams() are noexcept, allocate nothing, take no lock. During
// process() the FTZ/DAZ flags are set (and restored at the end), so the decaying state never
// turns denormal. A channel whose state stops being finite (a non-finite input sample) is
// cleared at the end of the block.
//
// Thread safety: one object is used by one thread at a time.
#pragma once

#include "dsp/butterworth_bandpass.h"

#include <array>

namespace dsp {

// The direct-form-II delay state of one section: w[n-1], w[n-2].
struct SectionState {
    double w1 = 0.0;
    double w2 = 0.0;
};

// A mix applied to every output sample x after filtering, before it is stored and summed:
// y = (gain[i] x) mix + x dry, formed in double and narrowed to single; y becomes -1 where it is not
// greater than -1 (NaN too). It is the radio chain's ring modulator: handed to the filter, the
// steady one-channel filter applies it, and sums its result, in the pass that filters.
struct OutputMix {
    const double* gain = nullptr;  // one value per sample of the block
    double mix = 0.0;
    double dry = 1.0;
};

inline float applyOutputMix(float x, double gain, double mix, double dry) noexcept {
    const double xi = x;
    float y = static_cast<float>(gain * xi * mix + xi * dry);
    if (!(y > -1.0f)) y = -1.0f;
    return y;
}

template <int Channels>
class SmoothedBandPass {
    static_assert(Channels == 1 || Channels == 2, "one or two channels");

public:
    static constexpr int kChannels = Channels;
    static constexpr int kDefaultTransition = 1024;

    // transitionSamples <= 0 makes every change take effect at once.
    explicit SmoothedBandPass(int transitionSamples = kDefaultTransition) noexcept;

    // Applies a parameter set (see above). Returns whether it was accepted.
    bool setParams(const Params& params) noexcept;
    // Changes one entry of the parameter array and applies the array; returns whether accepted.
    bool setParam(int index, double value) noexcept;

    // The parameter array last accepted (the target of any running transition).
    const Params& params() const noexcept { return target_; }
    // The parameters in force: those the last processed sample was filtered with.
    Params currentParams() const noexcept;
    // The coefficients in force (those of currentParams()).
    const Coefficients& coefficients() const noexcept { return coeffs_; }

    bool hasParams() const noexcept { return configured_; }
    int transitionSamples() const noexcept { return transition_; }
    bool inTransition() const noexcept { return elapsed_ < length_; }
    // Samples processed in the running transition (0 when none runs) and its length.
    int transitionElapsed() const noexcept { return inTransition() ? elapsed_ : 0; }
    int transitionRemaining() const noexcept { return inTransition() ? length_ - elapsed_ : 0; }

    // Filters numSamples samples of each channel in place. Before any parameters were accepted
    // the samples pass unchanged. With `sumsOfSquares`, sumsOfSquares[c] also receives the sum of
    // the squares of channel c's output samples, added in index order in single precision (the
    // radio chain's destruction stage needs it; the steady filter forms it alongside at no cost).
    void process(int numSamples, float* const* channels, float* sumsOfSquares = nullptr) noexcept {
        process(numSamples, channels, sumsOfSquares, nullptr);
    }
    // The same with `mix` (if not null) applied to every channel's outputs; the sums are those of
    // the mixed samples.
    void process(int numSamples, float* const* channels, float* sumsOfSquares, const OutputMix* mix) noexcept;

    // Clears the delay state of every channel (coefficients and transition stay).
    void reset() noexcept;

    // The delay state of one channel, section by section (w[n-1], w[n-2]); for tests.
    using SectionState = dsp::SectionState;
    const std::array<SectionState, kMaxOrder>& state(int channel) const noexcept { return state_[channel]; }

private:
    template <int S>
    bool processSteady(int numSamples, float* const* channels, float* sums = nullptr,
                       const OutputMix* mix = nullptr) noexcept;
    void processTransition(int numSamples, float* const* channels) noexcept;
    void healState() noexcept;

    int transition_;
    bool configured_ = false;
    Params target_{};
    Params start_{};
    int elapsed_ = 0;  // samples processed in the running transition
    int length_ = 0;   // length of the running transition (elapsed_ == length_: none runs)
    Coefficients coeffs_{};
    std::array<std::array<SectionState, kMaxOrder>, Channels> state_{};
};

extern template class SmoothedBandPass<1>;
extern template class SmoothedBandPass<2>;

}  // namespace dsp
