#include "gamecontrol/tandrel.h"

#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <limits>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "gamecontrol/game_api.h"
#include "gamecontrol/request_guard.h"
#include "ts/ts_logging.h"

using nlohmann::json;

namespace {

const std::unordered_set<std::string>& RoutePathSet() {
    static const std::unordered_set<std::string> paths = [] {
        std::unordered_set<std::string> set;
        for (const auto& route : Tandrel::Routes()) set.insert(route.path);
        return set;
    }();
    return paths;
}

bool IsChunked(const httplib::Request& req) {
    const std::string value = req.get_header_value("Transfer-Encoding");
    if (value.size() != 7) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != "chunked"[i]) return false;
    }
    return true;
}

bool IsKnownMethod(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" || method == "DELETE" ||
           method == "OPTIONS" || method == "PATCH";
}

// Ends the connection once this response is written, telling the peer so.
void CloseAfterResponse(httplib::Response& res) {
    res.set_header("Connection", "close");
    gamecontrol::HttpServer::CloseConnectionAfterResponse();
}

enum class BodyRead { Complete, TooLarge, Failed };

// Reads the body of a request to one of our routes, never keeping more than kMaxBodyBytes. A body
// announced larger than that is skipped by the HTTP library itself; a chunked one is cut off, and
// its connection is closed after the reply because the rest of it is still unread.
BodyRead ReadBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                  std::string& body) {
    const bool chunked = IsChunked(req);
    if (!chunked && req.has_header("Transfer-Encoding")) {
        res.status = 400;
        CloseAfterResponse(res);
        return BodyRead::Failed;
    }
    // A request without length and without chunks has no body.
    if (!chunked && !req.has_header("Content-Length")) return BodyRead::Complete;

    bool tooLarge = false;
    std::size_t total = 0;
    bool complete;
    if (req.is_multipart_form_data()) {
        // The library keeps such bodies out of the request's body; they are read and dropped, and the
        // route then finds no JSON, as it would with the library's own reading.
        complete = reader([](const httplib::MultipartFormData&) { return true; },
                          [&](const char*, std::size_t length) {
                              total += length;
                              tooLarge = total > gamecontrol::kMaxBodyBytes;
                              return !tooLarge;
                          });
    } else {
        complete = reader([&](const char* data, std::size_t length) {
            if (length > gamecontrol::kMaxBodyBytes - body.size()) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
    }
    if (complete) return BodyRead::Complete;
    body.clear();
    if (tooLarge || res.status == 413) {
        if (tooLarge) CloseAfterResponse(res);
        res.status = 413;
        return BodyRead::TooLarge;
    }
    if (res.status < 400) res.status = 400;
    CloseAfterResponse(res);
    return BodyRead::Failed;
}

// Requests no route reads are answered without their bodies being read. A chunked or unframed body
// would otherwise be read by the library without any bound.
httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST" && RoutePathSet().count(req.path)) return httplib::Server::HandlerResponse::Unhandled;
    const bool chunked = req.has_header("Transfer-Encoding");
    const bool unframed = !chunked && !req.has_header("Content-Length") &&
                          (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                           req.method == "DELETE" || req.method == "PRI");
    if (!chunked && !unframed) return httplib::Server::HandlerResponse::Unhandled;
    res.status = IsKnownMethod(req.method) ? 404 : 400;
    if (chunked) CloseAfterResponse(res);
    return httplib::Server::HandlerResponse::Handled;
}

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The timeout in nanoseconds, saturated instead of overflowing for absurd values.
int64_t TimeoutNs(int64_t seconds) {
    constexpr int64_t kNsPerSecond = 1000000000;
    if (seconds > std::numeric_limits<int64_t>::max() / kNsPerSecond) return std::numeric_limits<int64_t>::max();
    if (seconds < std::numeric_limits<int64_t>::min() / kNsPerSecond) return std::numeric_limits<int64_t>::min();
    return seconds * kNsPerSecond;
}

}  // namespace

