// RadioFX_Chain: the per-talker radio effect.
//
// Five steps on each block of a talker's 16-bit playback voice, in place: input band-pass, ring
// modulator, destruction (a noisy bit-crusher, amount `fudge`), output band-pass, conversion back
// to 16 bits. The parameters come from a shared RadioFX_Settings whose atomic members other
// threads write at any time; the chain reads each member at fixed, documented points of a block.
//
// Threads: constructed and destroyed on the client's main thread (by the radio module); process() runs on the
// client's audio thread. process() is noexcept, takes no lock of its own, logs nothing, and
// allocates nothing once its two arrays have reached the block size (480 samples per channel are
// reserved at construction). It calls the C library's rand() and sin(), as the effect is defined with them
// (glibc's rand() guards its state with an internal lock, uncontended unless another thread of
// the process draws random numbers at the same moment).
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

#include "dsp/smoothed_bandpass.h"
#include "radio/dsp_volume.h"
#include "radio/radiofx_settings.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

// The chain's effect state, apart from where its parameters come from. process() is a template
// over the parameter-set type so that tests can script the values each atomic read returns; the
// plugin uses it only with RadioFX_Settings (instantiated once in radiofx_chain.cpp).
class RadioFX_ChainCore {
 public:
  static constexpr double kSampleRate = 48000.0;
  static constexpr double kOrder = 4.0;
  static constexpr double kStartCentre = 1600.0;    // 950..2250 Hz
  static constexpr double kStartBandwidth = 1300.0;
  static constexpr int kTransitionSamples = 1024;
  static constexpr std::size_t kReservedSamples = 480;  // 10 ms at 48 kHz
  // 2 pi in single precision divided by 48000 in single precision: the oscillator assumes 48 kHz.
  static constexpr double kPhaseIncrement = 0.00013089970161672682;

  struct Band {
    double lo;
    double hi;
  };

  RadioFX_ChainCore();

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
  std::size_t capacity(int channel) const noexcept { return buffer_[channel].capacity(); }

  // The conversion back to 16 bits: truncation toward zero, saturated, NaN -> 0.
  static short toPcm16(float v) noexcept {
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    if (!(v == v)) return 0;
    return static_cast<short>(static_cast<int>(v));
  }

 private:
  // Applies the band lo..hi to a pair of filters unless it is the band applied last.
  void bandUpdate(double lo, double hi, Band& applied, Band& rejected, dsp::SmoothedBandPass<1>& mono,
                  dsp::SmoothedBandPass<2>& stereo) noexcept;
  // Makes room for n samples per channel; false if that memory cannot be had.
  bool ensureSize(std::size_t n, int channels) noexcept;

  template <class Settings>
  static void ringModulate(const Settings& settings, float* x, int n, double& phase) noexcept;
  template <class Settings>
  static void destroy(const Settings& settings, float* x, int n, float& level) noexcept;

  static float drawNoise() noexcept {
    return static_cast<float>(std::rand() & 0x7FFF) * (1.0f / 16384.0f) - 1.0f;
  }
  static int drawHold() noexcept { return (std::rand() & 0x7F) + 1; }
  // trunc(v) as a conversion to an integer and back, defined beyond the int range (v stays).
  static float truncate(float v) noexcept {
    return std::fabs(v) < 2147483648.0f ? static_cast<float>(static_cast<int>(v)) : v;
  }

