// Test-only reference for the band-pass kit, written independently of dsp/:
//  - analyticMagnitude: the closed-form magnitude of the digital Butterworth band-pass;
//  - RefBandPass: a slow design in complex long double (prototype poles on the unit circle,
//    band-pass transform by solving the quadratic, bilinear map z = (1+s)/(1-s), section gains
//    matched numerically to the analog sections) run in direct form II in long double;
//  - RefSmoothedBandPass: the smoothing rule written out plainly, redesigning
//    with RefBandPass at every sample of a transition.
// The section layout (one section per band-pass pole pair, the smaller pole of each prototype
// pole first, each section the image of BW s / ((s - q)(s - q*))) is the one the kit documents;
// it matters only while the coefficients change, where a direct-form-II filter's output depends
// on how the gain is spread over its sections.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace ref {

using LD = long double;
using CLD = std::complex<long double>;
constexpr LD kPi = 3.141592653589793238462643383279502884L;

// |H| of the order-N digital Butterworth band-pass with edges lo, hi at frequency f.
inline LD analyticMagnitude(LD f, LD fs, LD lo, LD hi, int order = 4) {
    const LD w = std::tan(kPi * f / fs);
    const LD wl = std::tan(kPi * lo / fs);
    const LD wh = std::tan(kPi * hi / fs);
    const LD r = (w * w - wl * wh) / (w * (wh - wl));
    return 1.0L / std::sqrt(1.0L + std::pow(r * r, static_cast<LD>(order)));
}

inline LD toDb(LD m) { return 20.0L * std::log10(m); }

struct Section {
    LD b0 = 0, a1 = 0, a2 = 0;  // b0 (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2)
};

// Frequency response of a cascade of such sections at f.
template <class Sections>
CLD response(const Sections& sections, int count, LD f, LD fs) {
    const CLD zi = std::polar(1.0L, -2.0L * kPi * f / fs);  // z^-1
    CLD h = 1.0L;
    for (int i = 0; i < count; ++i) {
        const LD b0 = sections[i].b0, a1 = sections[i].a1, a2 = sections[i].a2;
        h *= b0 * (1.0L - zi * zi) / (1.0L + a1 * zi + a2 * zi * zi);
    }
    return h;
}

// Reference design; returns an empty vector when the band is not one the text allows.
inline std::vector<Section> design(LD fs, int order, LD centre, LD bandwidth) {
    std::vector<Section> out;
    const LD lo = centre - bandwidth / 2, hi = centre + bandwidth / 2;
    if (!(std::isfinite(fs) && std::isfinite(centre) && std::isfinite(bandwidth))) return out;
    if (!(fs > 0 && bandwidth > 0 && lo > 0 && hi < fs / 2) || order < 1 || order > 4) return out;
    const LD wl = std::tan(kPi * lo / fs), wh = std::tan(kPi * hi / fs);
    const LD bw = wh - wl, w0sq = wl * wh;
    // Section for the analog pole pair q, conj(q) (or the real pair of the real prototype pole):
    // denominator from the z poles, gain matched so that the digital section equals
    // BW s / ((s - q)(s - q*)) at s = j tan(pi f0/fs) for some frequency f0 inside the band.
    auto makeSection = [&](CLD zp1, CLD zp2, CLD q1, CLD q2) {
        Section s;
        s.a1 = -(zp1 + zp2).real();
        s.a2 = (zp1 * zp2).real();
        s.b0 = 1;
        const LD f0 = std::atan(std::sqrt(w0sq)) * fs / kPi;  // centre, digital
        const CLD sj(0, std::tan(kPi * f0 / fs));
        const CLD analog = bw * sj / ((sj - q1) * (sj - q2));
        std::array<Section, 1> one{s};
        const CLD digital = response(one, 1, f0, fs);
        s.b0 = std::abs(analog) / std::abs(digital);
        return s;
    };
    auto toZ = [](CLD s) { return (1.0L + s) / (1.0L - s); };
    for (int k = 0; k < order; ++k) {
        const CLD p = std::polar(1.0L, kPi * (2 * k + order + 1) / (2.0L * order));
        if (p.imag() < -1e-9L) continue;  // conjugate of a pole already taken
        if (std::fabs(p.imag()) <= 1e-9L) {
            // Real pole -1: s^2 + BW s + W0^2.
            const CLD root = std::sqrt(CLD(bw * bw - 4 * w0sq, 0));
            const CLD q1 = (-bw + root) / 2.0L, q2 = (-bw - root) / 2.0L;
            out.push_back(makeSection(toZ(q1), toZ(q2), q1, q2));
            continue;
        }
        const CLD root = std::sqrt(p * p * bw * bw - 4.0L * w0sq);
        CLD qa = (p * bw + root) / 2.0L, qb = (p * bw - root) / 2.0L;
        if (std::abs(qa) > std::abs(qb)) std::swap(qa, qb);
        out.push_back(makeSection(toZ(qa), std::conj(toZ(qa)), qa, std::conj(qa)));
        out.push_back(makeSection(toZ(qb), std::conj(toZ(qb)), qb, std::conj(qb)));
    }
    return out;
}