const std::vector<Tandrel::Route>& Tandrel::Routes() {
    static const std::vector<Route> routes = {
        {"/ping", &Tandrel::Ping},
        {"/initialize", &Tandrel::Initialize},
        {"/getCurrentServer", &Tandrel::GetCurrentServer},
        {"/setClientNickname", &Tandrel::SetClientNickname},
        {"/getClientNickname", &Tandrel::GetClientNickname},
        {"/getClientIOMuteStatus", &Tandrel::GetClientIOMuteStatus},
        {"/getChannelOfClient", &Tandrel::GetChannelOfClient},
        {"/setSelfChannel", &Tandrel::SetSelfChannel},
        {"/getSelfClientID", &Tandrel::GetSelfClientID},
        {"/getChannelName", &Tandrel::GetChannelName},
        {"/getChannelClientList", &Tandrel::GetChannelClientList},
        {"/getPluginInfo", &Tandrel::GetPluginInfo},
        {"/setClientsMuted", &Tandrel::SetClientsMuted},
        {"/setClientsUnmuted", &Tandrel::SetClientsUnmuted},
        {"/getClientsTalking", &Tandrel::GetClientsTalking},
        {"/setSelfAsPrioritySpeaker", &Tandrel::SetSelfAsPrioritySpeaker},
        {"/3DSync", &Tandrel::Sync3D},
    };
    return routes;
}

Tandrel::Tandrel(const char* pluginId, Plugin* plugin, const GameControlEndpoint& endpoint)
    : plugin(plugin), pluginId(pluginId), m_endpoint(endpoint) {
    RunHTTP();
}

Tandrel::~Tandrel() {
    StopServer();
    pingWatchdogTimeout.exchange(0);
    StopPingWatchdog(true);
    {
        // A watchdog that fired by itself has ended but was never joined.
        std::lock_guard<std::mutex> lock(m_watchdogThreadMutex);
        if (pingWatchdogThread.joinable()) pingWatchdogThread.join();
    }
    // No route runs any more and the watchdog is gone; the client is still there.
    EndSession("shutdown", true);
}

void Tandrel::RunHTTP() {
    TSLogging::Log(QStringLiteral("HTTP init"), 0, LogLevel_INFO);

    // A game on this machine needs neither long waits nor big bodies; a stalled peer must not hold
    // a worker for long, and the game's one connection may carry any number of requests.
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(m_endpoint.keepAliveSeconds);
    server.set_keep_alive_max_count(1000000);
    server.set_payload_max_length(gamecontrol::kMaxBodyBytes);
    server.set_pre_routing_handler(PreRoute);
    // The library's default lets any other socket of the same user bind the port as well, and the
    // system would then hand the game's connections to either; a port in use must stay in use.
    server.set_socket_options([](socket_t sock) {
        const int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    });
    for (const Route& route : Routes()) RegisterRoute(route);

    TSLogging::Log(QStringLiteral("Starting HTTP thread"), 0, LogLevel_INFO);
    try {
        serverThread = std::thread([this] { ServeHTTP(); });
    } catch (const std::system_error& e) {
        // No thread to be had: the plugin works on without the game API, as with a taken port.
        TSLogging::Log(QStringLiteral("HTTP thread could not be started: %1").arg(QString::fromLocal8Bit(e.what())),
                       0, LogLevel_ERROR);
        std::lock_guard<std::mutex> lock(m_listenMutex);
        m_listenState = ListenState::BindFailed;
    }
}

void Tandrel::ServeHTTP() {
    TSLogging::Log(QStringLiteral("HTTP thread started!"), 0, LogLevel_INFO);
    int port = m_endpoint.port;
    if (port == 0) port = server.bind_to_any_port(m_endpoint.host);
    else if (!server.bind_to_port(m_endpoint.host, port)) port = -1;
    {
        std::lock_guard<std::mutex> lock(m_listenMutex);
        m_listenState = port > 0 ? ListenState::Listening : ListenState::BindFailed;
        m_boundPort = port > 0 ? port : 0;
    }
    m_listenChanged.notify_all();
    if (port > 0) server.listen_after_bind();
    {
        std::lock_guard<std::mutex> lock(m_listenMutex);
        if (m_listenState == ListenState::Listening) m_listenState = ListenState::Ended;
    }
    m_listenChanged.notify_all();
    TSLogging::Log(QString::fromLatin1(game_api::kServerStoppedLine), 0, LogLevel_INFO);
}

