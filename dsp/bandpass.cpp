#include "dsp/butterworth_bandpass.h"
#include "dsp/denormals.h"
#include "dsp/smoothed_bandpass.h"
#include "dsp/squares.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TANDREL_DSP_SSE2 1
// GCC compiles single functions for AVX: the glide's designs use it where the processor
// has it (the same operations on four lanes instead of two, so the same bits).
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TANDREL_DSP_AVX 1
#endif
#endif

#include <atomic>

namespace dsp {

namespace {

constexpr double kPi = 3.14159265358979323846;
// pi/2 split in two for an accurate pi/2 - x (Cody and Waite).
constexpr double kPio2Hi = 1.57079632679489655800e+00;  // 0x3FF921FB54442D18
constexpr double kPio2Lo = 6.12323399573676603587e-17;  // pi/2 - kPio2Hi

// Poles of the low-pass Butterworth prototype in the upper half plane, p = -sin(phi) + j cos(phi)
// with phi = pi (2k + 1) / (2N), k = 0 .. N/2 - 1. The real pole -1 of odd orders is implicit.
struct ProtoPole {
    double re;
    double im;
};
constexpr double kSin1_8 = 0.38268343236508977173;  // sin(pi/8)
constexpr double kCos1_8 = 0.92387953251128675613;  // cos(pi/8)
constexpr double kSin1_4 = 0.70710678118654752440;  // sin(pi/4) = cos(pi/4)
constexpr double kSin1_6 = 0.5;                     // sin(pi/6)
constexpr double kCos1_6 = 0.86602540378443864676;  // cos(pi/6)
constexpr ProtoPole kProto[kMaxOrder + 1][2] = {
    {{0, 0}, {0, 0}},                            // (order 0: unused)
    {{0, 0}, {0, 0}},                            // order 1: only the real pole
    {{-kSin1_4, kSin1_4}, {0, 0}},               // order 2: phi = pi/4
    {{-kSin1_6, kCos1_6}, {0, 0}},               // order 3: phi = pi/6 (+ real pole)
    {{-kSin1_8, kCos1_8}, {-kCos1_8, kSin1_8}},  // order 4: phi = pi/8, 3pi/8
};

inline bool finite(double x) noexcept { return std::fabs(x) <= 1.7976931348623157e308; }

// ---------------------------------------------------------------------------------------------
// Number types for the design. The design is written once as a template over the number type:
// `double` for one design, `Vec2` (two SSE2 lanes) for two designs at once, used by a glide to
// design two consecutive samples together. Each lane performs exactly the operations of the scalar
// code in the same order (no fused multiply-add: -ffp-contract=off), so both give the same bits.

inline double vsqrt(double x) noexcept { return std::sqrt(x); }
inline double vabs(double x) noexcept { return std::fabs(x); }
inline double vcopysign(double mag, double sgn) noexcept { return std::copysign(mag, sgn); }
inline double select(bool m, double a, double b) noexcept { return m ? a : b; }
inline bool both(bool a, bool b) noexcept { return a && b; }

#ifdef TANDREL_DSP_SSE2
struct Mask2 {
    __m128d m;
};
struct Vec2 {
    __m128d v;
    Vec2() noexcept : v(_mm_setzero_pd()) {}
    Vec2(double x) noexcept : v(_mm_set1_pd(x)) {}  // NOLINT: broadcast constants implicitly
    explicit Vec2(__m128d x) noexcept : v(x) {}
    Vec2(double lane0, double lane1) noexcept : v(_mm_set_pd(lane1, lane0)) {}
    double lane0() const noexcept { return _mm_cvtsd_f64(v); }
    double lane1() const noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};
inline Vec2 operator+(Vec2 a, Vec2 b) noexcept { return Vec2(_mm_add_pd(a.v, b.v)); }
inline Vec2 operator-(Vec2 a, Vec2 b) noexcept { return Vec2(_mm_sub_pd(a.v, b.v)); }
inline Vec2 operator*(Vec2 a, Vec2 b) noexcept { return Vec2(_mm_mul_pd(a.v, b.v)); }
inline Vec2 operator/(Vec2 a, Vec2 b) noexcept { return Vec2(_mm_div_pd(a.v, b.v)); }
inline Mask2 operator>(Vec2 a, Vec2 b) noexcept { return {_mm_cmpgt_pd(a.v, b.v)}; }
inline Mask2 operator>=(Vec2 a, Vec2 b) noexcept { return {_mm_cmpge_pd(a.v, b.v)}; }
inline Mask2 operator<(Vec2 a, Vec2 b) noexcept { return {_mm_cmplt_pd(a.v, b.v)}; }
inline Vec2 vsqrt(Vec2 x) noexcept { return Vec2(_mm_sqrt_pd(x.v)); }
inline Vec2 vabs(Vec2 x) noexcept { return Vec2(_mm_andnot_pd(_mm_set1_pd(-0.0), x.v)); }
inline Vec2 vcopysign(Vec2 mag, Vec2 sgn) noexcept {
    const __m128d sign = _mm_set1_pd(-0.0);
    return Vec2(_mm_or_pd(_mm_andnot_pd(sign, mag.v), _mm_and_pd(sign, sgn.v)));
}
inline Vec2 select(Mask2 m, Vec2 a, Vec2 b) noexcept {
    return Vec2(_mm_or_pd(_mm_and_pd(m.m, a.v), _mm_andnot_pd(m.m, b.v)));
}
inline Mask2 both(Mask2 a, Mask2 b) noexcept { return {_mm_and_pd(a.m, b.m)}; }

// Four designs in two register pairs: the operations of Vec2 on both halves, written one after
// the other so that two independent chains of dependent operations are in flight at once.
struct Mask4 {
    Mask2 lo, hi;
};
struct Vec4 {
    Vec2 lo, hi;
    Vec4() noexcept = default;
    Vec4(double x) noexcept : lo(x), hi(x) {}  // NOLINT: broadcast constants implicitly
    Vec4(Vec2 a, Vec2 b) noexcept : lo(a), hi(b) {}
};
inline Vec4 operator+(Vec4 a, Vec4 b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
inline Vec4 operator-(Vec4 a, Vec4 b) noexcept { return {a.lo - b.lo, a.hi - b.hi}; }
inline Vec4 operator*(Vec4 a, Vec4 b) noexcept { return {a.lo * b.lo, a.hi * b.hi}; }
inline Vec4 operator/(Vec4 a, Vec4 b) noexcept { return {a.lo / b.lo, a.hi / b.hi}; }
inline Mask4 operator>(Vec4 a, Vec4 b) noexcept { return {a.lo > b.lo, a.hi > b.hi}; }
inline Mask4 operator>=(Vec4 a, Vec4 b) noexcept { return {a.lo >= b.lo, a.hi >= b.hi}; }
inline Mask4 operator<(Vec4 a, Vec4 b) noexcept { return {a.lo < b.lo, a.hi < b.hi}; }
inline Vec4 vsqrt(Vec4 x) noexcept { return {vsqrt(x.lo), vsqrt(x.hi)}; }
inline Vec4 vabs(Vec4 x) noexcept { return {vabs(x.lo), vabs(x.hi)}; }
inline Vec4 vcopysign(Vec4 m, Vec4 s) noexcept { return {vcopysign(m.lo, s.lo), vcopysign(m.hi, s.hi)}; }
inline Vec4 select(Mask4 m, Vec4 a, Vec4 b) noexcept { return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)}; }
inline Mask4 both(Mask4 a, Mask4 b) noexcept { return {both(a.lo, b.lo), both(a.hi, b.hi)}; }

struct Mask8 {
    Mask4 lo, hi;
};
struct Vec8 {
    Vec4 lo, hi;
    Vec8() noexcept = default;
    Vec8(double x) noexcept : lo(x), hi(x) {}  // NOLINT: broadcast constants implicitly
    Vec8(Vec4 a, Vec4 b) noexcept : lo(a), hi(b) {}
};
inline Vec8 operator+(Vec8 a, Vec8 b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
inline Vec8 operator-(Vec8 a, Vec8 b) noexcept { return {a.lo - b.lo, a.hi - b.hi}; }
inline Vec8 operator*(Vec8 a, Vec8 b) noexcept { return {a.lo * b.lo, a.hi * b.hi}; }
inline Vec8 operator/(Vec8 a, Vec8 b) noexcept { return {a.lo / b.lo, a.hi / b.hi}; }
inline Mask8 operator>(Vec8 a, Vec8 b) noexcept { return {a.lo > b.lo, a.hi > b.hi}; }
inline Mask8 operator>=(Vec8 a, Vec8 b) noexcept { return {a.lo >= b.lo, a.hi >= b.hi}; }
inline Mask8 operator<(Vec8 a, Vec8 b) noexcept { return {a.lo < b.lo, a.hi < b.hi}; }
inline Vec8 vsqrt(Vec8 x) noexcept { return {vsqrt(x.lo), vsqrt(x.hi)}; }
inline Vec8 vabs(Vec8 x) noexcept { return {vabs(x.lo), vabs(x.hi)}; }
inline Vec8 vcopysign(Vec8 m, Vec8 s) noexcept { return {vcopysign(m.lo, s.lo), vcopysign(m.hi, s.hi)}; }
inline Vec8 select(Mask8 m, Vec8 a, Vec8 b) noexcept { return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)}; }
inline Mask8 both(Mask8 a, Mask8 b) noexcept { return {both(a.lo, b.lo), both(a.hi, b.hi)}; }
#endif