// Direct form II cascade in long double with per-channel state.
class RefBandPass {
public:
    void setSections(const std::vector<Section>& s) { sections_ = s; }
    const std::vector<Section>& sections() const { return sections_; }
    LD tick(LD x, int channel) {
        auto& st = state_[channel];
        for (size_t i = 0; i < sections_.size(); ++i) {
            const Section& k = sections_[i];
            const LD w = x - k.a1 * st[i][0] - k.a2 * st[i][1];
            x = k.b0 * (w - st[i][1]);
            st[i][1] = st[i][0];
            st[i][0] = w;
        }
        return x;
    }

private:
    std::vector<Section> sections_;
    LD state_[2][4][2] = {};
};

// The smoothing rule, from the text: first set at once; later sets glide linearly over L
// processed samples, redesigning every sample; a set during a glide starts from the values
// reached; unrealisable sets are ignored.
class RefSmoothedBandPass {
public:
    using P = std::array<double, 4>;
    explicit RefSmoothedBandPass(int length = 1024) : length_(length) {}

    bool set(const P& p) {
        const int order = static_cast<int>(std::lround(p[1]));
        if (design(p[0], order, p[2], p[3]).empty()) return false;
        if (!configured_) {
            configured_ = true;
            start_ = target_ = p;
            k_ = length_;
            filter_.setSections(design(p[0], order, p[2], p[3]));
            return true;
        }
        start_ = current();
        target_ = p;
        k_ = 0;
        if (start_ == target_) k_ = length_;
        return true;
    }
    P target() const { return target_; }
    P current() const {
        if (k_ >= length_) return target_;
        P p;
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<double>(start_[i] + (static_cast<LD>(target_[i]) - start_[i]) * k_ / length_);
        return p;
    }
    // Filters one frame of `channels` samples.
    void tick(float* frame, int channels) {
        if (!configured_) return;
        if (k_ < length_) {
            ++k_;
            const P p = current();
            const auto s = design(p[0], static_cast<int>(std::lround(p[1])), p[2], p[3]);
            if (!s.empty()) filter_.setSections(s);
        }
        for (int c = 0; c < channels; ++c) frame[c] = static_cast<float>(filter_.tick(frame[c], c));
    }
    void process(float* const* ch, int channels, int n) {
        for (int i = 0; i < n; ++i) {
            float frame[2];
            for (int c = 0; c < channels; ++c) frame[c] = ch[c][i];
            tick(frame, channels);
            for (int c = 0; c < channels; ++c) ch[c][i] = frame[c];
        }
    }

private:
    int length_;
    bool configured_ = false;
    P start_{}, target_{};
    int k_ = 0;
    RefBandPass filter_;
};

}  // namespace ref
