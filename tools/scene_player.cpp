/*
 * Turns each talk of the scene into a start event and an end event, sorts them once by time, and
 * walks them with the cursor next_ as a 5 ms timer feeds tick() the seconds elapsed. When the
 * scene repeats, reaching the last event moves roundStart_ on by repeat and sends the cursor back
 * to the first event. A start records the talker's voice, except for the own client, and then sets
 * its talk status. active_ holds the indexes of talks in progress, so stop() can cut them short
 * and end events of talks that never started are skipped.
 */
#include "tools/scene_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tandrel::tools {

namespace {

std::string seconds(double s) {
    char text[32];
    // Rounds to hundredths first, and %g drops trailing zeros: 1.2345 gives "1.23 s", 2.0 gives "2
    // s".
    std::snprintf(text, sizeof text, "%g s", std::round(s * 100.0) / 100.0);
    return text;
}

}  // namespace

ScenePlayer::ScenePlayer(const Scene& scene, std::vector<uint64> connections, host::Host& host, VoiceRecorder& recorder,
                         LiveLog& log)
    : scene_(scene), connections_(std::move(connections)), host_(host), recorder_(recorder), log_(log) {
    multipleServers_ = scene_.servers.size() > 1;
    for (size_t i = 0; i < scene_.talk.size(); ++i) {
        events_.push_back({scene_.talk[i].at, true, i});
        events_.push_back({scene_.talk[i].at + scene_.talk[i].duration, false, i});
    }
    // At the same moment a talk ends before the next one starts, so one client can talk again at once.
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
        // At equal times an end sorts before a start; stable_sort keeps talk order among equal
        // events.
        return a.time < b.time || (a.time == b.time && !a.start && b.start);
    });
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(static_cast<double>(clock_.nsecsElapsed()) * 1e-9); });
}

ScenePlayer::~ScenePlayer() { timer_.stop(); }

void ScenePlayer::start() {
    next_ = 0;
    roundStart_ = 0;
    clock_.start();
    timer_.start();
    // Fires the events at time 0 at once instead of waiting 5 ms for the first timeout.
    tick(0.0);
}

void ScenePlayer::stop() {
    timer_.stop();
    // Iterates over a copy, because stopTalk erases from active_.
    for (size_t talk : std::set<size_t>(active_)) stopTalk(scene_.talk[talk], true);
}

void ScenePlayer::tick(double now) {
    for (;;) {
        if (next_ == events_.size()) {
            if (scene_.repeat <= 0 || events_.empty()) return;
            // With repeat 10, an event at 3 s fires at 3, 13, 23 and so on.
            roundStart_ += scene_.repeat;
            next_ = 0;
        }
        const Event& event = events_[next_];
        // Several events may fire in one tick when the timer was late.
        if (roundStart_ + event.time > now) return;
        ++next_;
        fire(event);
    }
}

void ScenePlayer::fire(const Event& event) {
    const SceneTalk& talk = scene_.talk[event.talk];
    // A talk whose recording failed was never put in active_, so its end event does nothing.
    if (event.start) startTalk(talk);
    else if (active_.count(event.talk)) stopTalk(talk, false);
}

void ScenePlayer::startTalk(const SceneTalk& talk) {
    const uint64 connection = connections_[talk.server];
    const SceneClient& client = scene_.servers[talk.server].clients[talk.client];
    // The talk's index comes from its address, so `talk` must be an element of scene_.talk.
    const size_t index = static_cast<size_t>(&talk - scene_.talk.data());
    std::string text = log_.clientName(connection, client.id) +
                       (talk.whisper ? " whispers to you" : " starts talking") + " for " + seconds(talk.duration);
    if (client.own) {
        log_.note("talk", text + " (the own client: the plugin sees the talk, there is no voice to play)");
    } else {
        // A 1.5 s talk records llround(1.5 * 48000) = 72000 frames.
        const auto frames = static_cast<size_t>(std::llround(talk.duration * 48000.0));
        const std::string stem = VoiceRecorder::stem(client.nickname, client.id, connection, multipleServers_);
        std::string why;
        // On failure the talk is neither marked active nor given a talk status; failed() then
        // reports the error, but the player keeps running.
        if (!recorder_.begin(connection, client.id, stem, talk.voice, frames, &why)) {
            error_ = why;
            log_.note("host", "cannot record the voice of " + log_.clientName(connection, client.id) + ": " + why);
            return;
        }
        log_.note("talk", text + ", " + talk.voiceText + " -> " + stem + ".wav");
    }
    active_.insert(index);
    ++started_;
    // The plugin's answer (its effect chain, logged at level devel) follows on this thread.
    host_.setTalkStatus(connection, client.id, STATUS_TALKING, talk.whisper);
}

void ScenePlayer::stopTalk(const SceneTalk& talk, bool cutShort) {
    const uint64 connection = connections_[talk.server];
    const SceneClient& client = scene_.servers[talk.server].clients[talk.client];
    active_.erase(static_cast<size_t>(&talk - scene_.talk.data()));
    host_.setTalkStatus(connection, client.id, STATUS_NOT_TALKING, false);
    recorder_.end(connection, client.id);
    log_.note("talk",
              log_.clientName(connection, client.id) + (cutShort ? " stops talking (cut short)" : " stops talking"));
}

}  // namespace tandrel::tools
