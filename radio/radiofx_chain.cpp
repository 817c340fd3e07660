#include "radio/radiofx_chain.h"

#include <utility>

RadioFX_ChainCore::RadioFX_ChainCore() {
  const dsp::Params start{kSampleRate, kOrder, kStartCentre, kStartBandwidth};
  inMono_.setParams(start);
  inStereo_.setParams(start);
  outMono_.setParams(start);
  outStereo_.setParams(start);
  buffer_[0].reserve(kReservedSamples);
  buffer_[1].reserve(kReservedSamples);
}

bool RadioFX_ChainCore::ensureSize(std::size_t n, int channels) noexcept {
  // The arrays only grow; within the reserved capacity resizing allocates nothing.
  try {
    for (int c = 0; c < channels; ++c)
      if (buffer_[c].size() < n) buffer_[c].resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

void RadioFX_ChainCore::bandUpdate(double lo, double hi, Band& applied, Band& rejected,
                                   dsp::SmoothedBandPass<1>& mono, dsp::SmoothedBandPass<2>& stereo) noexcept {
  // Exact comparisons; a NaN never compares equal.
  if (lo == applied.lo && hi == applied.hi) return;
  if (lo == rejected.lo && hi == rejected.hi) return;  // the same unrealisable band as before
  const double centre = (hi - lo) * 0.5 + lo;
  const double bandwidth = hi - lo;
  dsp::Params p = mono.params();
  p[dsp::kCentre] = centre;
  p[dsp::kBandwidth] = bandwidth;
  const bool edgesOk = std::fabs(lo) <= DBL_MAX && std::fabs(hi) <= DBL_MAX && lo > 0.0 && hi > lo &&
                       hi < p[dsp::kSampleRate] * 0.5;
  if (!edgesOk || !dsp::isRealisable(p)) {
    rejected = Band{lo, hi};
    return;
  }
  // Centre, apply; bandwidth, apply - for the one-channel, then the two-channel filter.
  // Both applications come before any sample is processed and so act as one change (the first
  // may be refused by the kit when the new centre with the old bandwidth is no band).
  dsp::Params m = mono.params();
  m[dsp::kCentre] = centre;
  mono.setParams(m);
  m[dsp::kBandwidth] = bandwidth;
  mono.setParams(m);
  dsp::Params st = stereo.params();
  st[dsp::kCentre] = centre;
  stereo.setParams(st);
  st[dsp::kBandwidth] = bandwidth;
  stereo.setParams(st);
  applied = Band{lo, hi};
}

template void RadioFX_ChainCore::process<RadioFX_Settings>(const RadioFX_Settings&, short*, int, int) noexcept;

RadioFX_Chain::RadioFX_Chain(std::shared_ptr<RadioFX_Settings> settings)
    : settings_(std::move(settings)), makeUp_(nullptr) {}

RadioFX_Chain::~RadioFX_Chain() = default;

void RadioFX_Chain::process(short* samples, int frames, int channels) noexcept {
  if (settings_) core_.process(*settings_, samples, frames, channels);
}