void Tandrel::RegisterRoute(const Route& route) {
    const RouteHandler handler = route.handler;
    server.Post(route.path, [this, handler](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) {
        std::string body;
        if (ReadBody(req, res, reader, body) != BodyRead::Complete) return;
        const std::string refusal = gamecontrol::RefusalReason(req);
        if (!refusal.empty()) {
            SendJsonResponse(res, json::array({json{{"Reason", refusal}, {"Status", "Forbidden"}}}), 403);
            return;
        }
        RunRoute(handler, body, res);
    });
}

void Tandrel::RunRoute(RouteHandler handler, const std::string& body, httplib::Response& res) {
    if (handler == &Tandrel::Initialize) {
        std::unique_lock<std::shared_mutex> alone(m_sessionMutex);
        (this->*handler)(body, res);
        return;
    }
    std::shared_lock<std::shared_mutex> shared(m_sessionMutex);
    (this->*handler)(body, res);
}

void Tandrel::SetSessionEndedHandler(std::function<void(uint64)> handler) {
    std::lock_guard<std::mutex> lock(m_sessionEndedMutex);
    m_sessionEnded = std::move(handler);
}

void Tandrel::EndSession(const char* reason, bool undo) {
    std::unique_lock<std::shared_mutex> alone(m_sessionMutex);
    EndSessionLocked(reason, undo);
}

void Tandrel::EndSessionLocked(const char* reason, bool undo) {
    const uint64 connection = m_sessionConnection.exchange(0);
    std::vector<std::string> done = m_session.End(connection ? connection : connectionId.load(), undo);
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(clientRadioFXMutex);
        // Chains that share a set stop using it at once; their talkers go back to the presets.
        for (auto& entry : clientRadioFX) dropped += entry.second->enabled.exchange(false) ? 1 : 0;
        clientRadioFX.clear();
    }
    if (dropped) done.push_back("dropped " + std::to_string(dropped) + (dropped == 1 ? " radio set" : " radio sets"));
    if (connection == 0 && done.empty()) return;  // no session was running
    std::string summary;
    for (const std::string& clause : done) summary += (summary.empty() ? "" : ", ") + clause;
    TSLogging::Log(QStringLiteral("Tandrel: game session ended (%1): %2")
                       .arg(QString::fromLatin1(reason))
                       .arg(summary.empty() ? QStringLiteral("nothing to undo") : QString::fromStdString(summary)),
                   connection, LogLevel_INFO);
    std::function<void(uint64)> ended;
    {
        std::lock_guard<std::mutex> lock(m_sessionEndedMutex);
        ended = m_sessionEnded;
    }
    if (ended && connection) ended(connection);
}

bool Tandrel::HandleRequest(const std::string& path, const httplib::Request& req, const std::string& body,
                            httplib::Response& res) {
    for (const Route& route : Routes()) {
        if (path != route.path) continue;
        const std::string refusal = gamecontrol::RefusalReason(req);
        if (!refusal.empty()) {
            SendJsonResponse(res, json::array({json{{"Reason", refusal}, {"Status", "Forbidden"}}}), 403);
            return true;
        }
        RunRoute(route.handler, body, res);
        return true;
    }
    return false;
}

int Tandrel::WaitUntilListening() {
    std::unique_lock<std::mutex> lock(m_listenMutex);
    m_listenChanged.wait(lock, [this] { return m_listenState != ListenState::Starting; });
    return m_boundPort;
}

void Tandrel::StopServer() {
    // The library's stop only acts on a loop that has begun; stopping earlier would be lost and
    // the join below would wait for ever. So wait for the bind to be decided, then for the loop.
    std::unique_lock<std::mutex> lock(m_listenMutex);
    m_listenChanged.wait(lock, [this] { return m_listenState != ListenState::Starting; });
    while (m_listenState == ListenState::Listening && !server.is_running())
        m_listenChanged.wait_for(lock, std::chrono::milliseconds(1));
    lock.unlock();
    if (server.is_running()) server.stop();
    server.CloseConnections();
    if (serverThread.joinable()) serverThread.join();
}

void Tandrel::SendJsonResponse(httplib::Response& res, const json& value, int status) {
    res.set_content(value.dump(), "application/json");
    res.status = status;
}