#include "dsp/design_core.inl"

#ifdef TANDREL_DSP_SSE2
// Eight designs at once for consecutive samples of a glide (bands already checked): the
// coefficients of sample j in out[j], bit j of the result set if design j is realisable.
int designEightSse2(double k, double half, const double* lo, const double* hi, Section (*out)[4]) noexcept {
    auto v8 = [](const double* x) noexcept {
        return Vec8(Vec4(Vec2(x[0], x[1]), Vec2(x[2], x[3])), Vec4(Vec2(x[4], x[5]), Vec2(x[6], x[7])));
    };
    SectionsOf<Vec8, 4> d;
    const Mask8 m = designCore<Vec8, 4>(Vec8(k), Vec8(half), v8(lo), v8(hi), d);
    for (int j = 0; j < 4; ++j) {
        const Vec2* b0[4] = {&d.b0[j].lo.lo, &d.b0[j].lo.hi, &d.b0[j].hi.lo, &d.b0[j].hi.hi};
        const Vec2* a1[4] = {&d.a1[j].lo.lo, &d.a1[j].lo.hi, &d.a1[j].hi.lo, &d.a1[j].hi.hi};
        const Vec2* a2[4] = {&d.a2[j].lo.lo, &d.a2[j].lo.hi, &d.a2[j].hi.lo, &d.a2[j].hi.hi};
        for (int q = 0; q < 4; ++q) {
            out[2 * q][j] = Section{b0[q]->lane0(), a1[q]->lane0(), a2[q]->lane0()};
            out[2 * q + 1][j] = Section{b0[q]->lane1(), a1[q]->lane1(), a2[q]->lane1()};
        }
    }
    return _mm_movemask_pd(m.lo.lo.m) | (_mm_movemask_pd(m.lo.hi.m) << 2) | (_mm_movemask_pd(m.hi.lo.m) << 4) |
           (_mm_movemask_pd(m.hi.hi.m) << 6);
}
#endif

#ifdef TANDREL_DSP_AVX
#pragma GCC push_options
#pragma GCC target("avx")
namespace avx {

struct Mask4 {
    __m256d m;
};
struct Vec4 {
    __m256d v;
    Vec4() noexcept : v(_mm256_setzero_pd()) {}
    Vec4(double x) noexcept : v(_mm256_set1_pd(x)) {}  // NOLINT: broadcast constants implicitly
    explicit Vec4(__m256d x) noexcept : v(x) {}
};
inline Vec4 operator+(Vec4 a, Vec4 b) noexcept { return Vec4(_mm256_add_pd(a.v, b.v)); }
inline Vec4 operator-(Vec4 a, Vec4 b) noexcept { return Vec4(_mm256_sub_pd(a.v, b.v)); }
inline Vec4 operator*(Vec4 a, Vec4 b) noexcept { return Vec4(_mm256_mul_pd(a.v, b.v)); }
inline Vec4 operator/(Vec4 a, Vec4 b) noexcept { return Vec4(_mm256_div_pd(a.v, b.v)); }
inline Mask4 operator>(Vec4 a, Vec4 b) noexcept { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline Mask4 operator>=(Vec4 a, Vec4 b) noexcept { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
inline Mask4 operator<(Vec4 a, Vec4 b) noexcept { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline Vec4 vsqrt(Vec4 x) noexcept { return Vec4(_mm256_sqrt_pd(x.v)); }
inline Vec4 vabs(Vec4 x) noexcept { return Vec4(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v)); }
inline Vec4 vcopysign(Vec4 mag, Vec4 sgn) noexcept {
    const __m256d sign = _mm256_set1_pd(-0.0);
    return Vec4(_mm256_or_pd(_mm256_andnot_pd(sign, mag.v), _mm256_and_pd(sign, sgn.v)));
}
inline Vec4 select(Mask4 m, Vec4 a, Vec4 b) noexcept { return Vec4(_mm256_blendv_pd(b.v, a.v, m.m)); }
inline Mask4 both(Mask4 a, Mask4 b) noexcept { return {_mm256_and_pd(a.m, b.m)}; }

struct Mask8 {
    Mask4 lo, hi;
};
struct Vec8 {
    Vec4 lo, hi;
    Vec8() noexcept = default;
    Vec8(double x) noexcept : lo(x), hi(x) {}  // NOLINT: broadcast constants implicitly
    Vec8(Vec4 a, Vec4 b) noexcept : lo(a), hi(b) {}
};
inline Vec8 operator+(Vec8 a, Vec8 b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
inline Vec8 operator-(Vec8 a, Vec8 b) noexcept { return {a.lo - b.lo, a.hi - b.hi}; }
inline Vec8 operator*(Vec8 a, Vec8 b) noexcept { return {a.lo * b.lo, a.hi * b.hi}; }
inline Vec8 operator/(Vec8 a, Vec8 b) noexcept { return {a.lo / b.lo, a.hi / b.hi}; }
inline Mask8 operator>(Vec8 a, Vec8 b) noexcept { return {a.lo > b.lo, a.hi > b.hi}; }
inline Mask8 operator>=(Vec8 a, Vec8 b) noexcept { return {a.lo >= b.lo, a.hi >= b.hi}; }
inline Mask8 operator<(Vec8 a, Vec8 b) noexcept { return {a.lo < b.lo, a.hi < b.hi}; }
inline Vec8 vsqrt(Vec8 x) noexcept { return {vsqrt(x.lo), vsqrt(x.hi)}; }
inline Vec8 vabs(Vec8 x) noexcept { return {vabs(x.lo), vabs(x.hi)}; }
inline Vec8 vcopysign(Vec8 m, Vec8 s) noexcept { return {vcopysign(m.lo, s.lo), vcopysign(m.hi, s.hi)}; }
inline Vec8 select(Mask8 m, Vec8 a, Vec8 b) noexcept { return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)}; }
inline Mask8 both(Mask8 a, Mask8 b) noexcept { return {both(a.lo, b.lo), both(a.hi, b.hi)}; }

#include "dsp/design_core.inl"

int designEight(double k, double half, const double* lo, const double* hi, Section (*out)[4]) noexcept {
    SectionsOf<Vec8, 4> d;
    const Vec8 l(Vec4(_mm256_loadu_pd(lo)), Vec4(_mm256_loadu_pd(lo + 4)));
    const Vec8 h(Vec4(_mm256_loadu_pd(hi)), Vec4(_mm256_loadu_pd(hi + 4)));
    const Mask8 m = designCore<Vec8, 4>(Vec8(k), Vec8(half), l, h, d);
    for (int q = 0; q < 4; ++q) {
        alignas(32) double b0[8], a1[8], a2[8];
        _mm256_store_pd(b0, d.b0[q].lo.v);
        _mm256_store_pd(b0 + 4, d.b0[q].hi.v);
        _mm256_store_pd(a1, d.a1[q].lo.v);
        _mm256_store_pd(a1 + 4, d.a1[q].hi.v);
        _mm256_store_pd(a2, d.a2[q].lo.v);
        _mm256_store_pd(a2 + 4, d.a2[q].hi.v);
        for (int j = 0; j < 8; ++j) out[j][q] = Section{b0[j], a1[j], a2[j]};
    }
    const int ok = _mm256_movemask_pd(m.lo.m) | (_mm256_movemask_pd(m.hi.m) << 4);
    _mm256_zeroupper();
    return ok;
}

}  // namespace avx
#pragma GCC pop_options

std::atomic<bool> g_avxDesigns{[] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}()};
#endif

