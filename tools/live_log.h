// The readable live log of tandrel-host: what the plugin does to the simulated client (moves, mutes,
// own-client variables, 3D sound), the radio parameters in force per talker, the scene's talk, and
// the plugin's own log lines.
#pragma once

#include "host/host.h"
#include "tools/radio_preset.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace tandrel::tools {

class LiveLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Output = std::function<void(const std::string& line)>;

    // Positions and volumes of the same client (or the listener) are printed by flush(), at most
    // once per `interval`, and only when they changed noticeably (moved by `distance` game units or
    // more, another volume, another result).
    struct Limits {
        std::chrono::milliseconds interval{1000};
        double distance = 0.5;
    };

    // `output` receives whole lines without the line feed, one call at a time. The names of clients
    // and channels are looked up in the host's model.
    LiveLog(host::Host& host, Output output, Clock clock = &std::chrono::steady_clock::now);
    LiveLog(host::Host& host, Output output, Clock clock, Limits limits);

    // From the host's action sink and log sink; any thread.
    void action(const host::ClientAction& action);
    void logLine(const host::LogLine& line);
    // Prints the position changes whose time has come. Call a few times a second.
    void flush();

    // Lines of the tool itself, e.g. note("talk", "Alice (2) starts talking").
    void note(const std::string& tag, const std::string& text);
    // "Alice (2)", with the server's name added when the host has several connections.
    std::string clientName(uint64 connection, anyID client) const;
    // "Game/Team A"; the id when the channel is unknown.
    std::string channelName(uint64 connection, uint64 channel) const;

    // The radio parameters the game last set for a client, as the plugin reported them.
    bool radioParameters(uint64 connection, anyID client, RadioPreset& preset) const;
    size_t soundCalls() const;  // 3D calls seen so far

private:
    struct Target {
        bool printed = false;
        std::chrono::steady_clock::time_point lastPrint{};
        bool pending = false;
        // The state last printed and the newest one.
        TS3_VECTOR printedPosition{0, 0, 0}, position{0, 0, 0};
        TS3_VECTOR forward{0, 0, 0}, up{0, 0, 0}, printedForward{0, 0, 0}, printedUp{0, 0, 0};
        bool hasVolume = false;
        float volume = 0, printedVolume = 0;
        unsigned int result = 0, printedResult = 0;
        size_t updates = 0;  // calls since the last print
    };
    using TargetKey = std::tuple<uint64, int, anyID>;  // connection, 0 listener / 1 client, client

    void emit(const std::string& tag, const std::string& text);  // mutex held
    void sound(const host::Call3D& call);                        // mutex held
    void printTarget(const TargetKey& key, Target& target);      // mutex held
    bool radioLine(const host::LogLine& line);                   // mutex held

    host::Host& host_;
    Output output_;
    Clock clock_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::map<TargetKey, Target> targets_;
    bool hasSettings_ = false;
    float distanceFactor_ = 0, rolloffScale_ = 0;
    unsigned int settingsResult_ = 0;
    std::map<std::pair<uint64, anyID>, RadioPreset> radio_;
    std::map<std::pair<uint64, anyID>, bool> chains_;  // talkers with an effect chain: true for the game's values
    size_t soundCalls_ = 0;
};

}  // namespace tandrel::tools
