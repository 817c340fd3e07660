// The routes that bind a game to a connection and keep the binding alive, and the plugin's identity.
#include <chrono>

#include <nlohmann/json.hpp>

#include "gamecontrol/client_memory.h"
#include "gamecontrol/json_request.h"
#include "gamecontrol/reply.h"
#include "gamecontrol/tandrel.h"
#include "ts/plugin_info.h"
#include "ts/ts3_functions.h"
#include "ts/ts_logging.h"

using nlohmann::json;
using namespace gamecontrol;

void Tandrel::Ping(const std::string&, httplib::Response& res) {
    // Built once on the first call: the reply is always [["pong"]].
    static const json pong = json::array({json::array({"pong"})});
    SendJsonResponse(res, pong, 200);
    // Stamped after the reply is written, as steady-clock nanoseconds, a monotonic count
    // unaffected by changes to the wall clock.
    lastPing.exchange(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Runs alone (no other route at the same time), since it may end the running game session.
void Tandrel::Initialize(const std::string& body, httplib::Response& res) {
    TSLogging::Log(QStringLiteral("/initialize was called"), 0, LogLevel_DEBUG);
    json request = ParseBody(body);
    json& params = ParamObject(request);
    const uint64 connection = ToUInt64(params["ConnectionID"]);
    const uint64 defaultChannel = ToUInt64(params["DefaultChannelID"]);
    std::string password = ToString(params["DefaultChannelPassword"]);
    // All four parameters are read before any state changes, so a conversion that throws leaves
    // the running binding as it was.
    const int64_t timeout = ToInt64(params["PingWatchdogTimeout"]);
    // A game that binds another connection leaves its session on the first one.
    const uint64 running = m_sessionConnection.load();
    // 0 means no session is running; binding the same connection again keeps its session.
    if (running != 0 && running != connection) EndSessionLocked("re-bind", true);
    connectionId.store(connection);
    defaultChannelId.store(defaultChannel);
    {
        std::lock_guard<std::mutex> lock(m_passwordMutex);
        // The new password is swapped in under the lock; the old one is left in the local and
        // freed on return.
        defaultChannelPassword.swap(password);
    }
    pingWatchdogTimeout.exchange(timeout);
    // Stored after the connection, channel, password and timeout, just before the watchdog starts
    // with the new timeout.
    m_sessionConnection.store(connection);
    StartPingWatchdog();
    SendJsonResponse(res, nullptr, 200);
}

void Tandrel::GetCurrentServer(const std::string&, httplib::Response& res) {
    // The client's current server connection, which may differ from the one bound by /initialize.
    const uint64 connection = ts3Functions.getCurrentServerConnectionHandlerID();
    anyID self = 0;
    if (!CheckTs3Error(res, ts3Functions.getClientID(connection, &self))) return;
    ClientMemory<char> address;
    if (!CheckTs3Error(res, address.adopt(ts3Functions.getConnectionVariableAsString(
                                connection, self, CONNECTION_SERVER_IP, address.out()))))
        return;
    uint64 port = 0;
    if (!CheckTs3Error(res,
                       ts3Functions.getConnectionVariableAsUInt64(connection, self, CONNECTION_SERVER_PORT, &port)))
        return;
    const json reply = json::array(
        {json{{"ConnectionID", connection}, {"ServerIP", address.get() ? address.get() : ""}, {"ServerPort", port}}});
    SendJsonResponse(res, reply, 200);
}

void Tandrel::GetPluginInfo(const std::string&, httplib::Response& res) {
    // Build is the compile date and time joined into one string literal.
    const json reply = json::array({json{{"Author", plugin_info::kAuthor},
                                         {"Build", __DATE__ " - " __TIME__},
                                         {"Description", plugin_info::kDescription},
                                         {"Name", plugin_info::kName},
                                         {"Version", plugin_info::kVersion}}});
    SendJsonResponse(res, reply, 200);
}