bool Tandrel::CheckTs3Error(httplib::Response& res, unsigned int error) {
    if (error == ERROR_ok) return true;
    json reply = json::array();
    reply.push_back(json{{"ErrNo", error}, {"Status", "TS3Error"}});
    SendJsonResponse(res, reply, 400);
    return false;
}

void Tandrel::onConnectStatusChanged(uint64 serverConnectionHandlerID, int newStatus, unsigned int) {
    if (newStatus != STATUS_DISCONNECTED || serverConnectionHandlerID != connectionId.load()) return;
    TSLogging::Log(QStringLiteral("Disconnected from assigned server..."), 0, LogLevel_DEBUG);
    ResetWatchdog();
    StopPingWatchdog(true);
    // The client forgot the connection and all the game changed there: nothing to undo.
    EndSession("disconnect", false);
}

// ----- Watchdog -----

void Tandrel::ResetWatchdog() {
    TSLogging::Log(QStringLiteral("Shutting down!"), 0, LogLevel_DEBUG);
    defaultChannelId.store(std::numeric_limits<uint64>::max());
    pingWatchdogTimeout.exchange(0);
}

void Tandrel::StartPingWatchdog() {
    std::lock_guard<std::mutex> lock(m_watchdogThreadMutex);
    if (pingWatchdogRunning.load()) return;
    if (pingWatchdogThread.joinable()) pingWatchdogThread.join();
    {
        std::lock_guard<std::mutex> wakeLock(m_watchdogWakeMutex);
        m_watchdogStopRequested = false;
    }
    pingWatchdogRunning.exchange(true);
    try {
        pingWatchdogThread = std::thread(&Tandrel::PingWatchdog, this);
    } catch (...) {
        // Not armed after all; the request ends with the HTTP library's 500.
        pingWatchdogRunning.exchange(false);
        throw;
    }
}

void Tandrel::PingWatchdog() {
    if (!pingWatchdogRunning.load()) return;
    bool stopRequested = false;
    {
        std::unique_lock<std::mutex> lock(m_watchdogWakeMutex);
        for (;;) {
            // A stop request (plugin unload, disconnect of the assigned connection) comes with a
            // timeout of 0 and means the watchdog is to fire now instead of after its second.
            stopRequested =
                m_watchdogWake.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                                          [this] { return m_watchdogStopRequested; });
            const int64_t timeout = pingWatchdogTimeout.load();
            const int64_t last = lastPing.load();
            const int64_t now = SteadyNowNs();
            if (stopRequested || now - last > TimeoutNs(timeout)) break;
            if (!pingWatchdogRunning.load()) return;
        }
    }

    TSLogging::Log(QStringLiteral("Ping Watchdog timeout -> Moving to default channel"), 0, LogLevel_DEBUG);
    std::string password;
    {
        std::lock_guard<std::mutex> lock(m_passwordMutex);
        password = defaultChannelPassword;
    }
    const unsigned int error = MoveSelfToChannel(connectionId.load(), defaultChannelId.load(), password.c_str());
    if (error != ERROR_ok)
        TSLogging::Log(QStringLiteral("Moving to default channel failed (ErrNo: %1)").arg(error), 0, LogLevel_DEBUG);
    // The game is gone. A stop request (disconnect, unload) ends the session itself, with its reason.
    if (!stopRequested) EndSession("watchdog", true);
    ResetWatchdog();
    // Cleared here so that the next /initialize arms a new watchdog; the thread object is joined
    // by that /initialize, by StopPingWatchdog or by the destructor.
    pingWatchdogRunning.exchange(false);
}

bool Tandrel::StopPingWatchdog(bool join) {
    std::lock_guard<std::mutex> lock(m_watchdogThreadMutex);
    if (!pingWatchdogRunning.load()) return false;
    TSLogging::Log(QStringLiteral("Shutting down PingWatchdog thread"), 0, LogLevel_DEBUG);
    if (join && pingWatchdogThread.joinable()) {
        {
            std::lock_guard<std::mutex> wakeLock(m_watchdogWakeMutex);
            m_watchdogStopRequested = true;
        }
        m_watchdogWake.notify_all();
        pingWatchdogThread.join();
    }
    pingWatchdogRunning.exchange(false);
    return true;
}
