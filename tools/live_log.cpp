/*
 * Turns the host's client actions, 3D sound calls and plugin log lines into timestamped text lines
 * handed to the `output` callback, one at a time under a single mutex. The public entry points
 * lock `mutex_`; the private helpers `emit`, `sound`, `printTarget` and `radioLine` expect it to
 * be held already. A position or volume call only updates its entry in `targets_` and marks it
 * pending, and `flush` later prints pending entries no more often than `Limits::interval`. Radio
 * effect lines found in DEVEL log lines fill `radio_` and `chains_`, which `radioParameters` and
 * later radio lines read back.
 */
#include "tools/live_log.h"

#include "radio/radiofx_devel_log.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <variant>

namespace tandrel::tools {

namespace {

// Local wall-clock time as HH:MM:SS.mmm. The milliseconds are the epoch count modulo 1000, so a
// time 1234 ms past a whole second prints ".234".
std::string timestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills the caller's struct instead of a shared static one, which matters because
    // lines arrive from any thread.
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// Fixed-point text with `decimals` digits after the point, e.g. fixed(0.56) gives "0.6" and
// fixed(1.25, 2) gives "1.25".
std::string fixed(double v, int decimals = 1) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// One decimal per axis, e.g. "(1.0, 2.5, -3.0)".
std::string vector(const TS3_VECTOR& v) { return "(" + fixed(v.x) + ", " + fixed(v.y) + ", " + fixed(v.z) + ")"; }

// Straight-line distance, compared against `limits_.distance` in `sound`.
double distance(const TS3_VECTOR& a, const TS3_VECTOR& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Directions count as changed when they turn by more than about 5 degrees.
bool turned(const TS3_VECTOR& a, const TS3_VECTOR& b) {
    // The cosine of the angle between the two vectors is tested against 0.996. For example,
    // a=(1,0,0) and b=(1,0.1,0) give 1/1.005 = 0.995, so they count as turned (about 5.7 degrees).
    const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const double lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    // A zero vector has no direction. The pair counts as turned only when exactly one of the two
    // is zero; two zero vectors count as unchanged.
    if (la == 0 || lb == 0) return la != lb;
    return (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb) < 0.996;
}

// Gives "refused: <text> (<code>)". The text is "error" when host::errorText has none for the
// code.
std::string failure(unsigned int code) {
    const char* text = host::errorText(code);
    return "refused: " + std::string(text ? text : "error") + " (" + std::to_string(code) + ")";
}

}  // namespace

// Uses the default Limits: 1000 ms between prints of one target, and 0.5 game units of movement.
LiveLog::LiveLog(host::Host& host, Output output, Clock clock)
    : LiveLog(host, std::move(output), std::move(clock), Limits()) {}

// `host` is kept by reference, so the host must outlive this log.
LiveLog::LiveLog(host::Host& host, Output output, Clock clock, Limits limits)
    : host_(host), output_(std::move(output)), clock_(std::move(clock)), limits_(limits) {}

// Pads the tag to eight characters, e.g. "3d" becomes "3d" followed by six spaces. The 16-byte
// buffer cuts tags longer than 15 characters. The timestamp comes from the system clock, not
// `clock_`, so an injected clock affects only rate limiting.
void LiveLog::emit(const std::string& tag, const std::string& text) {
    char padded[16];
    std::snprintf(padded, sizeof padded, "%-8s", tag.c_str());
    output_(timestamp(std::chrono::system_clock::now()) + " " + padded + " " + text);
}

// The lock keeps tool lines from interleaving with action and log lines.
void LiveLog::note(const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    emit(tag, text);
}

// Takes no lock and reads only `host_`, so the locked methods can call it. An unknown client reads
// "client 7". A known one reads "Alice (2)", plus " (own client)" when its id is the host's own.
// With more than one connection it adds ' on "Server"', or " on connection 3" when the server is
// unknown.
std::string LiveLog::clientName(uint64 connection, anyID client) const {
    const std::optional<host::ClientInfo> info = host_.client(connection, client);
    std::string name = info ? info->nickname + " (" + std::to_string(client) + ")" : "client " + std::to_string(client);
    if (info && info->id == host_.ownClientId(connection)) name += " (own client)";
    if (host_.connectionIds().size() > 1) {
        const std::optional<host::ConnectionInfo> server = host_.connection(connection);
        name += " on " + (server ? "\"" + server->serverName + "\"" : "connection " + std::to_string(connection));
    }
    return name;
}

// Walks the parent links from `channel` up to id 0 and puts each name in front, so "Team A" under
// "Game" gives "\"Game/Team A\"". The walk stops after 64 levels, so parent links that form a loop
// cannot hang it. If the first lookup fails, the result is "channel N"; if a later one fails, it
// is the path built so far, without quotes.
std::string LiveLog::channelName(uint64 connection, uint64 channel) const {
    std::string path;
    uint64 id = channel;
    for (int depth = 0; id != 0 && depth < 64; ++depth) {
        const std::optional<host::ChannelInfo> info = host_.channel(connection, id);
        if (!info) return path.empty() ? "channel " + std::to_string(channel) : path;
        path = info->name + (path.empty() ? "" : "/" + path);
        id = info->parent;
    }
    return "\"" + path + "\"";
}

// Copies the preset stored by the last RadioFXSet line for this client. When it returns false,
// `preset` is untouched.
bool LiveLog::radioParameters(uint64 connection, anyID client, RadioPreset& preset) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = radio_.find({connection, client});
    if (it == radio_.end()) return false;
    preset = it->second;
    return true;
}

// Counts every Call3D action, including settings calls whose line is suppressed.
size_t LiveLog::soundCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return soundCalls_;
}