#ifdef TANDREL_DSP_SSE2
int designEight(double k, double half, const double* lo, const double* hi, Section (*out)[4]) noexcept {
#ifdef TANDREL_DSP_AVX
    if (g_avxDesigns.load(std::memory_order_relaxed)) return avx::designEight(k, half, lo, hi, out);
#endif
    return designEightSse2(k, half, lo, hi, out);
}
#endif

// Checks the band of a design at rate fs (fs already checked finite and > 0).
inline bool bandOk(double fs, double centre, double bandwidth, double& lo, double& hi) noexcept {
    if (!(finite(centre) && finite(bandwidth)) || !(bandwidth > 0.0)) return false;
    const double half = bandwidth * 0.5;
    lo = centre - half;
    hi = centre + half;
    return lo > 0.0 && hi < fs * 0.5;
}

template <int N>
inline bool designScalar(double k, double half, double lo, double hi, Coefficients& out) noexcept {
    SectionsOf<double, N> s;
    if (!designCore<double, N>(k, half, lo, hi, s)) return false;
    out.sections = N;
    for (int i = 0; i < N; ++i) out.section[i] = Section{s.b0[i], s.a1[i], s.a2[i]};
    return true;
}

#ifdef TANDREL_DSP_SSE2
// designCore<double, 4> for one band, its independent halves side by side in the two lanes: the
// two tangents, then the two prototype poles' computations, then the sections of the smaller
// roots (0, 2) and of the larger ones (1, 3). Every lane performs exactly the scalar operations,
// so the coefficients are the same bits; there are about half as many instructions.
inline bool designOrder4(double k, double half, double lo, double hi, Coefficients& out) noexcept {
    const Fraction<Vec2> t = tanFraction(Vec2(lo, hi), Vec2(k), Vec2(half));
    // The band's quantities in both lanes at once (products commute, so both lanes hold the same
    // bits): lanes of t are (lower edge, upper edge); swap() exchanges them.
    auto swap = [](Vec2 v) noexcept { return Vec2(_mm_shuffle_pd(v.v, v.v, 1)); };
    auto low = [](Vec2 v) noexcept { return Vec2(_mm_unpacklo_pd(v.v, v.v)); };
    auto high = [](Vec2 v) noexcept { return Vec2(_mm_unpackhi_pd(v.v, v.v)); };
    const Vec2 vscale = t.den * swap(t.den);  // dl dh
    const Vec2 vscale2 = vscale * vscale;
    const Vec2 cross = t.num * swap(t.den);             // (nl dh, nh dl)
    const Vec2 vbw = high(cross) - low(cross);          // nh dl - nl dh
    const Vec2 vw0sq = (t.num * swap(t.num)) * vscale;  // (nl nh) dl dh
    const Vec2 bw2 = vbw * vbw;
    const Vec2 vbwS = vbw * vscale;
    const ProtoPole* pp = kProto[4];
    const Vec2 dr = bw2 * Vec2(2.0 * (pp[0].re * pp[0].re - pp[0].im * pp[0].im),
                               2.0 * (pp[1].re * pp[1].re - pp[1].im * pp[1].im)) -
                    Vec2(8.0) * vw0sq;
    const Vec2 di = bw2 * Vec2(4.0 * pp[0].re * pp[0].im, 4.0 * pp[1].re * pp[1].im);
    const Vec2 tt = vsqrt(dr * dr + di * di) + vabs(dr);
    const Vec2 u = vsqrt(tt);
    const Vec2 hdi = Vec2(0.25) * vabs(di);
    const Vec2 huu = Vec2(0.25) * tt;
    const Mask2 drPositive = dr >= Vec2(0.0);
    const Vec2 sru = select(drPositive, huu, hdi);
    const Vec2 siu = vcopysign(select(drPositive, hdi, huu), di);
    const Vec2 s2 = Vec2(0.5 * pp[0].re, 0.5 * pp[1].re) * vbw * u - sru;
    const Vec2 o2 = Vec2(0.5 * pp[0].im, 0.5 * pp[1].im) * vbw * u - siu;
    const Vec2 bigB = s2 * s2 + o2 * o2;
    const Vec2 bigA = Vec2(-2.0) * s2;
    const Vec2 su = vscale * u;
    const Vec2 su2 = su * su;
    const Vec2 s2b = vscale2 * bigB;
    const Vec2 aw = (bigA * vw0sq) * su;
    const Vec2 w0u = vw0sq * u;
    const Vec2 w0u2 = w0u * w0u;
    const Vec2 as = bigA * su;
    // Sections of the smaller roots (lanes: sections 0 and 2) and of the larger ones (1 and 3).
    const Vec2 num0[2] = {vbwS * bigB, vbwS * tt};
    const Vec2 num1[2] = {Vec2(2.0) * (w0u2 - s2b), Vec2(2.0) * (bigB - su2)};
    const Vec2 num2[2] = {(s2b - aw) + w0u2, (su2 - as) + bigB};
    const Vec2 den[2] = {(s2b + aw) + w0u2, (su2 + as) + bigB};
    Vec2 b0[2], a1[2], a2[2];
    Mask2 ok = Vec2(0.0) < Vec2(1.0);
    for (int j = 0; j < 2; ++j) {
        const Vec2 inv = Vec2(1.0) / den[j];
        b0[j] = num0[j] * inv;
        a1[j] = num1[j] * inv;
        a2[j] = num2[j] * inv;
        ok = both(ok, both(a2[j] < Vec2(1.0), vabs(a1[j]) < Vec2(1.0) + a2[j]));
        ok = both(ok, vabs(b0[j]) < Vec2(1.7976931348623157e308));
    }
    if (_mm_movemask_pd(ok.m) != 3) return false;
    out.sections = 4;
    out.section[0] = Section{b0[0].lane0(), a1[0].lane0(), a2[0].lane0()};
    out.section[1] = Section{b0[1].lane0(), a1[1].lane0(), a2[1].lane0()};
    out.section[2] = Section{b0[0].lane1(), a1[0].lane1(), a2[0].lane1()};
    out.section[3] = Section{b0[1].lane1(), a1[1].lane1(), a2[1].lane1()};
    return true;
}
#endif

inline bool designChecked(double fs, double k, int order, double centre, double bandwidth, Coefficients& out) noexcept {
    double lo, hi;
    if (!bandOk(fs, centre, bandwidth, lo, hi)) return false;
    const double half = fs * 0.5;
    switch (order) {
        case 1:
            return designScalar<1>(k, half, lo, hi, out);
        case 2:
            return designScalar<2>(k, half, lo, hi, out);
        case 3:
            return designScalar<3>(k, half, lo, hi, out);
#ifdef TANDREL_DSP_SSE2
        case 4:
            return designOrder4(k, half, lo, hi, out);
#else
        case 4:
            return designScalar<4>(k, half, lo, hi, out);
#endif
        default:
            return false;
    }
}

