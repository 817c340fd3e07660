// The radio module's voice path: what finding a talker costs beyond the chain, how long blocks take on
// the audio thread while the main thread starts and stops talkers as fast as it can, and what 64
// simultaneous talkers cost per 10 ms of audio.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "host/host.h"
#include "ts/ts3_functions.h"
#include "radio/radio.h"
#include "radio/talkers.h"

namespace {

constexpr int kFrames = 480;

// A client with many talkers on a tab the user is not looking at, so the "Other" preset applies.
struct Scene {
    explicit Scene(int clients) {
        host = std::make_unique<tandrel::host::Host>();
        ts3Functions = host->functions();
        connection = host->addConnection("Bench");
        const uint64 lobby = host->addChannel(connection, "Lobby");
        host->addOwnClient(connection, "Me", lobby);
        for (int i = 0; i < clients; ++i) ids.push_back(host->addClient(connection, "Talker", lobby));
        talkers = std::make_unique<Talkers>();
        radio = std::make_unique<Radio>(nullptr, talkers.get(), "bench");
        radio->setEnabled(true);
        radio->setHomeId(connection + 1000);
        for (const char* name : {"Other", "Home", "Whisper"}) {
            radio->setInLoFreq(name, 300);
            radio->setInHiFreq(name, 3000);
            radio->setDestruction(name, 2);
            radio->setRingModFrequency(name, 0);
            radio->setRingModMix(name, 0);
            radio->setOutLoFreq(name, 300);
            radio->setOutHiFreq(name, 3000);
        }
    }
    ~Scene() {
        radio.reset();
        talkers.reset();
        host.reset();
    }
    void talk(anyID client, int status) {
        const bool isMe = talkers->onTalkStatusChangeEvent(connection, status, 0, client);
        radio->onTalkStatusChanged(connection, status, false, client, isMe);
    }
    std::unique_ptr<tandrel::host::Host> host;
    uint64 connection = 0;
    std::vector<anyID> ids;
    std::unique_ptr<Talkers> talkers;
    std::unique_ptr<Radio> radio;
};

std::vector<short> voice(int channels) {
    std::vector<short> samples(static_cast<size_t>(kFrames * channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(9000 * std::sin(static_cast<double>(i / channels) * 0.07));
    return samples;
}

// Finding the talker and deciding to leave the voice alone: the whole cost of the module's voice
// path apart from the chain (the preset is off, so no chain runs).
void BM_FindTalker(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    scene.radio->setSettingsEnabled("Other", false);
    for (anyID id : scene.ids) scene.talk(id, STATUS_TALKING);
    auto samples = voice(1);
    size_t i = 0;
    for (auto _ : state) {
        const anyID who = scene.ids[i++ % scene.ids.size()];
        scene.radio->ProcessVoiceData(scene.connection, who, samples.data(), kFrames, 1);
        benchmark::ClobberMemory();
    }
    state.counters["talkers"] = static_cast<double>(scene.ids.size());
}
BENCHMARK(BM_FindTalker)->Arg(1)->Arg(64)->Arg(512);

// A client nobody has a chain for: the lookup misses.
void BM_FindNoTalker(benchmark::State& state) {
    Scene scene(64);
    for (anyID id : scene.ids) scene.talk(id, STATUS_TALKING);
    auto samples = voice(1);
    for (auto _ : state) {
        scene.radio->ProcessVoiceData(scene.connection, 60000, samples.data(), kFrames, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FindNoTalker);

// 64 talkers, every one with the preset on: one 480-frame block each is 10 ms of audio. Second
// argument: the destruction amount (0 leaves that stage out, as many game presets do).
void BM_SixtyFourTalkersPer10ms(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    Scene scene(64);
    scene.radio->setSettingsEnabled("Other", true);
    scene.radio->setDestruction("Other", static_cast<double>(state.range(1)));
    for (anyID id : scene.ids) scene.talk(id, STATUS_TALKING);
    std::vector<std::vector<short>> blocks(scene.ids.size(), voice(channels));
    const auto source = voice(channels);
    const std::clock_t begin = std::clock();
    for (auto _ : state) {
        for (size_t k = 0; k < scene.ids.size(); ++k) {
            std::copy(source.begin(), source.end(), blocks[k].begin());
            scene.radio->ProcessVoiceData(scene.connection, scene.ids[k], blocks[k].data(), kFrames, channels);
        }
        benchmark::ClobberMemory();
    }
    // Share of one core: the processor time for one round of blocks against the 10 ms of audio they
    // carry (processor time, so that other work on a busy machine does not count).
    const double seconds = static_cast<double>(std::clock() - begin) / CLOCKS_PER_SEC;
    state.counters["core_percent"] = seconds / static_cast<double>(state.iterations()) / 0.010 * 100.0;
}
BENCHMARK(BM_SixtyFourTalkersPer10ms)
    ->Args({1, 0})
    ->Args({1, 2})
    ->Args({2, 0})
    ->Args({2, 2})
    ->Unit(benchmark::kMicrosecond);

// Block times on an audio thread while the main thread starts and stops 63 other talkers as fast as
// it can. Reported as p50/p99/max in nanoseconds over all blocks of the run.
void BM_BlockTimesUnderChurn(benchmark::State& state) {
    Scene scene(64);
    scene.radio->setSettingsEnabled("Other", true);
    const anyID steady = scene.ids[0];
    scene.talk(steady, STATUS_TALKING);
    std::atomic<bool> stop{false};
    std::vector<double> times;
    times.reserve(1 << 20);
    std::thread audio([&] {
        auto samples = voice(1);
        while (!stop.load(std::memory_order_relaxed)) {
            const auto start = std::chrono::steady_clock::now();
            scene.radio->ProcessVoiceData(scene.connection, steady, samples.data(), kFrames, 1);
            const auto end = std::chrono::steady_clock::now();
            if (times.size() < times.capacity())
                times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    });
    long changes = 0;
    for (auto _ : state) {
        for (size_t k = 1; k < scene.ids.size(); ++k) scene.talk(scene.ids[k], STATUS_TALKING);
        for (size_t k = 1; k < scene.ids.size(); ++k) scene.talk(scene.ids[k], STATUS_NOT_TALKING);
        scene.radio->reclaim();
        changes += 2 * static_cast<long>(scene.ids.size() - 1);
    }
    stop.store(true);
    audio.join();
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["blocks"] = static_cast<double>(times.size());
        state.counters["p50_ns"] = times[times.size() / 2];
        state.counters["p99_ns"] = times[times.size() * 99 / 100];
        state.counters["max_ns"] = times.back();
    }
    state.counters["talk_changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_BlockTimesUnderChurn)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
