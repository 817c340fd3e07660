// Plays a scene's talk script in real time on the simulator's main thread: talk-status events to
// the plugin, the talker's voice to the audio thread, a line per talk to the live log.
#pragma once

#include "tools/live_log.h"
#include "tools/scene.h"
#include "tools/voice_recorder.h"

#include <QElapsedTimer>
#include <QTimer>

#include <set>
#include <string>
#include <vector>

namespace tandrel::tools {

class ScenePlayer {
public:
    // `connections` are the scene's servers' connection ids, in order (buildScene's result).
    ScenePlayer(const Scene& scene, std::vector<uint64> connections, host::Host& host, VoiceRecorder& recorder,
                LiveLog& log);
    ~ScenePlayer();

    // Starts the clock: talks begin at their times from now on. Main thread.
    void start();
    // Ends the talks in progress (talk status 0, "cut short") and stops the clock.
    void stop();
    // Runs what is due; start() drives it with a timer, tests may call it directly.
    void tick(double nowSeconds);

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    size_t talksStarted() const { return started_; }

private:
    struct Event {
        double time = 0;
        bool start = false;
        size_t talk = 0;
    };
    void fire(const Event& event);
    void startTalk(const SceneTalk& talk);
    void stopTalk(const SceneTalk& talk, bool cutShort);

    const Scene& scene_;
    std::vector<uint64> connections_;
    host::Host& host_;
    VoiceRecorder& recorder_;
    LiveLog& log_;
    std::vector<Event> events_;
    size_t next_ = 0;
    double roundStart_ = 0;
    std::set<size_t> active_;  // talks in progress
    QTimer timer_;
    QElapsedTimer clock_;
    size_t started_ = 0;
    std::string error_;
    bool multipleServers_ = false;
};

}  // namespace tandrel::tools
