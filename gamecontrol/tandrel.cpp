/*
 * Sets up and tears down the game-control HTTP server and dispatches its requests to route
 * handlers. When listening is enabled, the constructor registers each path of the static route
 * table and starts a thread that binds and then serves. m_listenState, guarded by m_listenMutex
 * and announced through m_listenChanged, tells WaitUntilListening and StopServer how far that
 * thread has got. Each request passes RefusalReason, then runs under m_sessionMutex: shared for
 * ordinary routes, exclusive for /initialize and for ending a session, which undoes the game's
 * changes, drops every radio set, logs one line and calls the registered handler.
 */
#include "gamecontrol/tandrel.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "gamecontrol/reply.h"
#include "gamecontrol/request_guard.h"
#include "ts/plugin_info.h"
#include "ts/ts_logging.h"

using nlohmann::json;
using namespace gamecontrol;

// Programs beside the plugin find its game API by the name it reports to the client.
static_assert(std::string_view(plugin_info::kName) == game_api::kPluginName);

// Built once, on the first call; RunHTTP registers the paths in this order and HandleRequest
// searches the same table by exact path.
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

Tandrel::Tandrel(const GameControlEndpoint& endpoint) : m_endpoint(endpoint) {
    if (m_endpoint.listen) {
        RunHTTP();
    } else {
        // With no thread to move the state on, it must not stay Starting, or WaitUntilListening
        // and StopServer would wait for ever.
        std::lock_guard<std::mutex> lock(m_listenMutex);
        m_listenState = ListenState::Ended;
    }
}

Tandrel::~Tandrel() {
    StopServer();
    // A timeout of 0 makes any running watchdog's next check count as expired, so it fires instead
    // of watching on.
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

    server.set_keep_alive_timeout(m_endpoint.keepAliveSeconds);
    std::vector<std::string> paths;
    // Only these paths reach the handler; HandleRequest still looks the path up again to find its
    // route.
    for (const Route& route : Routes()) paths.push_back(route.path);
    server.ServePosts(paths, [this](const httplib::Request& req, const std::string& body, httplib::Response& res) {
        HandleRequest(req.path, req, body, res);
    });

    TSLogging::Log(QStringLiteral("Starting HTTP thread"), 0, LogLevel_INFO);
    try {
        serverThread = std::thread([this] { ServeHTTP(); });
    } catch (const std::system_error& e) {
        // No thread to be had: the plugin works on without the game API, as with a taken port.
        TSLogging::Log(QStringLiteral("HTTP thread could not be started: %1").arg(QString::fromLocal8Bit(e.what())), 0,
                       LogLevel_ERROR);
        std::lock_guard<std::mutex> lock(m_listenMutex);
        // BindFailed releases WaitUntilListening (which then returns 0) and StopServer, which
        // would otherwise wait on Starting.
        m_listenState = ListenState::BindFailed;
    }
}

void Tandrel::ServeHTTP() {
    TSLogging::Log(QStringLiteral("HTTP thread started!"), 0, LogLevel_INFO);
    int port = m_endpoint.port;
    // Port 0 asks for any free port and takes the one returned; any result not above 0 counts as a
    // failed bind.
    if (port == 0) port = server.bind_to_any_port(m_endpoint.host);
    else if (!server.bind_to_port(m_endpoint.host, port)) port = -1;
    {
        std::lock_guard<std::mutex> lock(m_listenMutex);
        // Published before serving begins, so WaitUntilListening can return the port while
        // listen_after_bind is still starting.
        m_listenState = port > 0 ? ListenState::Listening : ListenState::BindFailed;
        m_boundPort = port > 0 ? port : 0;
    }
    m_listenChanged.notify_all();
    if (port > 0) server.listen_after_bind();
    {
        std::lock_guard<std::mutex> lock(m_listenMutex);
        // Only a loop that served becomes Ended; a failed bind keeps BindFailed.
        if (m_listenState == ListenState::Listening) m_listenState = ListenState::Ended;
    }
    m_listenChanged.notify_all();
    TSLogging::Log(QString::fromLatin1(game_api::kServerStoppedLine), 0, LogLevel_INFO);
}

void Tandrel::RunRoute(RouteHandler handler, const std::string& body, httplib::Response& res) {
    // While /initialize holds the lock alone no other route runs; the others share it and run side
    // by side, and no session can end in the middle of one.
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
    // Exchanging to 0 means a second end, such as the destructor's after a disconnect, finds no
    // connection; with nothing undone and no radio sets it returns without logging.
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
    // The handler is copied under its own mutex and called after releasing it, while
    // m_sessionMutex is still held alone; it is called only when a session connection existed.
    std::function<void(uint64)> ended;
    {
        std::lock_guard<std::mutex> lock(m_sessionEndedMutex);
        ended = m_sessionEnded;
    }
    if (ended && connection) ended(connection);
}

bool Tandrel::HandleRequest(const std::string& path, const httplib::Request& req, const std::string& body,
                            httplib::Response& res) {
    const auto& routes = Routes();
    const auto route = std::find_if(routes.begin(), routes.end(), [&](const Route& r) { return path == r.path; });
    if (route == routes.end()) return false;
    // A non-empty reason refuses the request with 403 and a one-element JSON array, and the route
    // never runs.
    const std::string refusal = RefusalReason(req);
    if (!refusal.empty()) {
        SendJsonResponse(res, json::array({json{{"Reason", refusal}, {"Status", "Forbidden"}}}), 403);
        return true;
    }
    RunRoute(route->handler, body, res);
    return true;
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
    // Polled every millisecond because the server offers no event for the moment its loop starts.
    while (m_listenState == ListenState::Listening && !server.is_running())
        m_listenChanged.wait_for(lock, std::chrono::milliseconds(1));
    lock.unlock();
    if (server.is_running()) server.stop();
    server.CloseConnections();
    if (serverThread.joinable()) serverThread.join();
}

void Tandrel::onConnectStatusChanged(uint64 serverConnectionHandlerID, int newStatus, unsigned int) {
    if (newStatus != STATUS_DISCONNECTED || serverConnectionHandlerID != connectionId.load()) return;
    TSLogging::Log(QStringLiteral("Disconnected from assigned server..."), 0, LogLevel_DEBUG);
    // ResetWatchdog sets the timeout to 0 and StopPingWatchdog wakes and joins the watchdog; woken
    // this way it moves the client but leaves ending the session to the line below, with the
    // reason disconnect.
    ResetWatchdog();
    StopPingWatchdog(true);
    // The client forgot the connection and all the game changed there: nothing to undo.
    EndSession("disconnect", false);
}
