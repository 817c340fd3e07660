// libFuzzer target: arbitrary route and body pairs through the real route handlers, with the
// client simulator's default scene as the client.
//
// Input: the path on the first line, then header lines ("Name: value") up to an empty line, then
// the body. A Host header naming the loopback interface is added unless the input brings one.
//
// Beyond the sanitizers it checks that a handler ends only with a reply or an exception of the JSON
// library, that every reply is JSON with one of the statuses a route gives, that every string or
// list the client handed out was released, and that the 3D scene reader never takes a body the
// JSON library would read differently.
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "gamecontrol/tandrel.h"
#include "host/host.h"
#include "ts/ts3_functions.h"
#include "tests/gamecontrol/scene_reference.h"

namespace {

tandrel::host::Host* g_host = nullptr;
Tandrel* g_tandrel = nullptr;

[[noreturn]] void Fail(const std::string& what, const std::string& input) {
    std::fprintf(stderr, "fuzz_gamecontrol_routes: %s\ninput: %s\n", what.c_str(), input.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QCoreApplication(qtArgc, qtArgv);
    g_host = new tandrel::host::Host();
    g_host->setRecordLimit(512);
    const auto scene = g_host->buildDefaultScene();
    ts3Functions = g_host->functions();
    // The routes are called directly; the server only listens on a free port beside.
    g_tandrel = new Tandrel(GameControlEndpoint{"127.0.0.1", 0, 5});
    g_tandrel->WaitUntilListening();

    httplib::Request req;
    req.set_header("Host", "127.0.0.1");
    httplib::Response res;
    g_tandrel->HandleRequest("/ping", req, "", res);
    g_tandrel->HandleRequest("/initialize", req,
                             "[{\"ConnectionID\":" + std::to_string(scene.connection) +
                                 ",\"DefaultChannelID\":" + std::to_string(scene.lobby) +
                                 ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":1000000000}]",
                             res);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t lineEnd = input.find('\n');
    const std::string path = input.substr(0, lineEnd);
    httplib::Request req;
    req.method = "POST";
    req.path = path;
    std::string body;
    size_t position = lineEnd == std::string::npos ? input.size() : lineEnd + 1;
    while (position < input.size()) {
        lineEnd = input.find('\n', position);
        if (lineEnd == std::string::npos) lineEnd = input.size();
        const std::string line = input.substr(position, lineEnd - position);
        position = lineEnd + 1;
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        req.set_header(line.substr(0, colon), line.substr(value));
    }
    if (position < input.size()) body = input.substr(position);
    if (!req.has_header("Host")) req.set_header("Host", "127.0.0.1");

    httplib::Response res;
    bool handled = false;
    bool threw = false;
    try {
        handled = g_tandrel->HandleRequest(path, req, body, res);
    } catch (const nlohmann::json::exception&) {
        // The HTTP library answers these with 500 and the message.
        threw = true;
    }

    if (handled && !threw) {
        if (res.status != 200 && res.status != 400 && res.status != 403)
            Fail("unexpected status " + std::to_string(res.status), input);
        if (!nlohmann::json::accept(res.body)) Fail("reply is not JSON: " + res.body, input);
        if (res.get_header_value("Content-Type") != "application/json") Fail("reply without JSON type", input);
    }
    if (g_host->outstandingAllocations() != 0 || g_host->badFrees() != 0)
        Fail("client memory: " + g_host->memoryProblems(), input);

    if (path == "/3DSync") {
        gamecontrol::SceneUpdate fast;
        gamecontrol::SceneUpdate reference;
        if (gamecontrol::ReadScene(body, fast)) {
            if (!ReferenceScene(body, reference)) Fail("scene reader took a body the JSON library refuses", input);
            if (!SameScene(fast, reference)) Fail("scene reader read other values than the JSON library", input);
        }
    }
    return 0;
}
