// Filter kit benchmarks. Figures are nanoseconds per frame ("ns/frame"), one frame being one
// sample of every channel, in 480-frame blocks (10 ms at 48 kHz), or per design. Every benchmark
// has a twin "Textbook/..." timing the straightforward implementation of textbook.h on the same
// work in the same run: run with --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// and bench/dsp/ratios.py turns the output into ratios.
#include "dsp/butterworth_bandpass.h"
#include "dsp/smoothed_bandpass.h"
#include "bench/dsp/textbook.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kBlock = 480;

std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

benchmark::Counter perFrame(double frames) {
    return benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The band-pass alone with fixed coefficients.
template <int C>
void BM_BandPassSteady(benchmark::State& state) {
    dsp::SmoothedBandPass<C> f(1024);
    f.setParams(dsp::paramsForEdges(48000, 4, 300, 3000));
    std::vector<float> src[2] = {noise(kBlock, 1), noise(kBlock, 2)};
    std::vector<float> buf[2] = {src[0], src[1]};
    float* ch[2] = {buf[0].data(), buf[1].data()};
    double frames = 0;
    for (auto _ : state) {
        f.process(kBlock, ch);
        benchmark::DoNotOptimize(buf[0].data());
        frames += kBlock;
    }
    state.counters["ns/frame"] = perFrame(frames);
}
BENCHMARK_TEMPLATE(BM_BandPassSteady, 1)->Name("BandPassSteady/mono");
BENCHMARK_TEMPLATE(BM_BandPassSteady, 2)->Name("BandPassSteady/stereo");

// One redesign: the pure design function, cycling through bands so nothing is folded away.
void BM_Redesign(benchmark::State& state) {
    std::vector<dsp::Params> bands;
    for (int i = 0; i < 64; ++i) bands.push_back(dsp::paramsForEdges(48000, 4, 60 + 14.0 * i, 1000 + 78.0 * i));
    dsp::Coefficients c;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::designBandPass(bands[i], c));
        benchmark::DoNotOptimize(c);
        i = (i + 1) & 63;
    }
    state.counters["ns/design"] = perFrame(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Redesign)->Name("Redesign");

// The band-pass during a 1024-sample transition: every iteration applies a new band and
// processes the 1024 frames of the glide (blocks of 480, 480, 64).
template <int C>
void BM_BandPassTransition(benchmark::State& state) {
    dsp::SmoothedBandPass<C> f(1024);
    const dsp::Params a = dsp::paramsForEdges(48000, 4, 300, 3000);
    const dsp::Params b = dsp::paramsForEdges(48000, 4, 700, 1800);
    f.setParams(a);
    std::vector<float> buf[2] = {noise(kBlock, 1), noise(kBlock, 2)};
    float* ch[2] = {buf[0].data(), buf[1].data()};
    bool toB = true;
    double frames = 0;
    for (auto _ : state) {
        f.setParams(toB ? b : a);
        toB = !toB;
        f.process(kBlock, ch);
        f.process(kBlock, ch);
        f.process(1024 - 2 * kBlock, ch);
        benchmark::DoNotOptimize(buf[0].data());
        frames += 1024;
    }
    state.counters["ns/frame"] = perFrame(frames);
}
BENCHMARK_TEMPLATE(BM_BandPassTransition, 1)->Name("BandPassTransition/mono");
BENCHMARK_TEMPLATE(BM_BandPassTransition, 2)->Name("BandPassTransition/stereo");

}  // namespace

// ---------------------------------------------------------------------------------------------
// The textbook twins.

template <int C>
void BM_TextbookSteady(benchmark::State& state) {
    textbook::BandPass f(1024);
    f.set(300, 3000);
    std::vector<float> src[2] = {noise(kBlock, 1), noise(kBlock, 2)};
    std::vector<float> buf[2] = {src[0], src[1]};
    float* ch[2] = {buf[0].data(), buf[1].data()};
    double frames = 0;
    for (auto _ : state) {
        f.process(ch, C, kBlock);
        benchmark::DoNotOptimize(buf[0].data());
        frames += kBlock;
    }
    state.counters["ns/frame"] = perFrame(frames);
}
BENCHMARK_TEMPLATE(BM_TextbookSteady, 1)->Name("Textbook/BandPassSteady/mono");
BENCHMARK_TEMPLATE(BM_TextbookSteady, 2)->Name("Textbook/BandPassSteady/stereo");

void BM_TextbookRedesign(benchmark::State& state) {
    std::vector<std::pair<double, double>> bands;
    for (int i = 0; i < 64; ++i) bands.emplace_back(60 + 14.0 * i, 1000 + 78.0 * i);
    size_t i = 0;
    for (auto _ : state) {
        textbook::Design d = textbook::design(48000, bands[i].first, bands[i].second);
        benchmark::DoNotOptimize(d);
        i = (i + 1) & 63;
    }
    state.counters["ns/design"] = perFrame(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TextbookRedesign)->Name("Textbook/Redesign");

template <int C>
void BM_TextbookTransition(benchmark::State& state) {
    textbook::BandPass f(1024);
    f.set(300, 3000);
    std::vector<float> buf[2] = {noise(kBlock, 1), noise(kBlock, 2)};
    float* ch[2] = {buf[0].data(), buf[1].data()};
    bool toB = true;
    double frames = 0;
    for (auto _ : state) {
        if (toB) {
            f.set(700, 1800);
        } else {
            f.set(300, 3000);
        }
        toB = !toB;
        f.process(ch, C, kBlock);
        f.process(ch, C, kBlock);
        f.process(ch, C, 1024 - 2 * kBlock);
        benchmark::DoNotOptimize(buf[0].data());
        frames += 1024;
    }
    state.counters["ns/frame"] = perFrame(frames);
}
BENCHMARK_TEMPLATE(BM_TextbookTransition, 1)->Name("Textbook/BandPassTransition/mono");
BENCHMARK_TEMPLATE(BM_TextbookTransition, 2)->Name("Textbook/BandPassTransition/stereo");

BENCHMARK_MAIN();
