// The band-pass design's arithmetic, written once over the number type V: double for one design,
// SIMD types for several at once. Included by bandpass.cpp into the namespace of the number types
// it is compiled for (plain SSE2, and AVX where the compiler can target it); not a header of its
// own. Needs kProto and, for V, the operators + - * / > >= < and vsqrt, vabs, vcopysign, select,
// both.

// A value kept as num/den: the design never divides by a tangent's denominator (see designCore).
template <class V>
struct Fraction {
    V num;
    V den;
};
// tan z for |z| <= pi/4 as a fraction num/den: Cephes' approximation
// tan z = z + z^3 P(z^2)/Q(z^2), numerator and denominator divided by Q's constant term and
// evaluated in Estrin's scheme. num/den is within a few ulp of tan z.
template <class V>
inline Fraction<V> tanPoly(V z) noexcept {
    constexpr double P0 = -1.30936939181383777646e4;
    constexpr double P1 = 1.15351664838587416140e6;
    constexpr double P2 = -1.79565251976484877988e7;
    constexpr double Q1 = 1.36812963470692954678e4;
    constexpr double Q2 = -1.32089234440210967447e6;
    constexpr double Q3 = 2.50083801823357915839e7;
    constexpr double Q4 = -5.38695755929454629881e7;
    // den = Q(z^2)/Q4, num = z (Q(z^2) + z^2 P(z^2)) / Q4, as polynomials in zz = z^2.
    constexpr double d1 = Q3 / Q4, d2 = Q2 / Q4, d3 = Q1 / Q4, d4 = 1.0 / Q4;
    constexpr double n1 = (Q3 + P2) / Q4, n2 = (Q2 + P1) / Q4, n3 = (Q1 + P0) / Q4;
    const V zz = z * z;
    const V z4 = zz * zz;
    const V zzz = z * zz;
    const V z5 = z * z4;
    const V den = (V(1.0) + V(d1) * zz) + z4 * ((V(d2) + V(d3) * zz) + V(d4) * z4);
    const V num = (z + V(n1) * zzz) + z5 * ((V(n2) + V(n3) * zz) + V(d4) * z4);
    return {num, den};
}

// tan(pi f / fs) for 0 <= f < fs/2 as a fraction; `k` = pi / fs, `half` = fs / 2. Above fs/4 the
// complement is used, tan x = 1 / tan(pi/2 - x), with pi/2 - x = (fs/2 - f) k: exact in its
// difference and ready as early as x itself.
template <class V>
inline Fraction<V> tanFraction(V f, V k, V half) noexcept {
    const auto upper = f > V(0.5) * half;
    const Fraction<V> t = tanPoly(select(upper, (half - f) * k, f * k));
    return {select(upper, t.den, t.num), select(upper, t.num, t.den)};
}

// Coefficients of N sections in a number type V.
template <class V, int N>
struct SectionsOf {
    V b0[N], a1[N], a2[N];
};