// Dispatches on the variant's alternative; alternatives not listed here produce no line. Move,
// mute and self-variable actions print at once, while 3D calls go through `sound` and may print
// only at the next `flush`.
void LiveLog::action(const host::ClientAction& action) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto* move = std::get_if<host::MoveRequest>(&action)) {
        const std::string who = clientName(move->connection, move->client);
        if (move->outcome() == host::kErrorOk)
            emit("move", who + " -> " + channelName(move->connection, move->channel));
        else
            emit("move", "move of " + who + " to " + channelName(move->connection, move->channel) + " " +
                             failure(move->outcome()));
    } else if (const auto* mute = std::get_if<host::MuteRequest>(&action)) {
        std::string who;
        // Joins the names with ", ", e.g. "Alice (2), Bob (3)".
        for (anyID id : mute->clients) who += (who.empty() ? "" : ", ") + clientName(mute->connection, id);
        if (who.empty()) who = "nobody (empty list)";
        const std::string verb = mute->mute ? "mute " : "unmute ";
        if (mute->outcome() == host::kErrorOk) emit("mute", verb + who);
        else emit("mute", verb + who + " " + failure(mute->outcome()));
    } else if (const auto* self = std::get_if<host::SelfVariableSet>(&action)) {
        std::string what;
        // The value arrives as text. For the on/off flags only "0" means off; any other text means
        // on. Unlisted flags print their number and raw value.
        switch (self->flag) {
            case CLIENT_NICKNAME:
                what = "nickname -> \"" + self->value + "\"";
                break;
            case CLIENT_IS_PRIORITY_SPEAKER:
                what = std::string("priority speaker ") + (self->value == "0" ? "off" : "on");
                break;
            case CLIENT_INPUT_MUTED:
                what = std::string("microphone ") + (self->value == "0" ? "unmuted" : "muted");
                break;
            case CLIENT_OUTPUT_MUTED:
                what = std::string("speakers ") + (self->value == "0" ? "unmuted" : "muted");
                break;
            default:
                what = "variable " + std::to_string(self->flag) + " -> " + self->value;
        }
        // Reads "own client", or "own client on connection 3" when the host has several
        // connections.
        const std::string who =
            "own client" +
            (host_.connectionIds().size() > 1 ? " on connection " + std::to_string(self->connection) : std::string());
        emit("self", who + ": " + what + (self->result == host::kErrorOk ? "" : " " + failure(self->result)));
    } else if (const auto* call = std::get_if<host::Call3D>(&action)) {
        // Counted before `sound` so that settings calls which print nothing still count.
        ++soundCalls_;
        sound(*call);
    }
}