inline bool design(double fs, int order, double centre, double bandwidth, Coefficients& out) noexcept {
    if (!finite(fs) || !(fs > 0.0)) return false;
    // pi / fs starts the chain of dependent operations of a design; for the usual rate it is a
    // constant (the same bits as the division) instead of a division.
    const double k = fs == 48000.0 ? kPi / 48000.0 : kPi / fs;
    return designChecked(fs, k, order, centre, bandwidth, out);
}

inline bool designFromParams(const Params& p, Coefficients& out) noexcept {
    const int order = orderFromParam(p[kOrder]);
    if (order == 0) return false;
    return design(p[kSampleRate], order, p[kCentre], p[kBandwidth], out);
}

// ---------------------------------------------------------------------------------------------
// Steady filtering of the four-section cascade (the radio chain's order).
//
// Run one sample at a time through four sections, a cascade is as slow as the chain of dependent
// operations from a sample's input through all four sections. The kernels below pipeline the
// sections instead: at step k section s works on sample k - kSkew s, so the four section updates
// of one step depend only on earlier steps and run side by side. Each section performs exactly
// the operations of the one-sample-at-a-time loop, in the same order, so the results are the
// same bit for bit whatever the block sizes. The first and last 3 kSkew steps of a block, where
// not every section has a sample, run section by section.

inline double sectionStep(const Section& k, SectionState& st, double x) noexcept {
    // Direct form II: w[n] = x[n] - a1 w[n-1] - a2 w[n-2]; y[n] = b0 (w[n] - w[n-2]).
    // (x - a2 w2) first keeps the loop-carried path through w1 to one multiply and one add.
    const double w = (x - k.a2 * st.w2) - k.a1 * st.w1;
    const double y = k.b0 * (w - st.w2);
    st.w2 = st.w1;
    st.w1 = w;
    return y;
}

constexpr int kSkew = 3;   // samples between consecutive sections of the pipeline
constexpr int kRing = 16;  // delay lines of section outputs (> kSkew), indexed by sample & 15

// One channel, four sections: scalar steps for the ramps, two-lane steps in between.
// The two-lane step holds sections (0, 1) in one register and (2, 3) in another.
template <bool Sum>
void steadyMono4(const Coefficients& c, std::array<SectionState, kMaxOrder>& st, float* p, int n, float* sum) noexcept {
    constexpr int G = kSkew;
    float acc = 0.0f;    // the outputs' sum of squares, in index order (outputs appear in order)
    double d[3][kRing];  // d[s][i & 15]: output of section s for sample i, waiting for section s + 1
    auto scalarStep = [&](int k) noexcept {
        for (int s = 3; s >= 0; --s) {
            const int i = k - G * s;
            if (i < 0 || i >= n) continue;
            const double in = s == 0 ? static_cast<double>(p[i]) : d[s - 1][i & (kRing - 1)];
            const double o = sectionStep(c.section[s], st[s], in);
            if (s < 3) {
                d[s][i & (kRing - 1)] = o;
            } else {
                const float y = static_cast<float>(o);
                p[i] = y;
                if (Sum) acc += y * y;
            }
        }
    };
    constexpr int kFull = 3 * G;  // the first step at which every section has a sample
    int k = 0;
#ifdef TANDREL_DSP_SSE2
    if (n >= kFull + G) {
        for (; k < kFull; ++k) scalarStep(k);
        const Section* q = c.section.data();
        const __m128d ab0 = _mm_set_pd(q[1].b0, q[0].b0), aa1 = _mm_set_pd(q[1].a1, q[0].a1),
                      aa2 = _mm_set_pd(q[1].a2, q[0].a2);
        const __m128d bb0 = _mm_set_pd(q[3].b0, q[2].b0), ba1 = _mm_set_pd(q[3].a1, q[2].a1),
                      ba2 = _mm_set_pd(q[3].a2, q[2].a2);
        __m128d a1 = _mm_set_pd(st[1].w1, st[0].w1), a2 = _mm_set_pd(st[1].w2, st[0].w2);
        __m128d b1 = _mm_set_pd(st[3].w1, st[2].w1), b2 = _mm_set_pd(st[3].w2, st[2].w2);
        // Outputs of the step j places back: ao = (y0[k], y1[k - G]), bo = (y2[k - 2G], y3[k - 3G]).
        __m128d ao[G], bo[G];
        for (int j = 0; j < G; ++j) {
            const int kk = k - G + j;
            ao[j] = _mm_set_pd(d[1][(kk - G) & (kRing - 1)], d[0][kk & (kRing - 1)]);
            bo[j] = _mm_set_pd(0.0, d[2][(kk - 2 * G) & (kRing - 1)]);
        }
        for (; k + G <= n; k += G) {
            for (int j = 0; j < G; ++j) {
                // Inputs: section 0 takes x[k], section 1 y0[k - G], section 2 y1[k - 2G], section 3 y2[k - 3G].
                const __m128d ain = _mm_unpacklo_pd(_mm_set_sd(static_cast<double>(p[k + j])), ao[j]);
                const __m128d bin = _mm_shuffle_pd(ao[j], bo[j], 1);
                const __m128d wa = _mm_sub_pd(_mm_sub_pd(ain, _mm_mul_pd(aa2, a2)), _mm_mul_pd(aa1, a1));
                const __m128d oa = _mm_mul_pd(ab0, _mm_sub_pd(wa, a2));
                a2 = a1;
                a1 = wa;
                const __m128d wb = _mm_sub_pd(_mm_sub_pd(bin, _mm_mul_pd(ba2, b2)), _mm_mul_pd(ba1, b1));
                const __m128d ob = _mm_mul_pd(bb0, _mm_sub_pd(wb, b2));
                b2 = b1;
                b1 = wb;
                const float y = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(ob, ob)));
                p[k + j - 3 * G] = y;
                if (Sum) acc += y * y;
                ao[j] = oa;
                bo[j] = ob;
            }
        }
        double t[2];
        _mm_storeu_pd(t, a1);
        st[0].w1 = t[0];
        st[1].w1 = t[1];
        _mm_storeu_pd(t, a2);
        st[0].w2 = t[0];
        st[1].w2 = t[1];
        _mm_storeu_pd(t, b1);
        st[2].w1 = t[0];
        st[3].w1 = t[1];
        _mm_storeu_pd(t, b2);
        st[2].w2 = t[0];
        st[3].w2 = t[1];
        for (int j = 0; j < G; ++j) {
            const int kk = k - G + j;
            _mm_storeu_pd(t, ao[j]);
            d[0][kk & (kRing - 1)] = t[0];
            d[1][(kk - G) & (kRing - 1)] = t[1];
            d[2][(kk - 2 * G) & (kRing - 1)] = _mm_cvtsd_f64(bo[j]);
        }
    }
#endif
    for (; k < n + kFull; ++k) scalarStep(k);
    if (Sum) *sum = acc;
}

