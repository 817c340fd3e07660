// The sine of a running phase without a sine per sample.
//
// A running phase is kept the plain way, phi[k+1] = phi[k] + increment, each sum rounded to double,
// and never wrapped; run() gives sin(phi[k]) for a block of such phases. Where the phase does not
// change binade, every one of those additions adds the same amount r (the increment rounded to
// the phase's spacing), so phi[k] = phi[0] + k r exactly. There run() takes sin and cos of phi[0]
// once and turns them on by a table of cos/sin(i r), i = 0..15, and by 16 r for every further 16
// samples: two multiplies and an add per sample, no error building up beyond one block. Where
// that cannot be shown exactly (the phase crossing a power of two, a rounding tie, a first block
// starting at 0, huge or non-finite values) run() takes std::sin of each such sample instead.
// Either way the result is within a few units in the 15th decimal of std::sin(phi[k]) and the
// returned phase is bit for bit the one the plain additions give.
//
// Real time: run() is noexcept, allocates nothing, takes no lock. One object per user thread.
#pragma once

namespace dsp {

class SineOscillator {
public:
    static constexpr int kTable = 16;

    // out[k] = sin(phi[k]) for k = 0 .. n-1 with phi[0] = phase and phi[k+1] = phi[k] + increment
    // (rounded to double); returns phi[n]. n <= 0 writes nothing and returns phase.
    double run(double phase, double increment, int n, double* out) noexcept;

private:
    // Samples of a run with constant step from `phase`: > 0 done (phase advanced), < 0 that many
    // samples are to be taken the plain way.
    int fastRun(double& phase, double increment, int maxLen, double* out) noexcept;
    void buildTable(double step) noexcept;

    bool haveTable_ = false;
    double step_ = 0.0;  // the step r the table was built for
    double tc_[kTable] = {};
    double ts_[kTable] = {};
    double sc_ = 1.0;  // cos(16 r)
    double ss_ = 0.0;  // sin(16 r)
};

}  // namespace dsp
