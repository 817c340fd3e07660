#include "radio/radiofx_chain.h"

#include "dsp/squares.h"

#include <atomic>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TANDREL_RADIO_SSE2 1
// GCC compiles single functions for AVX: the crusher's double-precision steps take four samples per
// instruction where the processor has it (the same operations, so the same bits).
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TANDREL_RADIO_AVX 1
#endif
#endif

RadioFX_ChainCore::RadioFX_ChainCore(std::uint64_t noiseSeed) noexcept
    : noiseSeed_(noiseSeed), noise_(dsp::Pcg32::fromSeed(noiseSeed)) {
    const dsp::Params start{kSampleRate, kOrder, kStartCentre, kStartBandwidth};
    inMono_.setParams(start);
    inStereo_.setParams(start);
    outMono_.setParams(start);
    outStereo_.setParams(start);
}

std::uint64_t RadioFX_ChainCore::nextNoiseSeed() noexcept {
    static std::atomic<std::uint64_t> count{0};
    return noiseSeedNumber(count.fetch_add(1, std::memory_order_relaxed));
}

void RadioFX_ChainCore::bandUpdate(double lo, double hi, Band& applied, Band& rejected, dsp::SmoothedBandPass<1>& mono,
                                   dsp::SmoothedBandPass<2>& stereo) noexcept {
    // Exact comparisons; a NaN never compares equal.
    if (lo == applied.lo && hi == applied.hi) return;
    if (lo == rejected.lo && hi == rejected.hi) return;  // the same unrealisable band as before
    const double centre = (hi - lo) * 0.5 + lo;
    const double bandwidth = hi - lo;
    dsp::Params p = mono.params();
    p[dsp::kCentre] = centre;
    p[dsp::kBandwidth] = bandwidth;
    const bool edgesOk =
        std::fabs(lo) <= DBL_MAX && std::fabs(hi) <= DBL_MAX && lo > 0.0 && hi > lo && hi < p[dsp::kSampleRate] * 0.5;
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

// ---------------------------------------------------------------------------------------------
// The stages' arithmetic. Each loop does, sample by sample, exactly the operations of the plain
// scalar formula written after it (used for the last samples and on targets without SSE2);
// the SSE2 forms do the same operations on several samples at once, so the bits are the same.

namespace {
constexpr float kIn = 1.0f / 32768.0f;
constexpr float kOut = 32768.0f;
}  // namespace

void RadioFX_ChainCore::toFloat(const short* in, float* a, int n) noexcept {
    int i = 0;
#ifdef TANDREL_RADIO_SSE2
    const __m128 scale = _mm_set1_ps(kIn);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(a + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(a + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
#endif
    for (; i < n; ++i) a[i] = static_cast<float>(in[i]) * kIn;
}

void RadioFX_ChainCore::toFloat(const short* in, float* a, float* b, int n) noexcept {
    int i = 0;
#ifdef TANDREL_RADIO_SSE2
    const __m128 scale = _mm_set1_ps(kIn);
    for (; i + 4 <= n; i += 4) {
        // l0 r0 l1 r1 l2 r2 l3 r3 -> sign-extended left and right halves of 32-bit lanes
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i left = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        const __m128i right = _mm_srai_epi32(v, 16);
        _mm_storeu_ps(a + i, _mm_mul_ps(_mm_cvtepi32_ps(left), scale));
        _mm_storeu_ps(b + i, _mm_mul_ps(_mm_cvtepi32_ps(right), scale));
    }
#endif
    for (; i < n; ++i) {
        a[i] = static_cast<float>(in[2 * i]) * kIn;
        b[i] = static_cast<float>(in[2 * i + 1]) * kIn;
    }
}

#ifdef TANDREL_RADIO_SSE2
namespace {
// toPcm16(v * 32768) for four samples: NaN -> 0, clamped to -32768..32767, truncated.
inline __m128i pcm4(__m128 a) noexcept {
    __m128 v = _mm_mul_ps(a, _mm_set1_ps(kOut));
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    return _mm_cvttps_epi32(v);
}
}  // namespace
#endif

void RadioFX_ChainCore::toPcm16(const float* a, short* out, int n) noexcept {
    int i = 0;
#ifdef TANDREL_RADIO_SSE2
    for (; i + 8 <= n; i += 8) {
        const __m128i lo = pcm4(_mm_loadu_ps(a + i));
        const __m128i hi = pcm4(_mm_loadu_ps(a + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
    }
#endif
    for (; i < n; ++i) out[i] = toPcm16(a[i] * kOut);
}

void RadioFX_ChainCore::toPcm16(const float* a, const float* b, short* out, int n) noexcept {
    int i = 0;
#ifdef TANDREL_RADIO_SSE2
    for (; i + 4 <= n; i += 4) {
        const __m128i left = pcm4(_mm_loadu_ps(a + i));
        const __m128i right = pcm4(_mm_loadu_ps(b + i));
        // Interleave as 32-bit pairs (l, r), then narrow: values are in range, nothing saturates.
        const __m128i p0 = _mm_unpacklo_epi32(left, right);
        const __m128i p1 = _mm_unpackhi_epi32(left, right);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(p0, p1));
    }
#endif
    for (; i < n; ++i) {
        out[2 * i] = toPcm16(a[i] * kOut);
        out[2 * i + 1] = toPcm16(b[i] * kOut);
    }
}

namespace {

// y = sin x m + x (1 - m) in double, narrowed, floored at -1.0 (NaN too): the mix the one-channel
// filter applies in its own pass, here for two channels.
inline float ringSample(float x, double s, double mix, double dry) noexcept {
    return dsp::applyOutputMix(x, s, mix, dry);
}

#ifdef TANDREL_RADIO_SSE2
inline __m128 ringFour(const float* x, const double* s, __m128d mix, __m128d dry) noexcept {
    const __m128 x4 = _mm_loadu_ps(x);
    const __m128d xl = _mm_cvtps_pd(x4);
    const __m128d xh = _mm_cvtps_pd(_mm_movehl_ps(x4, x4));
    const __m128d yl = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(s), xl), mix), _mm_mul_pd(xl, dry));
    const __m128d yh = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(s + 2), xh), mix), _mm_mul_pd(xh, dry));
    const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(yl), _mm_cvtpd_ps(yh));
    const __m128 minus1 = _mm_set1_ps(-1.0f);
    const __m128 keep = _mm_cmpgt_ps(y, minus1);
    return _mm_or_ps(_mm_and_ps(keep, y), _mm_andnot_ps(keep, minus1));
}
#endif

}  // namespace

