#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "radio/radio_set_source.h"
#include "gamecontrol/game_api.h"
#include "gamecontrol/game_session.h"
#include "gamecontrol/http_server.h"
#include "radio/radiofx_settings.h"
#include "sdk/ts3_sdk.h"

namespace gamecontrol {
struct SceneUpdate;
}

// Where the game-control server listens. The plugin always uses the defaults; tests pick port 0
// (any free port, see Tandrel::WaitUntilListening) so that several servers can run side by side.
struct GameControlEndpoint {
    std::string host = game_api::kAddress;
    int port = game_api::kPort;
    // How long an idle kept-alive connection is held open.
    int keepAliveSeconds = 5;
    // False: no socket at all; requests reach the routes only through Tandrel::HandleRequest (tests
    // of what the routes do to other components).
    bool listen = true;
};

// The game's HTTP/JSON interface to the client: 17 POST routes on the loopback interface, the ping
// watchdog that moves the user into a default channel when the game stops pinging, and the 3D scene
// store of per-client radio parameters that the radio module reads.
//
// Threads: the client's main thread constructs and destroys the object and calls
// onConnectStatusChanged and GetRadioFXSettings; route handlers run on the HTTP library's worker
// threads, several at once; the watchdog runs on a thread of its own. Shared state is atomic, the
// password and the store's map have a mutex each.
class Tandrel : public RadioSetSource {
public:
    using RouteHandler = void (Tandrel::*)(const std::string& body, httplib::Response& res);
    struct Route {
        const char* path;
        RouteHandler handler;
    };
    // The routes in the order they are registered.
    static const std::vector<Route>& Routes();

    // Starts the HTTP thread; returns without waiting for the port to be bound.
    explicit Tandrel(const GameControlEndpoint& endpoint = GameControlEndpoint());
    // Stops the server (no handler runs afterwards), then makes a watching watchdog fire and end.
    ~Tandrel();
    Tandrel(const Tandrel&) = delete;
    Tandrel& operator=(const Tandrel&) = delete;

    // Fed with every connection-status event of the client.
    void onConnectStatusChanged(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber);

    // The radio parameter set of a client of the assigned connection, created disabled when the game
    // has not sent one; empty for any other connection. The caller shares ownership.
    std::shared_ptr<RadioFX_Settings> GetRadioFXSettings(uint64 serverConnectionHandlerID, anyID clientID) override;

    // Moves the own client of the connection into the channel unless it is there already. 0 means
    // the move was requested (or not needed), not that the server has done it.
    static unsigned int MoveSelfToChannel(uint64 serverConnectionHandlerID, uint64 channelID, const char* password);

    // Blocks until the server thread has bound its port or failed to; returns the port, or 0.
    int WaitUntilListening();

    // Runs one request through a route as a worker thread does once the body has been read: the
    // refusal of browser requests, then the route. Exceptions of the JSON library leave it as they
    // leave a handler. Returns false (and leaves res alone) for a path without a route.
    bool HandleRequest(const std::string& path, const httplib::Request& req, const std::string& body,
                       httplib::Response& res);

    // Whether the scene store holds an entry for the client (no entry is created).
    bool HasRadioFXEntry(anyID clientID) const;

    // Called with the connection whenever a game session ends (watchdog, re-bind, disconnect,
    // shutdown), after its changes were undone, on the thread that ended it. Talkers of that
    // connection then follow the user's presets again.
    void SetSessionEndedHandler(std::function<void(uint64)> handler);

private:
    enum class ListenState { Starting, Listening, BindFailed, Ended };

    void RunHTTP();
    // The body of serverThread.
    void ServeHTTP();
    // Runs a route while its session cannot end; /initialize, which may end one, runs alone.
    void RunRoute(RouteHandler handler, const std::string& body, httplib::Response& res);
    // Ends the game session: undoes what the game changed (unless the connection is gone), drops
    // the radio sets, logs one line and tells the handler. The caller holds m_sessionMutex.
    void EndSessionLocked(const char* reason, bool undo);
    void EndSession(const char* reason, bool undo);
    void StopServer();

    // Routes.
    void Ping(const std::string& body, httplib::Response& res);
    void Initialize(const std::string& body, httplib::Response& res);
    void GetCurrentServer(const std::string& body, httplib::Response& res);
    void SetClientNickname(const std::string& body, httplib::Response& res);
    void GetClientNickname(const std::string& body, httplib::Response& res);
    void GetClientIOMuteStatus(const std::string& body, httplib::Response& res);
    void GetChannelOfClient(const std::string& body, httplib::Response& res);
    void SetSelfChannel(const std::string& body, httplib::Response& res);
    void GetSelfClientID(const std::string& body, httplib::Response& res);
    void GetChannelName(const std::string& body, httplib::Response& res);
    void GetChannelClientList(const std::string& body, httplib::Response& res);
    void GetPluginInfo(const std::string& body, httplib::Response& res);
    void SetClientsMuted(const std::string& body, httplib::Response& res);
    void SetClientsUnmuted(const std::string& body, httplib::Response& res);
    void GetClientsTalking(const std::string& body, httplib::Response& res);
    void SetSelfAsPrioritySpeaker(const std::string& body, httplib::Response& res);
    static unsigned int FlushSelfUpdates(uint64 connection);
    void Sync3D(const std::string& body, httplib::Response& res);

    void SetClientsMuteState(const std::string& body, httplib::Response& res, bool mute);
    void ApplyScene(const gamecontrol::SceneUpdate& scene, httplib::Response& res);
    void UpdateRadioFX(anyID clientID, nlohmann::json& radioFX);
    // The store's part of a radio update: the set to write into, or none when the game switched
    // the effect off (the entry is then disabled, and removed unless the radio module holds it).
    std::shared_ptr<RadioFX_Settings> RadioFXForUpdate(anyID clientID, bool enabled);

    // Watchdog.
    void StartPingWatchdog();
    void PingWatchdog();
    bool StopPingWatchdog(bool join);
    void ResetWatchdog();

    gamecontrol::HttpServer server;
    std::thread serverThread;
    std::atomic<uint64> defaultChannelId{0};
    std::string defaultChannelPassword;
    std::atomic<uint64> connectionId{0};
    std::atomic<bool> pingWatchdogRunning{false};
    std::atomic<int64_t> lastPing{0};
    std::thread pingWatchdogThread;
    std::atomic<int64_t> pingWatchdogTimeout{0};
    mutable std::mutex clientRadioFXMutex;
    std::unordered_map<anyID, std::shared_ptr<RadioFX_Settings>> clientRadioFX;

    // /initialize writes the password on a worker thread while the watchdog may read it.
    std::mutex m_passwordMutex;
    // Serialises starting, stopping and joining the watchdog thread.
    std::mutex m_watchdogThreadMutex;
    // Lets a stop request cut the watchdog's one-second sleep short.
    std::mutex m_watchdogWakeMutex;
    std::condition_variable m_watchdogWake;
    bool m_watchdogStopRequested = false;

    // The connection of the running game session (0: none) and what the game changed there.
    std::atomic<uint64> m_sessionConnection{0};
    gamecontrol::GameSession m_session;
    // Routes hold it shared; ending a session holds it alone.
    std::shared_mutex m_sessionMutex;
    std::mutex m_sessionEndedMutex;
    std::function<void(uint64)> m_sessionEnded;

    GameControlEndpoint m_endpoint;
    std::mutex m_listenMutex;
    std::condition_variable m_listenChanged;
    ListenState m_listenState = ListenState::Starting;
    int m_boundPort = 0;
};
