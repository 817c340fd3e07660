#include "dsp/sine_oscillator.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace dsp {

namespace {

// Shorter runs are cheaper with a plain std::sin per sample than with an anchor (and a table).
constexpr int kMinRun = 24;

// The power of two at or below |x| (x normal and finite).
inline double binadeOf(double x) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7FF0000000000000ULL;
    double p;
    std::memcpy(&p, &bits, sizeof p);
    return p;
}

// Whether |x| is an odd multiple of the spacing of doubles around it (the last significand bit).
inline bool oddInBinade(double x) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 1u) != 0;
}

}  // namespace

double SineOscillator::run(double phase, double increment, int n, double* out) noexcept {
    double phi = phase;
    int k = 0;
    while (k < n) {
        const int done = fastRun(phi, increment, n - k, out + k);
        if (done > 0) {
            k += done;
            continue;
        }
        int plain = -done;
        if (plain < 1) plain = 1;
        if (plain > n - k) plain = n - k;
        for (int j = 0; j < plain; ++j) {
            out[k++] = std::sin(phi);
            phi += increment;
        }
    }
    return phi;
}

int SineOscillator::fastRun(double& phase, double inc, int maxLen, double* out) noexcept {
    const double phi = phase;
    const double a = std::fabs(phi);
    // Non-finite values and phases at the ends of the double range: the plain way throughout.
    if (!(a <= 1e300) || !(std::fabs(inc) <= 1e300)) return -maxLen;
    if (!(a >= DBL_MIN)) return -1;  // 0 or subnormal: one plain sample moves it on

    // The binade [lower, upper) of |phi| and the spacing u of doubles in it.
    const double lower = binadeOf(a);
    const double upper = 2.0 * lower;
    const double u = lower * 0x1p-52;

    // The first addition and its exact rounding error (Knuth's two-sum).
    const double next = phi + inc;
    const double bv = next - phi;
    const double av = next - bv;
    const double err = (phi - av) + (inc - bv);
    // On a tie (|err| = u/2, common: the increment is a float value times a frequency, short in
    // bits) round-to-nearest-even takes the even neighbour. From a phase that is an even multiple of
    // u the step then is the same every time (the sum lands on an even multiple again); from an odd
    // one the first step differs: take that sample the plain way.
    if (!(std::fabs(err) < 0.5 * u)) {
        if (!(std::fabs(err) == 0.5 * u) || oddInBinade(a)) return -1;
    }
    const double r = bv;  // next - phi, exact

    // phi[j] = phi + j r for every j whose phase phi + j r stays within [lower + u, upper - u] in
    // magnitude: there phi[j] + inc = phi[j+1] + err with |err| <= u/2 and the spacing around
    // phi[j+1] is u on both sides, so the rounded sum is phi[j+1] again (on a tie, phi[j+1] is the
    // even neighbour); j r and phi + j r are multiples of u within the binade, so computing them is
    // exact.
    int len = maxLen;
    if (r != 0.0) {
        const double grow = phi > 0.0 ? r : -r;  // change of |phi| per step
        const double room = grow > 0.0 ? (upper - u) - a : a - (lower + u);
        const double stepSize = std::fabs(r);
        if (!(room >= stepSize)) return -1;
        double jmax = std::floor(room / stepSize);
        if (jmax > maxLen - 1) jmax = maxLen - 1;
        int j = static_cast<int>(jmax);
        auto inside = [&](int jj) noexcept {
            const double v = a + static_cast<double>(jj) * grow;
            return v >= lower + u && v <= upper - u;
        };
        while (j > 0 && !inside(j)) --j;  // the division may round up by one
        len = j + 1;
    }
    if (len < kMinRun && len < maxLen) return -len;

    if (!haveTable_ || r != step_) buildTable(r);
    double ac = std::cos(phi);
    double as = std::sin(phi);
    for (int b = 0; b < len; b += kTable) {
        const int m = len - b < kTable ? len - b : kTable;
        double* o = out + b;
        // sin(phi + (b + i) r) = sin(anchor) cos(i r) + cos(anchor) sin(i r)
        for (int i = 0; i < m; ++i) o[i] = as * tc_[i] + ac * ts_[i];
        const double nc = ac * sc_ - as * ss_;
        const double ns = as * sc_ + ac * ss_;
        ac = nc;
        as = ns;
    }
    phase = (phi + static_cast<double>(len - 1) * r) + inc;  // the last phase, exact, plus one addition
    return len;
}

void SineOscillator::buildTable(double r) noexcept {
    // Powers of two times r are exact: take those from the library, combine the rest from them
    // (at most three products deep, a few units in the last place).
    auto set = [&](int i, double angle) noexcept {
        tc_[i] = std::cos(angle);
        ts_[i] = std::sin(angle);
    };
    auto product = [&](int i, int x, int y) noexcept {
        tc_[i] = tc_[x] * tc_[y] - ts_[x] * ts_[y];
        ts_[i] = ts_[x] * tc_[y] + tc_[x] * ts_[y];
    };
    tc_[0] = 1.0;
    ts_[0] = 0.0;
    set(1, r);
    set(2, 2.0 * r);
    set(4, 4.0 * r);
    set(8, 8.0 * r);
    product(3, 2, 1);
    product(5, 4, 1);
    product(6, 4, 2);
    product(7, 4, 3);
    for (int i = 1; i < 8; ++i) product(8 + i, 8, i);
    sc_ = std::cos(16.0 * r);
    ss_ = std::sin(16.0 * r);
    step_ = r;
    haveTable_ = true;
}

}  // namespace dsp