#ifdef TANDREL_DSP_AVX
// One channel, four sections, all four in the lanes of one AVX register, with fused multiply-add
// (chosen at load where the processor has AVX2 and FMA). The recurrence w = (x - a2 w2) - a1 w1
// then costs one fused operation per sample on its loop-carried path instead of a multiply and
// a subtraction in a row. Not the bits of plain direct form II (each fused step rounds once
// instead of twice), but the same bits whatever the block sizes: every sample, ramps included,
// takes the same fused operations. The sections are pipelined as in steadyMono4, with a wider
// skew: an output travels through a subtraction, a multiply and a lane shift before the next
// section takes it, and that must fit into kFmaSkew steps of the recurrence (measured: 5 steps
// still wait for it, 8 no longer do).
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace fma {

constexpr int kFmaSkew = 8;

template <bool Sum, bool Mix>
void steadyMono4(const Coefficients& c, std::array<SectionState, kMaxOrder>& st, float* p, int n, float* sum,
                 const OutputMix* mix) noexcept {
    constexpr int G = kFmaSkew;
    const Section* q = c.section.data();
    const __m256d b0 = _mm256_set_pd(q[3].b0, q[2].b0, q[1].b0, q[0].b0);
    const __m256d a1 = _mm256_set_pd(q[3].a1, q[2].a1, q[1].a1, q[0].a1);
    const __m256d a2 = _mm256_set_pd(q[3].a2, q[2].a2, q[1].a2, q[0].a2);
    __m256d w1 = _mm256_set_pd(st[3].w1, st[2].w1, st[1].w1, st[0].w1);
    __m256d w2 = _mm256_set_pd(st[3].w2, st[2].w2, st[1].w2, st[0].w2);
    // Lane s at step k works on sample k - G s; out[j] holds the outputs of the step j places back
    // (modulo G), whose lanes 0..2 are the inputs of sections 1..3 G steps later.
    __m256d out[G];
    for (int j = 0; j < G; ++j) out[j] = _mm256_setzero_pd();
    const double* gain = Mix ? mix->gain : nullptr;
    const double mixShare = Mix ? mix->mix : 0.0;
    const double dryShare = Mix ? mix->dry : 1.0;
    float acc = 0.0f;  // the outputs' sum of squares, in index order (outputs appear in order)
    // The ramps: steps at which some section has no sample of this block. Such a lane runs on
    // (on values that are thrown away) instead of being masked step by step: a lane is given its
    // state from before the block at the step it takes its first sample, and its state is taken
    // when it has taken its last (lane s: samples at steps G s .. G s + n - 1).
    const __m256d w1Before = w1, w2Before = w2;
    alignas(32) double w1After[4], w2After[4];
    auto capture = [&](int s) noexcept {
        alignas(32) double t1[4], t2[4];
        _mm256_store_pd(t1, w1);
        _mm256_store_pd(t2, w2);
        w1After[s] = t1[s];
        w2After[s] = t2[s];
    };
    auto restore = [&](int s) noexcept {
        const __m256d lane =
            _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_set_epi64x(3, 2, 1, 0), _mm256_set1_epi64x(s)));
        w1 = _mm256_blendv_pd(w1, w1Before, lane);
        w2 = _mm256_blendv_pd(w2, w2Before, lane);
    };
    auto rampStep = [&](int k, int j) noexcept {
        const double x = k < n ? static_cast<double>(p[k]) : 0.0;
        const __m256d in = _mm256_blend_pd(_mm256_permute4x64_pd(out[j], 0x90), _mm256_set1_pd(x), 1);
        const __m256d w = _mm256_fnmadd_pd(a1, w1, _mm256_fnmadd_pd(a2, w2, in));
        const __m256d o = _mm256_mul_pd(b0, _mm256_sub_pd(w, w2));
        w2 = w1;
        w1 = w;
        out[j] = o;
        const int last = k - (n - 1);  // G s where lane s has just taken its last sample
        if (last >= 0 && last % G == 0) capture(last / G);
        const int i3 = k - 3 * G;
        if (i3 >= 0) {
            const __m128d hi = _mm256_extractf128_pd(o, 1);
            float y = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi)));
            if (Mix) y = applyOutputMix(y, gain[i3], mixShare, dryShare);
            p[i3] = y;
            if (Sum) acc += y * y;
        }
    };
    const __m256d mixV = _mm256_set1_pd(mixShare);
    const __m256d dryV = _mm256_set1_pd(dryShare);
    const __m128 minus1 = _mm_set1_ps(-1.0f);
    const int steps = n + 3 * G;
    int k = 0;
    for (; k < steps; k += G) {
        if (k > 0 && k <= 3 * G) restore(k / G);
        if (k >= 3 * G && k + G <= n) {
            // The group's inputs as doubles, four per conversion; each step then takes its own
            // with a load instead of a conversion and a broadcast.
            alignas(32) double xd[G];
            for (int j = 0; j < G; j += 4) _mm256_store_pd(xd + j, _mm256_cvtps_pd(_mm_loadu_ps(p + k + j)));
            for (int j = 0; j < G; ++j) {
                const __m256d in = _mm256_blend_pd(_mm256_permute4x64_pd(out[j], 0x90), _mm256_broadcast_sd(xd + j), 1);
                const __m256d w = _mm256_fnmadd_pd(a1, w1, _mm256_fnmadd_pd(a2, w2, in));
                out[j] = _mm256_mul_pd(b0, _mm256_sub_pd(w, w2));
                w2 = w1;
                w1 = w;
            }
            if (k + G == n) capture(0);
            // The last section's outputs (lane 3) of four steps gathered and narrowed at once.
            const int first = k - 3 * G;
            for (int j = 0; j < G; j += 4) {
                const __m256d t01 = _mm256_unpackhi_pd(out[j], out[j + 1]);      // lanes 1, 1, 3, 3
                const __m256d t23 = _mm256_unpackhi_pd(out[j + 2], out[j + 3]);  // lanes 1, 1, 3, 3
                __m128 f = _mm256_cvtpd_ps(_mm256_permute2f128_pd(t01, t23, 0x31));
                if (Mix) {
                    // applyOutputMix on four samples: the same operations, so the same bits; the
                    // maximum gives its second operand, -1, where y is not greater (NaN too).
                    const __m256d x = _mm256_cvtps_pd(f);
                    const __m256d g = _mm256_loadu_pd(gain + first + j);
                    const __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(g, x), mixV), _mm256_mul_pd(x, dryV));
                    f = _mm_max_ps(_mm256_cvtpd_ps(y), minus1);
                }
                _mm_storeu_ps(p + first + j, f);
                if (Sum) acc = addSquaresInOrder(acc, f);
            }
        } else {
            for (int j = 0; j < G && k + j < steps; ++j) rampStep(k + j, j);
        }
    }
    for (int s = 0; s < 4; ++s) st[s] = SectionState{w1After[s], w2After[s]};
    if (Sum) *sum = acc;
    _mm256_zeroupper();
}

}  // namespace fma
#pragma GCC pop_options

std::atomic<bool> g_fmaFilter{[] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}()};
#endif

#ifdef TANDREL_DSP_SSE2
// Two channels, four sections: both channels in the lanes of one register per section.
inline __m128d sectionStep2(const __m128d* k, __m128d& w1, __m128d& w2, __m128d x) noexcept {
    const __m128d w = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(k[2], w2)), _mm_mul_pd(k[1], w1));
    const __m128d y = _mm_mul_pd(k[0], _mm_sub_pd(w, w2));
    w2 = w1;
    w1 = w;
    return y;
}