void LiveLog::sound(const host::Call3D& call) {
    if (call.kind == host::Call3D::Settings) {
        // Games send the same settings with every sync: only changes are worth a line.
        if (hasSettings_ && call.distanceFactor == distanceFactor_ && call.rolloffScale == rolloffScale_ &&
            call.result == settingsResult_)
            return;
        // Stores the printed values, so an identical settings call next sync is skipped by the
        // check above.
        hasSettings_ = true;
        distanceFactor_ = call.distanceFactor;
        rolloffScale_ = call.rolloffScale;
        settingsResult_ = call.result;
        emit("3d", "sound settings: distance factor " + fixed(call.distanceFactor, 2) + ", rolloff scale " +
                       fixed(call.rolloffScale, 2) + (call.result == host::kErrorOk ? "" : " " + failure(call.result)));
        return;
    }
    const bool listener = call.kind == host::Call3D::Listener;
    // Every listener call on a connection shares one entry (kind 0, client 0), while clients get
    // kind 1 and their id. Because of the key order, each connection's listener sorts before its
    // clients.
    const TargetKey key{call.connection, listener ? 0 : 1, listener ? 0 : call.client};
    // operator[] creates a fresh Target on the first call. Its `printed` is false, so that first
    // call always marks it pending.
    Target& t = targets_[key];
    // Each call overwrites the result, so a volume call's result replaces that of the position
    // before it.
    t.result = call.result;
    // Volume calls leave the position alone and do not count as updates.
    if (call.kind == host::Call3D::VolumeModifier) {
        t.hasVolume = true;
        t.volume = call.volume;
    } else {
        // Counts position calls since the last print, shown as "[N updates]".
        ++t.updates;
        t.position = call.position;
        if (listener) {
            t.forward = call.forward;
            t.up = call.up;
        }
    }
    // Compares against the last printed state rather than the previous call, so small steps add up
    // until they cross a limit. For example, with the default 0.5, a target printed at (0,0,0) and
    // now at (0.3,0.4,0) has moved exactly 0.5 and is marked. Once set, `pending` stays true until
    // `printTarget` clears it.
    const bool changed = !t.printed || t.result != t.printedResult ||
                         distance(t.position, t.printedPosition) >= limits_.distance ||
                         (t.hasVolume && std::fabs(t.volume - t.printedVolume) >= 0.01f) ||
                         (listener && (turned(t.forward, t.printedForward) || turned(t.up, t.printedUp)));
    // Printed by the next flush, so that the calls of one sync (a position, then a volume) make
    // one line.
    if (changed) t.pending = true;
}

// Kind 0 prints the listener's orientation; otherwise it prints the client's name, position and
// volume, if any. It then records the current state as printed, so that later changes are measured
// from this line.
void LiveLog::printTarget(const TargetKey& key, Target& t) {
    const uint64 connection = std::get<0>(key);
    std::string text;
    if (std::get<1>(key) == 0) {
        text = "listener at " + vector(t.position) + ", forward " + vector(t.forward) + ", up " + vector(t.up);
    } else {
        text = clientName(connection, std::get<2>(key)) + " at " + vector(t.position);
        if (t.hasVolume) text += ", volume " + fixed(t.volume);
    }
    if (t.result != host::kErrorOk) text += " " + failure(t.result);
    // Shown only when more than one position call was merged into this line.
    if (t.updates > 1) text += "  [" + std::to_string(t.updates) + " updates]";
    emit("3d", text);
    t.printed = true;
    t.pending = false;
    // Taken from the injected clock, which `flush` compares against `limits_.interval`.
    t.lastPrint = clock_();
    t.printedPosition = t.position;
    t.printedForward = t.forward;
    t.printedUp = t.up;
    t.printedVolume = t.volume;
    t.printedResult = t.result;
    t.updates = 0;
}