// The design of order N for the band lo..hi (Hz), k = pi / fs; the caller has checked the band.
// Returns whether every section is strictly stable (per lane for Vec2).
//
// Each prototype pole p gives the two band-pass poles q solving q^2 - p BW q + W0^2 = 0 (BW and
// W0^2 from the pre-warped edges Wlo = tan(pi lo/fs), Whi = tan(pi hi/fs)); each q with its
// conjugate makes one section, the bilinear image of BW s / (s^2 + A s + B), A = -2 Re q,
// B = |q|^2:  b0 = BW / D, a1 = 2 (B - 1) / D, a2 = (1 - A + B) / D, D = 1 + A + B.
// With the tangents kept as fractions Wlo = nl/dl, Whi = nh/dh, the whole analog design is done
// in frequencies scaled by S = dl dh (BW' = BW S, W0^2' = W0^2 S^2, q' = q S), and S enters only
// the section formulas: b0 = BW' S / (S^2 + A'S + B'), a1 = 2 (B' - S^2) / (...),
// a2 = (S^2 - A'S + B') / (...). A design is a chain of dependent operations: pi / fs, the
// tangent polynomials, two nested square roots per prototype pole (the complex square root), one
// division per section; the pole pairs and the sections run side by side.
template <class V, int N>
inline auto designCore(V k, V half, V lo, V hi, SectionsOf<V, N>& out) noexcept {
    constexpr int kPairs = N / 2;
    const Fraction<V> tl = tanFraction(lo, k, half);
    const Fraction<V> th = tanFraction(hi, k, half);
    const V scale = tl.den * th.den;
    const V scale2 = scale * scale;
    const V bw = th.num * tl.den - tl.num * th.den;  // BW S
    const V w0sq = (tl.num * th.num) * scale;        // W0^2 S^2
    const V bw2 = bw * bw;
    const V bwS = bw * scale;

    V num0[N], num1[N], num2[N], den[N];
    int n = 0;
    for (int i = 0; i < kPairs; ++i) {
        const double pr = kProto[N][i].re;
        const double pi = kProto[N][i].im;
        // d = (p BW)^2 - 4 W0^2 and sqrt(d) = sr + j si with sr >= 0: the larger of |sr|, |si| is
        // u = sqrt((|d| + |dr|)/2), the smaller |di| / (2u). To spare that division the pole q2 is
        // carried multiplied by t = 2u, and every section quantity below by t^2. From 2d instead
        // of d, t^2 = |2d| + |2 dr| needs no halving; q2 t = (p BW - sqrt d) u = p BW t/2 - sqrt(d) u,
        // where sr u and si u are u^2 = t^2/4 and |di|/2 = |2 di|/4.
        const V dr = bw2 * V(2.0 * (pr * pr - pi * pi)) - V(8.0) * w0sq;  // 2 dr
        const V di = bw2 * V(4.0 * pr * pi);                              // 2 di
        const V tt = vsqrt(dr * dr + di * di) + vabs(dr);                 // t^2
        const V u = vsqrt(tt);                                            // t
        const V hdi = V(0.25) * vabs(di);                                 // |di|/2
        const V huu = V(0.25) * tt;                                       // u^2
        const auto drPositive = dr >= V(0.0);
        const V sru = select(drPositive, huu, hdi);                 // sr u
        const V siu = vcopysign(select(drPositive, hdi, huu), di);  // si u
        // The larger root q2 = (p BW - sqrt d)/2 has no cancellation; times t:
        const V s2 = V(0.5 * pr) * bw * u - sru;  // Re q2 t
        const V o2 = V(0.5 * pi) * bw * u - siu;  // Im q2 t
        const V bigB = s2 * s2 + o2 * o2;         // |q2|^2 t^2
        const V bigA = V(-2.0) * s2;              // -2 Re q2 t
        const V su = scale * u;
        const V su2 = su * su;  // S^2 t^2
        // The smaller root q1 = W0^2 / q2: A1 = A2 W0^2 / B2, B1 = W0^4 / B2; multiplied by B2 t^2.
        const V s2b = scale2 * bigB;
        const V aw = (bigA * w0sq) * su;
        const V w0u = w0sq * u;
        const V w0u2 = w0u * w0u;
        num0[n] = bwS * bigB;
        num1[n] = V(2.0) * (w0u2 - s2b);
        num2[n] = (s2b - aw) + w0u2;
        den[n] = (s2b + aw) + w0u2;
        ++n;
        // The larger root itself, multiplied by t^2.
        const V as = bigA * su;
        num0[n] = bwS * tt;
        num1[n] = V(2.0) * (bigB - su2);
        num2[n] = (su2 - as) + bigB;
        den[n] = (su2 + as) + bigB;
        ++n;
    }
    if constexpr ((N & 1) != 0) {  // the real prototype pole -1: A = BW, B = W0^2
        const V as = bw * scale;
        num0[n] = bwS;
        num1[n] = V(2.0) * (w0sq - scale2);
        num2[n] = (scale2 - as) + w0sq;
        den[n] = (scale2 + as) + w0sq;
        ++n;
    }
    auto ok = V(0.0) < V(1.0);
    for (int i = 0; i < N; ++i) {
        const V inv = V(1.0) / den[i];
        out.b0[i] = num0[i] * inv;
        out.a1[i] = num1[i] * inv;
        out.a2[i] = num2[i] * inv;
        // Strictly inside the stability triangle; false for NaN.
        ok = both(ok, both(out.a2[i] < V(1.0), vabs(out.a1[i]) < V(1.0) + out.a2[i]));
        ok = both(ok, vabs(out.b0[i]) < V(1.7976931348623157e308));
    }
    return ok;
}