template <bool Sum>
void steadyStereo4(const Coefficients& c, std::array<SectionState, kMaxOrder>& left,
                   std::array<SectionState, kMaxOrder>& right, float* l, float* r, int n, float* sums) noexcept {
    constexpr int G = kSkew;
    float accL = 0.0f, accR = 0.0f;
    __m128d k[4][3], w1[4], w2[4];
    for (int s = 0; s < 4; ++s) {
        k[s][0] = _mm_set1_pd(c.section[s].b0);
        k[s][1] = _mm_set1_pd(c.section[s].a1);
        k[s][2] = _mm_set1_pd(c.section[s].a2);
        w1[s] = _mm_set_pd(right[s].w1, left[s].w1);
        w2[s] = _mm_set_pd(right[s].w2, left[s].w2);
    }
    __m128d d[3][kRing];
    auto load = [&](int i) noexcept { return _mm_set_pd(r[i], l[i]); };
    auto store = [&](int i, __m128d y) noexcept {
        const float yl = static_cast<float>(_mm_cvtsd_f64(y));
        const float yr = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(y, y)));
        l[i] = yl;
        r[i] = yr;
        if (Sum) {
            accL += yl * yl;
            accR += yr * yr;
        }
    };
    auto rampStep = [&](int step) noexcept {
        for (int s = 3; s >= 0; --s) {
            const int i = step - G * s;
            if (i < 0 || i >= n) continue;
            const __m128d y = sectionStep2(k[s], w1[s], w2[s], s == 0 ? load(i) : d[s - 1][i & (kRing - 1)]);
            if (s < 3) {
                d[s][i & (kRing - 1)] = y;
            } else {
                store(i, y);
            }
        }
    };
    constexpr int kFull = 3 * G;
    int step = 0;
    if (n >= kFull + G) {
        for (; step < kFull; ++step) rampStep(step);
        // o[s][j]: the output of section s at the step j places back in the group of G steps.
        __m128d o[3][G];
        for (int j = 0; j < G; ++j) {
            const int kk = step - G + j;
            for (int s = 0; s < 3; ++s) o[s][j] = d[s][(kk - G * s) & (kRing - 1)];
        }
        for (; step + G <= n; step += G) {
            for (int j = 0; j < G; ++j) {
                store(step + j - 3 * G, sectionStep2(k[3], w1[3], w2[3], o[2][j]));
                o[2][j] = sectionStep2(k[2], w1[2], w2[2], o[1][j]);
                o[1][j] = sectionStep2(k[1], w1[1], w2[1], o[0][j]);
                o[0][j] = sectionStep2(k[0], w1[0], w2[0], load(step + j));
            }
        }
        for (int j = 0; j < G; ++j) {
            const int kk = step - G + j;
            for (int s = 0; s < 3; ++s) d[s][(kk - G * s) & (kRing - 1)] = o[s][j];
        }
    }
    for (; step < n + kFull; ++step) rampStep(step);
    for (int s = 0; s < 4; ++s) {
        double last[2], before[2];
        _mm_storeu_pd(last, w1[s]);
        _mm_storeu_pd(before, w2[s]);
        left[s] = SectionState{last[0], before[0]};
        right[s] = SectionState{last[1], before[1]};
    }
    if (Sum) {
        sums[0] = accL;
        sums[1] = accR;
    }
}
#endif

}  // namespace

namespace detail {

bool avxDesigns() noexcept {
#ifdef TANDREL_DSP_AVX
    return g_avxDesigns.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool setAvxDesigns(bool on) noexcept {
#ifdef TANDREL_DSP_AVX
    if (on && !__builtin_cpu_supports("avx")) return false;
    g_avxDesigns.store(on, std::memory_order_relaxed);
    return true;
#else
    return !on;
#endif
}

bool fmaFilter() noexcept {
#ifdef TANDREL_DSP_AVX
    return g_fmaFilter.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool setFmaFilter(bool on) noexcept {
#ifdef TANDREL_DSP_AVX
    if (on && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return false;
    g_fmaFilter.store(on, std::memory_order_relaxed);
    return true;
#else
    return !on;
#endif
}

double tanFirstQuadrant(double x) noexcept {
    if (x > 0.78539816339744830962) {
        const Fraction<double> t = tanPoly((kPio2Hi - x) + kPio2Lo);
        return t.den / t.num;
    }
    const Fraction<double> t = tanPoly(x);
    return t.num / t.den;
}

}  // namespace detail

int orderFromParam(double order) noexcept {
    if (!(order >= 0.5 && order < kMaxOrder + 0.5)) return 0;
    return static_cast<int>(order + 0.5);
}

bool designBandPass(const Params& params, Coefficients& out) noexcept { return designFromParams(params, out); }

bool designBandPass(double sampleRate, int order, double centre, double bandwidth, Coefficients& out) noexcept {
    return design(sampleRate, order, centre, bandwidth, out);
}

bool isRealisable(const Params& params) noexcept {
    Coefficients c;
    return designFromParams(params, c);
}

Params paramsForEdges(double sampleRate, int order, double lo, double hi) noexcept {
    return Params{sampleRate, static_cast<double>(order), (hi - lo) * 0.5 + lo, hi - lo};
}

// ---------------------------------------------------------------------------------------------
// SmoothedBandPass

template <int C>
SmoothedBandPass<C>::SmoothedBandPass(int transitionSamples) noexcept
    : transition_(transitionSamples > 0 ? transitionSamples : 0) {}

template <int C>
Params SmoothedBandPass<C>::currentParams() const noexcept {
    if (!inTransition()) return target_;
    if (elapsed_ == 0) return start_;
    const double t = static_cast<double>(elapsed_) / static_cast<double>(length_);
    Params p;
    for (int j = 0; j < kNumParams; ++j) p[j] = start_[j] + (target_[j] - start_[j]) * t;
    return p;
}

template <int C>
bool SmoothedBandPass<C>::setParams(const Params& params) noexcept {
    Coefficients c;
    if (!designFromParams(params, c)) return false;
    if (!configured_ || transition_ == 0) {
        configured_ = true;
        target_ = start_ = params;
        elapsed_ = length_ = 0;
        coeffs_ = c;
        return true;
    }
    const Params now = currentParams();
    target_ = params;
    if (now == params) {
        // A glide from a value to itself would redesign the same filter 1024 times: end it here.
        start_ = params;
        elapsed_ = length_ = 0;
        return true;
    }
    start_ = now;
    elapsed_ = 0;
    length_ = transition_;
    return true;
}

template <int C>
bool SmoothedBandPass<C>::setParam(int index, double value) noexcept {
    if (index < 0 || index >= kNumParams) return false;
    Params p = target_;
    p[index] = value;
    return setParams(p);
}

template <int C>
void SmoothedBandPass<C>::reset() noexcept {
    for (auto& channel : state_)
        for (auto& s : channel) s = SectionState{};
}

template <int C>
void SmoothedBandPass<C>::healState() noexcept {
    for (auto& channel : state_) {
        double sum = 0.0;
        for (const auto& s : channel) sum += s.w1 + s.w2;
        if (!finite(sum))
            for (auto& s : channel) s = SectionState{};
    }
}

template <int C>
template <int S>
bool SmoothedBandPass<C>::processSteady(int numSamples, float* const* channels, float* sums,
                                        const OutputMix* mix) noexcept {
    // Returns whether the kernel also applied `mix` and formed `sums`; else the caller does both.
    if constexpr (S == 4 && C == 1) {
#ifdef TANDREL_DSP_AVX
        if (g_fmaFilter.load(std::memory_order_relaxed)) {
            float* p = channels[0];
            if (mix != nullptr) {
                if (sums != nullptr) {
                    fma::steadyMono4<true, true>(coeffs_, state_[0], p, numSamples, sums, mix);
                } else {
                    fma::steadyMono4<false, true>(coeffs_, state_[0], p, numSamples, nullptr, mix);
                }
            } else if (sums != nullptr) {
                fma::steadyMono4<true, false>(coeffs_, state_[0], p, numSamples, sums, nullptr);
            } else {
                fma::steadyMono4<false, false>(coeffs_, state_[0], p, numSamples, nullptr, nullptr);
            }
            return true;
        }
#endif
        if (sums != nullptr && mix == nullptr) {
            steadyMono4<true>(coeffs_, state_[0], channels[0], numSamples, sums);
            return true;
        }
        steadyMono4<false>(coeffs_, state_[0], channels[0], numSamples, nullptr);
        return mix == nullptr;
    }
#ifdef TANDREL_DSP_SSE2
    if constexpr (S == 4 && C == 2) {
        if (sums != nullptr && mix == nullptr) {
            steadyStereo4<true>(coeffs_, state_[0], state_[1], channels[0], channels[1], numSamples, sums);
            return true;
        }
        steadyStereo4<false>(coeffs_, state_[0], state_[1], channels[0], channels[1], numSamples, nullptr);
        return mix == nullptr;
    }
    if constexpr (C == 2) {
        // Both channels in the two lanes of one register: the same operations as the scalar loop
        // below, lane by lane, so the results are the same bit for bit.
        __m128d b0[S], a1[S], a2[S], w1[S], w2[S];
        for (int s = 0; s < S; ++s) {
            b0[s] = _mm_set1_pd(coeffs_.section[s].b0);
            a1[s] = _mm_set1_pd(coeffs_.section[s].a1);
            a2[s] = _mm_set1_pd(coeffs_.section[s].a2);
            w1[s] = _mm_set_pd(state_[1][s].w1, state_[0][s].w1);
            w2[s] = _mm_set_pd(state_[1][s].w2, state_[0][s].w2);
        }
        float* left = channels[0];
        float* right = channels[1];
        for (int i = 0; i < numSamples; ++i) {
            __m128d x = _mm_set_pd(right[i], left[i]);
            for (int s = 0; s < S; ++s) {
                const __m128d w = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(a2[s], w2[s])), _mm_mul_pd(a1[s], w1[s]));
                x = _mm_mul_pd(b0[s], _mm_sub_pd(w, w2[s]));
                w2[s] = w1[s];
                w1[s] = w;
            }
            left[i] = static_cast<float>(_mm_cvtsd_f64(x));
            right[i] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(x, x)));
        }
        for (int s = 0; s < S; ++s) {
            double last[2], before[2];  // w[n-1], w[n-2] of left and right
            _mm_storeu_pd(last, w1[s]);
            _mm_storeu_pd(before, w2[s]);
            state_[0][s] = SectionState{last[0], before[0]};
            state_[1][s] = SectionState{last[1], before[1]};
        }
        return false;
    }