// A target's first print happens at the next flush; later prints wait until `interval` has passed
// since its last one. For example, with 1000 ms, a target printed at t=0 and changed at 300 ms is
// skipped by a flush at 400 ms and printed by one at 1000 ms. Targets print in key order:
// connection, then the listener, then clients by id.
void LiveLog::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = clock_();
    for (auto& [key, target] : targets_)
        if (target.pending && (!target.printed || now - target.lastPrint >= limits_.interval)) printTarget(key, target);
}

// Handles only DEVEL-level lines that the radiofx_devel_log parser accepts. Returning true keeps
// `logLine` from also printing the raw line.
bool LiveLog::radioLine(const host::LogLine& line) {
    radiofx_devel_log::Line parsed;
    if (line.level != LogLevel_DEVEL || !radiofx_devel_log::parse(line.text, parsed)) return false;
    const anyID client = parsed.client;
    switch (parsed.kind) {
        case radiofx_devel_log::Line::RadioFXSet: {
            // Replaces any earlier preset for this client on this connection.
            const RadioPreset preset = parsed.values;
            radio_[{line.connection, client}] = preset;
            std::string text = clientName(line.connection, client) +
                               (preset.enabled ? ": the game sets " + preset.describe()
                                               : ": the game switches the radio effect off (voice untouched)");
            const auto chain = chains_.find({line.connection, client});
            // An entry of false means the talk in progress runs on the user's presets, so the
            // values just set take effect only from the next chain.
            if (chain != chains_.end() && !chain->second)
                text +=
                    "; the chain of the current talk follows the presets, the game's values apply from the next talk";
            emit("radio", text);
            return true;
        }
        case radiofx_devel_log::Line::ChainStarted: {
            std::string how;
            const bool game = parsed.gameParameters;
            // Records whether this chain uses the game's values; the next RadioFXSet for this
            // client reads it.
            chains_[{line.connection, client}] = game;
            if (game) {
                const auto it = radio_.find({line.connection, client});
                // Describes the preset from the last RadioFXSet line, if any.
                if (it == radio_.end())
                    how = "with the game's parameters: off (the game has not described this client yet)";
                else if (!it->second.enabled) how = "with the game's parameters: off (voice untouched)";
                else how = "with the game's parameters, " + it->second.describe();
            } else {
                how = "with the user's presets (no game is bound to this server)";
            }
            emit("radio", clientName(line.connection, client) + ": effect chain started " + how);
            return true;
        }
        case radiofx_devel_log::Line::ChainStopped:
            // Erasing the entry means a later RadioFXSet no longer gets the next-talk remark.
            chains_.erase({line.connection, client});
            return true;  // the talk line says it
    }
    // Reached only for a kind other than the three handled above; the raw line is then printed.
    return false;
}

// Uses the line's own time, not the current time, and pads the level name to eight characters. A
// nonzero connection is appended, e.g. " (connection 2)". The line goes to `output_` directly
// rather than through `emit`, so it carries no tag column.
void LiveLog::logLine(const host::LogLine& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (radioLine(line)) return;
    char level[16];
    std::snprintf(level, sizeof level, "%-8s", host::logLevelName(line.level));
    std::string text = timestamp(line.time) + " " + level + " " + line.channel + ": " + line.text;
    if (line.connection != 0) text += " (connection " + std::to_string(line.connection) + ")";
    output_(text);
}

}  // namespace tandrel::tools