void RadioFX_ChainCore::ringMix(float* x, int n, const double* s, double mix, double dry) noexcept {
    int i = 0;
#ifdef TANDREL_RADIO_SSE2
    const __m128d m = _mm_set1_pd(mix), d = _mm_set1_pd(dry);
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(x + i, ringFour(x + i, s + i, m, d));
#endif
    for (; i < n; ++i) x[i] = ringSample(x[i], s[i], mix, dry);
}

float RadioFX_ChainCore::ringMixSum(float* x, int n, const double* s, double mix, double dry) noexcept {
    // The sum of squares in index order, in single precision, as the destruction stage defines it.
    float sum = 0.0f;
    int i = 0;
#ifdef TANDREL_RADIO_SSE2
    const __m128d m = _mm_set1_pd(mix), d = _mm_set1_pd(dry);
    for (; i + 4 <= n; i += 4) {
        const __m128 y = ringFour(x + i, s + i, m, d);
        _mm_storeu_ps(x + i, y);
        sum = dsp::addSquaresInOrder(sum, y);
    }
#endif
    for (; i < n; ++i) {
        x[i] = ringSample(x[i], s[i], mix, dry);
        sum += x[i] * x[i];
    }
    return sum;
}

namespace {

// trunc(v) as a conversion to an integer and back, defined beyond the int range (v stays).
inline float truncate(float v) noexcept {
    return std::fabs(v) < 2147483648.0f ? static_cast<float>(static_cast<int>(v)) : v;
}

// The wet share of a `fudge` read: narrowed to single precision, times 0.05 in double.
inline double wetShare(double fudge) noexcept { return static_cast<double>(static_cast<float>(fudge)) * 0.05; }

// The crusher on one sample: noise value times level ne, wet share wi, dry share dry.
inline float crushSample(float x, float ne, double wi, double dry) noexcept {
    const float q = truncate((ne + x) * 40.0f) / 40.0f;
    float y = static_cast<float>(static_cast<double>(static_cast<float>(wi * q)) + x * dry);
    if (!(y > -1.0f)) y = -1.0f;
    return y;
}

// The destruction stage's noise, sample by sample. One 32-bit draw gives the noise value (its top
// 15 bits: 0..32767, mapped to [-1, 1) in steps of 2^-14) and the hold count (the next 7 bits:
// 1..128). The first value covers `hold` samples, every later one hold + 1 (the stage counts the
// hold down before it draws again); nothing is drawn beyond the block's last sample.
struct NoiseCursor {
    NoiseCursor(dsp::Pcg32& generator, float level) noexcept : gen(generator), e(level) {
        int hold;
        ne = draw(hold);
        left = hold;
    }
    float draw(int& hold) noexcept {
        const std::uint32_t u = gen.next();
        hold = static_cast<int>((u >> 10) & 0x7Fu) + 1;
        return (static_cast<float>(u >> 17) * (1.0f / 16384.0f) - 1.0f) * e;
    }
    // The value of the next sample.
    float take() noexcept {
        if (left == 0) {
            int hold;
            ne = draw(hold);
            left = hold + 1;
        }
        --left;
        return ne;
    }
    dsp::Pcg32& gen;
    float e;
    float ne;  // the noise value times the level, for the next `left` samples
    int left;
};

#ifdef TANDREL_RADIO_SSE2
// truncate() on four values. The conversion gives INT32_MIN for every v outside the int range (and
// NaN), and only for those and -2^31 itself, which is its own truncation: there v stays. Rare.
inline __m128 truncateFour(__m128 v) noexcept {
    const __m128i vi = _mm_cvttps_epi32(v);
    const __m128 t = _mm_cvtepi32_ps(vi);
    const __m128 outside = _mm_castsi128_ps(_mm_cmpeq_epi32(vi, _mm_set1_epi32(INT32_MIN)));
    if (_mm_movemask_ps(outside) == 0) return t;
    return _mm_or_ps(_mm_andnot_ps(outside, t), _mm_and_ps(outside, v));
}
#endif

#ifdef TANDREL_RADIO_AVX
std::atomic<bool> g_avxCrush{[] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}()};