#endif
    double b0[S], a1[S], a2[S];
    for (int s = 0; s < S; ++s) {
        b0[s] = coeffs_.section[s].b0;
        a1[s] = coeffs_.section[s].a1;
        a2[s] = coeffs_.section[s].a2;
    }
    double w1[C][S], w2[C][S];
    float* p[C];
    for (int c = 0; c < C; ++c) {
        p[c] = channels[c];
        for (int s = 0; s < S; ++s) {
            w1[c][s] = state_[c][s].w1;
            w2[c][s] = state_[c][s].w2;
        }
    }
    for (int i = 0; i < numSamples; ++i) {
        double x[C];
        for (int c = 0; c < C; ++c) x[c] = p[c][i];
        for (int s = 0; s < S; ++s) {
            for (int c = 0; c < C; ++c) {
                // Direct form II: w[n] = x[n] - a1 w[n-1] - a2 w[n-2]; y[n] = b0 (w[n] - w[n-2]).
                // (x - a2 w2) first keeps the loop-carried path through w1 to one multiply and one add.
                const double w = (x[c] - a2[s] * w2[c][s]) - a1[s] * w1[c][s];
                x[c] = b0[s] * (w - w2[c][s]);
                w2[c][s] = w1[c][s];
                w1[c][s] = w;
            }
        }
        for (int c = 0; c < C; ++c) p[c][i] = static_cast<float>(x[c]);
    }
    for (int c = 0; c < C; ++c)
        for (int s = 0; s < S; ++s) {
            state_[c][s].w1 = w1[c][s];
            state_[c][s].w2 = w2[c][s];
        }
    return false;
}

// n samples from channels[.][at] on, each through the four sections with its own coefficients.
template <int C>
void glideFilter(const Section (*coef)[4], int n, float* const* channels, int at, SectionState (&st)[C][4]) noexcept {
    for (int ch = 0; ch < C; ++ch) {
        SectionState z[4] = {st[ch][0], st[ch][1], st[ch][2], st[ch][3]};
        float* x = channels[ch] + at;
        for (int i = 0; i < n; ++i) {
            double v = x[i];
            for (int s = 0; s < 4; ++s) v = sectionStep(coef[i][s], z[s], v);
            x[i] = static_cast<float>(v);
        }
        for (int s = 0; s < 4; ++s) st[ch][s] = z[s];
    }
}

template <int C>
void SmoothedBandPass<C>::processTransition(int numSamples, float* const* channels) noexcept {
    Params delta;
    for (int j = 0; j < kNumParams; ++j) delta[j] = target_[j] - start_[j];
    const double length = static_cast<double>(length_);
    const int count = numSamples < length_ - elapsed_ ? numSamples : length_ - elapsed_;
    // The parameters of the e-th sample of the glide (e = 1 .. length_), the last one exactly the target.
    auto paramsAt = [&](int e) noexcept {
        if (e == length_) return target_;
        const double t = static_cast<double>(e) / length;
        Params p;
        for (int j = 0; j < kNumParams; ++j) p[j] = start_[j] + delta[j] * t;
        return p;
    };
    Coefficients c = coeffs_;
    auto filterSample = [&](int i) noexcept {
#ifdef TANDREL_DSP_SSE2
        if constexpr (C == 2) {
            // Both channels in the two lanes, the same operations as the scalar loop below.
            __m128d x = _mm_set_pd(channels[1][i], channels[0][i]);
            for (int s = 0; s < c.sections; ++s) {
                const Section& k = c.section[s];
                const __m128d w1 = _mm_set_pd(state_[1][s].w1, state_[0][s].w1);
                const __m128d w2 = _mm_set_pd(state_[1][s].w2, state_[0][s].w2);
                const __m128d w =
                    _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(_mm_set1_pd(k.a2), w2)), _mm_mul_pd(_mm_set1_pd(k.a1), w1));
                x = _mm_mul_pd(_mm_set1_pd(k.b0), _mm_sub_pd(w, w2));
                double lanes[2];
                _mm_storeu_pd(lanes, w);
                state_[0][s] = SectionState{lanes[0], state_[0][s].w1};
                state_[1][s] = SectionState{lanes[1], state_[1][s].w1};
            }
            channels[0][i] = static_cast<float>(_mm_cvtsd_f64(x));
            channels[1][i] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(x, x)));
            return;
        }
#endif
        for (int ch = 0; ch < C; ++ch) {
            double x = channels[ch][i];
            for (int s = 0; s < c.sections; ++s) {
                SectionState& st = state_[ch][s];
                const Section& k = c.section[s];
                const double w = (x - k.a2 * st.w2) - k.a1 * st.w1;
                x = k.b0 * (w - st.w2);
                st.w2 = st.w1;
                st.w1 = w;
            }
            channels[ch][i] = static_cast<float>(x);
        }
    };
    // With the sample rate fixed through the glide (the usual case) pi/fs is computed once.
    const bool fixedRate = delta[kSampleRate] == 0.0;
    const double fixedK = kPi / start_[kSampleRate];
    const double fixedHalf = start_[kSampleRate] * 0.5;
    // Between two realisable ends every interpolated set is realisable; should rounding say
    // otherwise for a sample, that sample keeps the previous coefficients.
    int i = 0;
