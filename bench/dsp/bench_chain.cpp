// Whole radio chain, every stage on (ring modulator at 30 Hz, fudge 2): nanoseconds per frame in
// 480-frame blocks, in steady state and over the 1024 frames after a band change (both band-passes
// gliding), each with its "Textbook/..." twin (textbook.h). Each iteration copies a fresh block of
// voice-like noise into the buffer first (included in the figures, ~1%).
#include "radio/radiofx_chain.h"
#include "bench/dsp/textbook.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kBlock = 480;

// Draws Gaussian noise (mean 0, spread 4000) and clamps each draw to the 16-bit range before the
// cast, so a draw of 40000 becomes 32767 rather than an out-of-range conversion; a fixed seed
// gives every run the same block.
std::vector<short> voice(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d(0.f, 4000.f);
    std::vector<short> v(n);
    for (short& x : v) x = static_cast<short>(std::max(-32768.f, std::min(32767.f, d(gen))));
    return v;
}

// BM_ChainAfterBandChange keeps its own pointer to this object and moves the bands through it
// between iterations.
std::shared_ptr<RadioFX_Settings> allOn() {
    auto s = std::make_shared<RadioFX_Settings>();
    s->low_freq = 300;
    s->high_freq = 3000;
    s->rm_mod_freq = 30;
    s->rm_mix = 0.5;
    s->fudge = 2;
    s->o_freq_lo = 500;
    s->o_freq_hi = 2500;
    s->enabled = true;
    return s;
}

// kIsRate divides the count by elapsed seconds and kInvert turns that over, giving seconds per
// frame: 48000 frames in 0.48 ms yields 1e-8, reported as 10n.
benchmark::Counter perFrame(double frames) {
    return benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ChainSteady(benchmark::State& state) {
    // range(0) is the channel count; buffers hold kBlock * channels interleaved shorts.
    const int channels = static_cast<int>(state.range(0));
    RadioFX_Chain chain(allOn());
    const std::vector<short> src = voice(kBlock * channels, 1);
    std::vector<short> buf = src;
    for (int i = 0; i < 4; ++i) chain.process(buf.data(), kBlock, channels);  // glides over
    double frames = 0;
    for (auto _ : state) {
        // Restoring the source block each iteration means the chain always filters the same input,
        // never its own previous output.
        std::memcpy(buf.data(), src.data(), src.size() * sizeof(short));
        chain.process(buf.data(), kBlock, channels);
        // Keeps the writes into the buffer from being discarded as unused.
        benchmark::DoNotOptimize(buf.data());
        frames += kBlock;
    }
    state.counters["ns/frame"] = perFrame(frames);
}
BENCHMARK(BM_ChainSteady)->Name("ChainSteady/mono")->Arg(1);
BENCHMARK(BM_ChainSteady)->Name("ChainSteady/stereo")->Arg(2);

// Every iteration moves both bands and processes the 1024 frames of the glide (480, 480, 64).
void BM_ChainAfterBandChange(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    auto settings = allOn();
    RadioFX_Chain chain(settings);
    const std::vector<short> src = voice(kBlock * channels, 2);
    std::vector<short> buf = src;
    for (int i = 0; i < 4; ++i) chain.process(buf.data(), kBlock, channels);
    bool flip = false;
    double frames = 0;
    for (auto _ : state) {
        // The first iteration moves from the initial 300/3000 to 400/2800, the next back again, so
        // every iteration is a real band change.
        settings->low_freq = flip ? 300 : 400;
        settings->high_freq = flip ? 3000 : 2800;
        settings->o_freq_lo = flip ? 500 : 600;
        settings->o_freq_hi = flip ? 2500 : 2200;
        flip = !flip;
        // 480 + 480 + 64 = 1024 frames; the last, shorter block copies only its own n * channels
        // samples.
        for (int n : {kBlock, kBlock, 1024 - 2 * kBlock}) {
            std::memcpy(buf.data(), src.data(), static_cast<size_t>(n) * channels * sizeof(short));
            chain.process(buf.data(), n, channels);
        }
        benchmark::DoNotOptimize(buf.data());
        frames += 1024;
    }
    state.counters["ns/frame"] = perFrame(frames);
}
BENCHMARK(BM_ChainAfterBandChange)->Name("ChainAfterBandChange/mono")->Arg(1);
BENCHMARK(BM_ChainAfterBandChange)->Name("ChainAfterBandChange/stereo")->Arg(2);

void BM_TextbookChainSteady(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    textbook::Chain chain;
    // The defaults of Settings match allOn() stage by stage (300/3000, ring modulator 30 Hz at
    // 0.5, fudge 2, 500/2500), so the twins do the same work.
    const textbook::Chain::Settings settings;
    const std::vector<short> src = voice(kBlock * channels, 1);
    std::vector<short> buf = src;
    // The textbook chain starts at 950/2250, so the first call begins a 1024-sample glide to these
    // bands; the 1920 frames of these four blocks let it finish before timing.
    for (int i = 0; i < 4; ++i) chain.process(settings, buf.data(), kBlock, channels);
    double frames = 0;
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), src.size() * sizeof(short));
        chain.process(settings, buf.data(), kBlock, channels);
        benchmark::DoNotOptimize(buf.data());
        frames += kBlock;
    }
    state.counters["ns/frame"] = perFrame(frames);
}
BENCHMARK(BM_TextbookChainSteady)->Name("Textbook/ChainSteady/mono")->Arg(1);
BENCHMARK(BM_TextbookChainSteady)->Name("Textbook/ChainSteady/stereo")->Arg(2);

void BM_TextbookChainAfterBandChange(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    textbook::Chain chain;
    // Not const, unlike the steady twin, because the loop changes the bands.
    textbook::Chain::Settings settings;
    const std::vector<short> src = voice(kBlock * channels, 2);
    std::vector<short> buf = src;
    for (int i = 0; i < 4; ++i) chain.process(settings, buf.data(), kBlock, channels);
    bool flip = false;
    double frames = 0;
    for (auto _ : state) {
        settings.lo = flip ? 300 : 400;
        settings.hi = flip ? 3000 : 2800;
        settings.oLo = flip ? 500 : 600;
        settings.oHi = flip ? 2500 : 2200;
        flip = !flip;
        for (int n : {kBlock, kBlock, 1024 - 2 * kBlock}) {
            std::memcpy(buf.data(), src.data(), static_cast<size_t>(n) * channels * sizeof(short));
            // process compares the settings with the bands it last saw and restarts its glide only
            // on the first block of each iteration.
            chain.process(settings, buf.data(), n, channels);
        }
        benchmark::DoNotOptimize(buf.data());
        frames += 1024;
    }
    state.counters["ns/frame"] = perFrame(frames);
}
BENCHMARK(BM_TextbookChainAfterBandChange)->Name("Textbook/ChainAfterBandChange/mono")->Arg(1);
BENCHMARK(BM_TextbookChainAfterBandChange)->Name("Textbook/ChainAfterBandChange/stereo")->Arg(2);

}  // namespace
