// The sum of squares as the radio chain's destruction stage defines it: added one sample at a time,
// in index order, in single precision. Four samples per call for the vector loops that form it.
#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>

namespace dsp {

// acc + v0^2 + v1^2 + v2^2 + v3^2, each square and each addition rounded to single precision in
// that order (the squares in one multiply; the additions cannot be reordered).
inline float addSquaresInOrder(float acc, __m128 v) noexcept {
    const __m128 sq = _mm_mul_ps(v, v);
    __m128 a = _mm_add_ss(_mm_set_ss(acc), sq);
    a = _mm_add_ss(a, _mm_shuffle_ps(sq, sq, 1));
    a = _mm_add_ss(a, _mm_shuffle_ps(sq, sq, 2));
    a = _mm_add_ss(a, _mm_shuffle_ps(sq, sq, 3));
    return _mm_cvtss_f32(a);
}

}  // namespace dsp
#endif