#ifdef TANDREL_DSP_SSE2
    if (fixedRate && orderFromParam(start_[kOrder]) == 4 && orderFromParam(target_[kOrder]) == 4 && c.sections == 4) {
        // Consecutive samples designed together, one per lane (four at a time, then two): the same
        // bits as one by one. The filter state stays in local variables meanwhile.
        SectionState st[C][4];
        for (int ch = 0; ch < C; ++ch)
            for (int s = 0; s < 4; ++s) st[ch][s] = state_[ch][s];
        auto filter4 = [&](int at, const Section* k) noexcept {
            for (int ch = 0; ch < C; ++ch) {
                double x = channels[ch][at];
                for (int s = 0; s < 4; ++s) x = sectionStep(k[s], st[ch][s], x);
                channels[ch][at] = static_cast<float>(x);
            }
        };
        // Designs lane by lane into c, each sample filtered with the design in force for it.
        auto apply = [&](int at, bool ok, const Section* k) noexcept {
            if (ok)
                for (int j = 0; j < 4; ++j) c.section[j] = k[j];
            filter4(at, c.section.data());
        };
        // Chunks of up to kChunk samples: first every design of the chunk (eight at a time, the
        // designs independent of each other), then the chunk through the filter.
        constexpr int kChunk = 32;
        Section coef[kChunk][4];
        while (i + 7 < count) {
            const int want = (count - i < kChunk ? count - i : kChunk) & ~7;
            int designed = 0;
            bool band = true;
            for (; designed < want; designed += 8) {
                double lo[8] = {}, hi[8] = {};
                for (int j = 0; j < 8; ++j) {
                    const Params p = paramsAt(elapsed_ + designed + 1 + j);
                    band = bandOk(p[kSampleRate], p[kCentre], p[kBandwidth], lo[j], hi[j]) && band;
                }
                if (!band) break;  // the rare unrealisable interpolation: sample by sample below
                const int ok = designEight(fixedK, fixedHalf, lo, hi, coef + designed);
                // A sample whose design failed keeps the coefficients of the one before.
                for (int j = 0; j < 8; ++j) {
                    if ((ok >> j) & 1) continue;
                    const Section* before = designed + j > 0 ? coef[designed + j - 1] : c.section.data();
                    for (int q = 0; q < 4; ++q) coef[designed + j][q] = before[q];
                }
            }
            if (designed > 0) {
                elapsed_ += designed;
                glideFilter<C>(coef, designed, channels, i, st);
                for (int q = 0; q < 4; ++q) c.section[q] = coef[designed - 1][q];
                i += designed;
            }
            if (!band) break;
        }
        for (; i + 3 < count; i += 4) {
            double lo[4] = {}, hi[4] = {};
            bool band = true;
            for (int j = 0; j < 4; ++j) {
                const Params p = paramsAt(elapsed_ + 1 + j);
                band = bandOk(p[kSampleRate], p[kCentre], p[kBandwidth], lo[j], hi[j]) && band;
            }
            if (!band) break;  // the rare unrealisable interpolation: sample by sample below
            elapsed_ += 4;
            SectionsOf<Vec4, 4> d;
            const Mask4 m =
                designCore<Vec4, 4>(Vec4(fixedK), Vec4(fixedHalf), Vec4(Vec2(lo[0], lo[1]), Vec2(lo[2], lo[3])),
                                    Vec4(Vec2(hi[0], hi[1]), Vec2(hi[2], hi[3])), d);
            const int ok = _mm_movemask_pd(m.lo.m) | (_mm_movemask_pd(m.hi.m) << 2);
            Section k[4][4];
            for (int j = 0; j < 4; ++j) {
                k[0][j] = Section{d.b0[j].lo.lane0(), d.a1[j].lo.lane0(), d.a2[j].lo.lane0()};
                k[1][j] = Section{d.b0[j].lo.lane1(), d.a1[j].lo.lane1(), d.a2[j].lo.lane1()};
                k[2][j] = Section{d.b0[j].hi.lane0(), d.a1[j].hi.lane0(), d.a2[j].hi.lane0()};
                k[3][j] = Section{d.b0[j].hi.lane1(), d.a1[j].hi.lane1(), d.a2[j].hi.lane1()};
            }
            for (int j = 0; j < 4; ++j) apply(i + j, (ok >> j) & 1, k[j]);
        }
        for (; i + 1 < count; i += 2) {
            const Params p0 = paramsAt(elapsed_ + 1);
            const Params p1 = paramsAt(elapsed_ + 2);
            elapsed_ += 2;
            double lo0 = 0, hi0 = 0, lo1 = 0, hi1 = 0;
            const bool band0 = bandOk(p0[kSampleRate], p0[kCentre], p0[kBandwidth], lo0, hi0);
            const bool band1 = bandOk(p1[kSampleRate], p1[kCentre], p1[kBandwidth], lo1, hi1);
            if (band0 && band1) {
                SectionsOf<Vec2, 4> d;
                const int ok = _mm_movemask_pd(
                    designCore<Vec2, 4>(Vec2(fixedK), Vec2(fixedHalf), Vec2(lo0, lo1), Vec2(hi0, hi1), d).m);
                Section k[2][4];
                for (int j = 0; j < 4; ++j) {
                    k[0][j] = Section{d.b0[j].lane0(), d.a1[j].lane0(), d.a2[j].lane0()};
                    k[1][j] = Section{d.b0[j].lane1(), d.a1[j].lane1(), d.a2[j].lane1()};
                }
                apply(i, ok & 1, k[0]);
                apply(i + 1, ok & 2, k[1]);
            } else {
                if (band0) designOrder4(fixedK, fixedHalf, lo0, hi0, c);
                filter4(i, c.section.data());
                if (band1) designOrder4(fixedK, fixedHalf, lo1, hi1, c);
                filter4(i + 1, c.section.data());
            }
        }
        for (int ch = 0; ch < C; ++ch)
            for (int s = 0; s < 4; ++s) state_[ch][s] = st[ch][s];
    }
#endif
    for (; i < count; ++i) {
        ++elapsed_;
        const Params p = paramsAt(elapsed_);
        const int order = orderFromParam(p[kOrder]);
        if (fixedRate) designChecked(p[kSampleRate], fixedK, order, p[kCentre], p[kBandwidth], c);
        else design(p[kSampleRate], order, p[kCentre], p[kBandwidth], c);
        filterSample(i);
    }
    coeffs_ = c;
    if (elapsed_ == length_) {
        start_ = target_;
        elapsed_ = length_ = 0;
    }
    if (count < numSamples) {
        float* rest[C];
        for (int ch = 0; ch < C; ++ch) rest[ch] = channels[ch] + count;
        switch (coeffs_.sections) {
            case 1:
                processSteady<1>(numSamples - count, rest);
                break;
            case 2:
                processSteady<2>(numSamples - count, rest);
                break;
            case 3:
                processSteady<3>(numSamples - count, rest);
                break;
            default:
                processSteady<4>(numSamples - count, rest);
                break;
        }
    }
}

template <int C>
void SmoothedBandPass<C>::process(int numSamples, float* const* channels, float* sums, const OutputMix* mix) noexcept {
    if (sums != nullptr)
        for (int c = 0; c < C; ++c) sums[c] = 0.0f;
    if (numSamples <= 0 || channels == nullptr) return;
    for (int c = 0; c < C; ++c)
        if (channels[c] == nullptr) return;
    if (mix != nullptr && mix->gain == nullptr) mix = nullptr;
    bool done = false;  // mix applied and sums formed
    if (configured_) {
        ScopedFlushDenormals flush;
        if (inTransition()) {
            processTransition(numSamples, channels);
        } else {
            switch (coeffs_.sections) {
                case 1:
                    processSteady<1>(numSamples, channels);
                    break;
                case 2:
                    processSteady<2>(numSamples, channels);
                    break;
                case 3:
                    processSteady<3>(numSamples, channels);
                    break;
                default:
                    done = processSteady<4>(numSamples, channels, sums, mix);
                    break;
            }
        }
        healState();
    }
    if (done) return;
    if (mix != nullptr)
        for (int c = 0; c < C; ++c)
            for (int i = 0; i < numSamples; ++i)
                channels[c][i] = applyOutputMix(channels[c][i], mix->gain[i], mix->mix, mix->dry);
    if (sums != nullptr) {
        for (int c = 0; c < C; ++c) {
            float acc = 0.0f;
            for (int i = 0; i < numSamples; ++i) acc += channels[c][i] * channels[c][i];
            sums[c] = acc;
        }
    }
}

template class SmoothedBandPass<1>;
template class SmoothedBandPass<2>;

}  // namespace dsp