#pragma GCC push_options
#pragma GCC target("avx")
// The whole block through the crusher, four samples per step with the double-precision steps on
// four lanes (the operations of crushSample, so the same bits); a step across the end of a noise
// value takes each sample's own.
template <bool Steady>
void crushBlockAvx(float* x, int n, NoiseCursor& noise, double wet, const double* fudge, double dry) noexcept {
    const __m128 forty = _mm_set1_ps(40.0f);
    const __m128 minus1 = _mm_set1_ps(-1.0f);
    const __m256d d = _mm256_set1_pd(dry);
    __m256d w = _mm256_set1_pd(wet);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 nev;
        if (noise.left >= 4) {
            nev = _mm_set1_ps(noise.ne);
            noise.left -= 4;
        } else {
            alignas(16) float lanes[4];
            for (float& l : lanes) l = noise.take();
            nev = _mm_load_ps(lanes);
        }
        const __m128 xv = _mm_loadu_ps(x + i);
        const __m128 t = truncateFour(_mm_mul_ps(_mm_add_ps(nev, xv), forty));
        // t / 40 without a division: the product in double narrowed to single is the correctly rounded
        // quotient for every float t (checked over all 2^32 of them), and costs a fraction of one.
        const __m128 q = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(t), _mm256_set1_pd(1.0 / 40.0)));
        if (!Steady)
            w = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_loadu_pd(fudge + i))), _mm256_set1_pd(0.05));
        const __m128 wq = _mm256_cvtpd_ps(_mm256_mul_pd(w, _mm256_cvtps_pd(q)));
        const __m256d y = _mm256_add_pd(_mm256_cvtps_pd(wq), _mm256_mul_pd(_mm256_cvtps_pd(xv), d));
        _mm_storeu_ps(x + i, _mm_max_ps(_mm256_cvtpd_ps(y), minus1));
    }
    _mm256_zeroupper();
    for (; i < n; ++i) x[i] = crushSample(x[i], noise.take(), Steady ? wet : wetShare(fudge[i]), dry);
}
#pragma GCC pop_options
#endif

