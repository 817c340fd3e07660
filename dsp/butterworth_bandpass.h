// Butterworth band-pass design: a pure function from four parameters to coefficients.
//
// The low-pass Butterworth prototype of order N (1..4) is turned into a band-pass with
// pre-warped band edges and mapped to the z plane by the bilinear transform. Each
// prototype pole gives one second-order section, so an order-N design has N sections
// (2N poles); the order the radio chain uses is 4: eight poles, four sections.
//
// The band edges are centre - bandwidth/2 and centre + bandwidth/2. With
// W = tan(pi f / fs), Wlo and Whi the pre-warped edges, the magnitude response is exactly
//   |H(f)| = 1 / sqrt(1 + ((W^2 - Wlo Whi) / (W (Whi - Wlo)))^(2N)),
// 1 at the centre W^2 = Wlo Whi and -3.01 dB at both edges.
//
// Every section is a band-pass biquad with its zeros at z = 1 and z = -1:
//   H(z) = b0 (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2),
// run in direct form II by SmoothedBandPass (smoothed_bandpass.h).
//
// Thread safety: everything here is a pure function; call it from any thread.
#pragma once

#include <array>

namespace dsp {

// Parameter indices (the kit's parameter array).
enum ParamIndex : int {
    kSampleRate = 0,  // Hz, > 0
    kOrder = 1,       // prototype order, rounded to the nearest integer, 1..kMaxOrder
    kCentre = 2,      // arithmetic centre of the band in Hz
    kBandwidth = 3,   // width of the band in Hz, > 0
};
constexpr int kNumParams = 4;
constexpr int kMaxOrder = 4;
using Params = std::array<double, kNumParams>;

// One second-order band-pass section: H(z) = b0 (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Section {
    double b0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

struct Coefficients {
    int sections = 0;  // = order; 0 means "no design"
    std::array<Section, kMaxOrder> section{};
};

// The order a parameter value stands for: the nearest integer, or 0 if that is not 1..kMaxOrder.
int orderFromParam(double order) noexcept;

// Designs the band-pass for `params`. Returns false and leaves `out` untouched when the
// parameters describe no band this kit can realise: a parameter that is not finite, a sample
// rate <= 0, an order outside 1..4, a bandwidth <= 0, a lower edge <= 0, an upper edge
// >= fs/2, or a band so close to 0 Hz or fs/2 that a section would not be strictly stable
// in double precision.
bool designBandPass(const Params& params, Coefficients& out) noexcept;

// Convenience form of designBandPass.
bool designBandPass(double sampleRate, int order, double centre, double bandwidth, Coefficients& out) noexcept;

// True if designBandPass would succeed for these parameters.
bool isRealisable(const Params& params) noexcept;

// The parameters of a band given by its edges (centre = (hi - lo) * 0.5 + lo, bandwidth = hi - lo).
Params paramsForEdges(double sampleRate, int order, double lo, double hi) noexcept;

namespace detail {
// Whether a glide designs eight samples at once with AVX (chosen at load from the processor; the
// same bits as without). Tests switch it to cover both forms; false if AVX is not available.
bool avxDesigns() noexcept;
bool setAvxDesigns(bool on) noexcept;
// Whether the steady one-channel filter runs its four sections in one AVX register with fused
// multiply-add (chosen at load where the processor has AVX2 and FMA). Fused, a sample is not the
// bits of plain direct form II but within a few units of the last place of the double state; the
// same bits whatever the block sizes. Tests switch it off to check plain direct form II exactly.
bool fmaFilter() noexcept;
bool setFmaFilter(bool on) noexcept;
// tan(x) for 0 <= x < pi/2 (Cephes' rational approximation, about 1 ulp), used by the design.
double tanFirstQuadrant(double x) noexcept;
}  // namespace detail

}  // namespace dsp