  float level_[2] = {0.0f, 0.0f};
  dsp::SmoothedBandPass<1> inMono_{kTransitionSamples};
  dsp::SmoothedBandPass<2> inStereo_{kTransitionSamples};
  dsp::SmoothedBandPass<1> outMono_{kTransitionSamples};
  dsp::SmoothedBandPass<2> outStereo_{kTransitionSamples};
  double phase_[2] = {0.0, 0.0};
  Band inBand_{0.0, 0.0};
  Band outBand_{0.0, 0.0};
  std::vector<float> buffer_[2];
  // The last band found unrealisable, per pair (NaN: none).
  Band inRejected_{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  Band outRejected_{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
};

class RadioFX_Chain {
 public:
  // Takes over the reference to the talker's parameter set.
  explicit RadioFX_Chain(std::shared_ptr<RadioFX_Settings> settings);
  ~RadioFX_Chain();
  RadioFX_Chain(const RadioFX_Chain&) = delete;
  RadioFX_Chain& operator=(const RadioFX_Chain&) = delete;

  // One block of the talker's playback voice, in place: `frames` samples per channel, 1 (mono)
  // or 2 (interleaved stereo) channels; any other channel count leaves the buffer untouched.
  // Audio thread.
  void process(short* samples, int frames, int channels) noexcept;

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
  if (!s.enabled.load()) return;
  if (frames <= 0 || samples == nullptr) return;  // a block of nothing changes nothing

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

  const std::size_t n = static_cast<std::size_t>(frames);
  if (!ensureSize(n, channels)) return;
  constexpr float kIn = 1.0f / 32768.0f;
  constexpr float kOut = 32768.0f;

  if (channels == 1) {
    float* a = buffer_[0].data();
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<float>(samples[i]) * kIn;
    float* ch[1] = {a};
    inMono_.process(frames, ch);
    ringModulate(s, a, frames, phase_[0]);
    if (destruction) destroy(s, a, frames, level_[0]);
    outMono_.process(frames, ch);
    for (std::size_t i = 0; i < n; ++i) samples[i] = toPcm16(a[i] * kOut);
    return;
  }

  float* a = buffer_[0].data();
  float* b = buffer_[1].data();
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = static_cast<float>(samples[2 * i]) * kIn;
    b[i] = static_cast<float>(samples[2 * i + 1]) * kIn;
  }
  float* ch[2] = {a, b};
  inStereo_.process(frames, ch);
  ringModulate(s, a, frames, phase_[0]);
  ringModulate(s, b, frames, phase_[1]);
  if (destruction) {
    destroy(s, a, frames, level_[0]);
    destroy(s, b, frames, level_[1]);
  }
  outStereo_.process(frames, ch);
  for (std::size_t i = 0; i < n; ++i) {
    samples[2 * i] = toPcm16(a[i] * kOut);
    samples[2 * i + 1] = toPcm16(b[i] * kOut);
  }
}

template <class Settings>
void RadioFX_ChainCore::ringModulate(const Settings& s, float* x, int n, double& phase) noexcept {
  const double m = s.rm_mix.load();
  const double f = s.rm_mod_freq.load();
  if (f == 0.0 || m == 0.0 || n < 1) return;
  const double inc = f * kPhaseIncrement;
  const double dry = 1.0 - m;
  double phi = phase;
  for (int i = 0; i < n; ++i) {
    const double xi = x[i];
    float y = static_cast<float>(std::sin(phi) * xi * m + xi * dry);
    if (!(y > -1.0f)) y = -1.0f;  // lower bound only; NaN too
    x[i] = y;
    phi += inc;
  }
  // The phase grows without wrapping; only a phase that stopped being finite starts again.
  phase = std::fabs(phi) <= DBL_MAX ? phi : 0.0;
}

template <class Settings>
void RadioFX_ChainCore::destroy(const Settings& s, float* x, int n, float& level) noexcept {
  const float f0 = static_cast<float>(s.fudge.load());
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  float e = (sum / static_cast<float>(n)) * f0 * 0.5f + level * 0.5f;
  if (!(std::fabs(e) >= FLT_MIN && std::fabs(e) <= FLT_MAX)) e = 0.0f;  // denormal, infinite, NaN
  level = e;

  float noise = drawNoise();
  int hold = drawHold();
  const double dry = 1.0 - static_cast<double>(f0) * 0.05;
  for (int i = 0; i < n; ++i) {
    if (hold > 0) {
      --hold;
    } else {
      noise = drawNoise();
      hold = drawHold();
    }
    const float q = truncate((noise * e + x[i]) * 40.0f) / 40.0f;
    const double w = static_cast<double>(static_cast<float>(s.fudge.load())) * 0.05;
    float y = static_cast<float>(static_cast<double>(static_cast<float>(w * q)) + x[i] * dry);
    if (!(y > -1.0f)) y = -1.0f;
    x[i] = y;
  }
}

extern template void RadioFX_ChainCore::process<RadioFX_Settings>(const RadioFX_Settings&, short*, int,
                                                                    int) noexcept;
