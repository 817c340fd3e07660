// Requests per second and latency percentiles of the game-control server with the simulated client
// behind it, the way a game drives it: one kept-alive connection, /3DSync with 64 remote players
// (position, volume and radio effect each) and /ping, in the same run on the same server.
//
// The last benchmark asks the same of a game's /ping on a new connection while peers try to block
// the workers (idle kept-alive connections, header tricklers, a flood of refused requests).
//
//   bench_gamecontrol --benchmark_min_time=3
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gamecontrol/tandrel.h"
#include "tests/gamecontrol/attackers.h"
#include "host/host.h"
#include "ts/ts3_functions.h"

namespace {

constexpr int kPlayers = 64;

struct Setup {
    std::unique_ptr<tandrel::host::Host> host;
    std::unique_ptr<Tandrel> server;
    int port = 0;
    std::string scene;
};

Setup* g_setup = nullptr;

std::string SceneBody(const std::vector<anyID>& players) {
    std::string body =
        "[{\"Settings\":{\"DistanceFactor\":1.0,\"RolloffScale\":1.0},"
        "\"Listener\":{\"Position\":{\"x\":10.0,\"y\":1.8,\"z\":-4.0},\"Forward\":{\"x\":0.0,\"y\":0.0,\"z\":1.0},"
        "\"Up\":{\"x\":0.0,\"y\":1.0,\"z\":0.0}},\"RemoteClients\":[";
    for (size_t i = 0; i < players.size(); ++i) {
        if (i) body += ",";
        const std::string x = std::to_string(12.5 + static_cast<double>(i));
        body += "{\"ClientID\":" + std::to_string(players[i]) + ",\"Position\":{\"x\":" + x +
                ",\"y\":1.8,\"z\":3.25},\"Volume\":-2.5,\"RadioFX\":{\"Enabled\":true,"
                "\"FrequencyRangeIn\":[300.0,3000.0],\"RingModulator\":{\"Frequency\":40.0,\"Mix\":0.2},"
                "\"Fudge\":2.5,\"FrequencyRangeOut\":[400.0,2800.0]}}";
    }
    return body + "]}]";
}

void Prepare() {
    auto* setup = new Setup;
    setup->host = std::make_unique<tandrel::host::Host>();
    setup->host->setRecordLimit(4096);
    const uint64 connection = setup->host->addConnection();
    const uint64 channel = setup->host->addChannel(connection, "Game");
    setup->host->addOwnClient(connection, "Me", channel);
    std::vector<anyID> players;
    for (int i = 0; i < kPlayers; ++i) players.push_back(setup->host->addClient(connection, "Player", channel));
    ts3Functions = setup->host->functions();

    setup->server = std::make_unique<Tandrel>(GameControlEndpoint{"127.0.0.1", 0, 5});
    setup->port = setup->server->WaitUntilListening();
    setup->scene = SceneBody(players);

    httplib::Client game("127.0.0.1", setup->port);
    game.Post("/ping", "", "application/json");
    game.Post("/initialize",
              "[{\"ConnectionID\":" + std::to_string(connection) + ",\"DefaultChannelID\":" + std::to_string(channel) +
                  ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":86400}]",
              "application/json");
    g_setup = setup;
}

// Posts the body over one kept-alive connection per iteration; reports p50 and p99 in microseconds.
void PostLoop(benchmark::State& state, const char* path, const std::string& body) {
    httplib::Client game("127.0.0.1", g_setup->port);
    game.set_keep_alive(true);
    game.set_tcp_nodelay(true);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    int64_t failures = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto res = game.Post(path, body, "application/json");
        const auto end = std::chrono::steady_clock::now();
        if (!res || res->status != 200) ++failures;
        latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    state.counters["failures"] = static_cast<double>(failures);
}

void BM_Sync3D_64Players(benchmark::State& state) { PostLoop(state, "/3DSync", g_setup->scene); }
void BM_Ping(benchmark::State& state) { PostLoop(state, "/ping", ""); }

// A game's /ping on a new connection each time, while 64 idle kept-alive connections, 16 header
// tricklers and a flood of refused requests over 12 connections are held.
void BM_PingOnANewConnectionUnderAttack(benchmark::State& state) {
    Attackers attackers(g_setup->port, 64, 16, 12);
    std::vector<double> latencies;
    int64_t failures = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        httplib::Client game("127.0.0.1", g_setup->port);
        game.set_read_timeout(5, 0);
        auto res = game.Post("/ping", "", "application/json");
        const auto end = std::chrono::steady_clock::now();
        if (!res || res->status != 200) ++failures;
        latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        state.counters["max_ms"] = latencies.back();
    }
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["refused_per_s"] =
        benchmark::Counter(static_cast<double>(attackers.refusedAnswers()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Sync3D_64Players)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ping)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PingOnANewConnectionUnderAttack)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_setup->server.release();
    g_setup->host.reset();
    delete g_setup;
    return 0;
}