// x[begin..end) through the crusher with one noise value (ne = noise x level); the wet share is
// `wet` throughout if Steady, else formed from each sample's `fudge` read.
template <bool Steady>
void crushRun(float* x, int begin, int end, float ne, double wet, const double* fudge, double dry) noexcept {
    int i = begin;
#ifdef TANDREL_RADIO_SSE2
    const __m128 forty = _mm_set1_ps(40.0f);
    const __m128 minus1 = _mm_set1_ps(-1.0f);
    const __m128 nev = _mm_set1_ps(ne);
    const __m128d d = _mm_set1_pd(dry);
    const __m128d w = _mm_set1_pd(wet);
    for (; i + 4 <= end; i += 4) {
        const __m128 xv = _mm_loadu_ps(x + i);
        const __m128 t = truncateFour(_mm_mul_ps(_mm_add_ps(nev, xv), forty));
        const __m128 q = _mm_div_ps(t, forty);
        __m128d wl = w, wh = w;
        if (!Steady) {
            const __m128d f = _mm_set1_pd(0.05);
            wl = _mm_mul_pd(_mm_cvtps_pd(_mm_cvtpd_ps(_mm_loadu_pd(fudge + i))), f);
            wh = _mm_mul_pd(_mm_cvtps_pd(_mm_cvtpd_ps(_mm_loadu_pd(fudge + i + 2))), f);
        }
        // wet q narrowed, then + x dry, all in double, narrowed
        const __m128d ql = _mm_cvtps_pd(q), qh = _mm_cvtps_pd(_mm_movehl_ps(q, q));
        const __m128 wq = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(wl, ql)), _mm_cvtpd_ps(_mm_mul_pd(wh, qh)));
        const __m128d xl = _mm_cvtps_pd(xv), xh = _mm_cvtps_pd(_mm_movehl_ps(xv, xv));
        const __m128d yl = _mm_add_pd(_mm_cvtps_pd(wq), _mm_mul_pd(xl, d));
        const __m128d yh = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(wq, wq)), _mm_mul_pd(xh, d));
        const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(yl), _mm_cvtpd_ps(yh));
        // max(y, -1) is y where y > -1, else (NaN too) its second operand, -1.
        _mm_storeu_ps(x + i, _mm_max_ps(y, minus1));
    }
#endif
    for (; i < end; ++i) x[i] = crushSample(x[i], ne, Steady ? wet : wetShare(fudge[i]), dry);
}

}  // namespace

void RadioFX_ChainCore::crush(float* x, int n, float e, const double* fudge, bool steady, double dry) noexcept {
    const double wet = wetShare(fudge[0]);
    NoiseCursor noise(noise_, e);
#ifdef TANDREL_RADIO_AVX
    if (g_avxCrush.load(std::memory_order_relaxed)) {
        if (steady) {
            crushBlockAvx<true>(x, n, noise, wet, fudge, dry);
        } else {
            crushBlockAvx<false>(x, n, noise, wet, fudge, dry);
        }
        return;
    }
#endif
    // Run by run of one noise value.
    for (int i = 0; i < n;) {
        const float ne = noise.take();
        const int rest = noise.left < n - i - 1 ? noise.left : n - i - 1;  // the run's further samples here
        noise.left -= rest;
        if (steady) {
            crushRun<true>(x, i, i + 1 + rest, ne, wet, fudge, dry);
        } else {
            crushRun<false>(x, i, i + 1 + rest, ne, wet, fudge, dry);
        }
        i += 1 + rest;
    }
}

template void RadioFX_ChainCore::process<RadioFX_Settings>(const RadioFX_Settings&, short*, int, int) noexcept;

bool RadioFX_ChainCore::avxCrush() noexcept {
#ifdef TANDREL_RADIO_AVX
    return g_avxCrush.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool RadioFX_ChainCore::setAvxCrush(bool on) noexcept {
#ifdef TANDREL_RADIO_AVX
    if (on && !__builtin_cpu_supports("avx")) return false;
    g_avxCrush.store(on, std::memory_order_relaxed);
    return true;
#else
    return !on;
#endif
}

RadioFX_Chain::RadioFX_Chain(std::shared_ptr<RadioFX_Settings> settings)
    : settings_(std::move(settings)), makeUp_(nullptr) {}

RadioFX_Chain::RadioFX_Chain(std::shared_ptr<RadioFX_Settings> settings, std::uint64_t noiseSeed)
    : settings_(std::move(settings)), core_(noiseSeed), makeUp_(nullptr) {}

RadioFX_Chain::~RadioFX_Chain() = default;

void RadioFX_Chain::process(short* samples, int frames, int channels) noexcept {
    if (settings_) core_.process(*settings_, samples, frames, channels);
}
