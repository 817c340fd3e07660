// The ping watchdog: when the game stops pinging within its timeout, the own client goes back to
// the default channel the game named in /initialize, and the game session ends.
#include <chrono>
#include <limits>

#include "gamecontrol/tandrel.h"
#include "ts/ts3_functions.h"
#include "ts/ts_logging.h"

namespace {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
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

unsigned int Tandrel::MoveSelfToChannel(uint64 serverConnectionHandlerID, uint64 channelID, const char* password) {
    anyID self = 0;
    if (const unsigned int error = ts3Functions.getClientID(serverConnectionHandlerID, &self)) return error;
    uint64 current = 0;
    if (const unsigned int error = ts3Functions.getChannelOfClient(serverConnectionHandlerID, self, &current))
        return error;
    if (current == channelID) return ERROR_ok;
    return ts3Functions.requestClientMove(serverConnectionHandlerID, self, channelID, password, nullptr);
}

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
            stopRequested = m_watchdogWake.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(1),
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
