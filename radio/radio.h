#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "radio/radio_set_source.h"
#include "radio/module.h"
#include "radio/radiofx_settings.h"
#include "radio/realtime_table.h"
#include "radio/talk_interface.h"

class RadioFX_Chain;
class Talkers;
class TSServersInfo;

// Applies the radio effect to other clients' voice. One effect chain per talking client:
//  * on the connection the game bound itself to, the chain shares the game's per-client parameter set;
//  * every other talker (other connections, or any connection while no game is bound) gets the
//    user's preset: "Whisper" for a received whisper, else "Home" on the current tab and "Other"
//    elsewhere, while that preset is enabled and the client is not blacklisted.
//
//
// A talker who stops talking keeps the chain for a while: the client plays the voice from a jitter
// buffer, so blocks keep coming after the "stopped talking" event, and they must get the effect too
// (a clean burst at the end of every radio call otherwise). The chain goes once no block has come
// for kTailHold; a talker who talks again before that keeps the chain and its filter state. A closed
// connection and a module switched off end their chains at once.
//
// Threads: talk events, presets, the blacklist and the module switch run on the client's main thread;
// ProcessVoiceData runs on the client's audio threads (one per server connection, so blocks of
// different connections may come at the same time). The main thread publishes an immutable, sorted
// talker table through a RealtimeTable (radio/realtime_table.h); an audio thread holds the table
// while it uses it, and only notes in an atomic of the talker when a block came. Tables and chains
// the main thread removed are freed by the main thread only after it has seen no reader inside, so
// an audio thread never waits, never frees and never allocates.
class Radio : public Module, public TalkInterface {
    Q_OBJECT
    Q_INTERFACES(TalkInterface)
    Q_PROPERTY(uint64 homeId READ homeId WRITE setHomeId)

public:
    using SettingsMap = std::map<std::string, RadioFX_Settings>;
    // Nanoseconds of a monotonic clock; read on the main thread and the audio threads.
    using Clock = std::int64_t (*)();

    // How long a stopped talker's voice must have been quiet before the chain goes. The tail after
    // "stopped talking" is a stream of blocks one device period apart (10 ms usually, 85 ms for the
    // largest periods of 4096 frames); 300 ms is well above any gap inside that stream and the lateness
    // of a busy main thread, so no tail block passes clean, and it still lets a chain go soon after the
    // voice has ended. A talker keying again within it (a quick release and press of push-to-talk)
    // keeps the filter and ring-modulator state, so the voice goes on without a click.
    static constexpr std::chrono::milliseconds kTailHold{300};

    Radio(TSServersInfo* serversInfo, Talkers* talkers, const char* pluginId, QObject* parent = nullptr);
    ~Radio() override;

    bool onTalkStatusChanged(uint64 serverConnectionHandlerID, int status, bool isReceivedWhisper, anyID clientID,
                             bool isMe) override;
    // Audio thread.
    void ProcessVoiceData(uint64 serverConnectionHandlerID, anyID clientID, short* samples, int sampleCount,
                          int channels) noexcept;

    bool isClientBlacklisted(uint64 serverConnectionHandlerID, anyID clientID) const;
    SettingsMap& settingsMap() { return m_settings; }

    uint64 homeId() const { return m_homeId.load(); }
    void setHomeId(uint64 serverConnectionHandlerID);

    void setGameControl(RadioSetSource* source) { m_tandrel = source; }
    RadioSetSource* gameControl() const { return m_tandrel; }

    // For tests: the talkers that have a chain (talking or held after they stopped), whether one is
    // held, and how many removed ones still wait to be freed.
    bool hasChain(uint64 serverConnectionHandlerID, anyID clientID) const;
    bool isHeld(uint64 serverConnectionHandlerID, anyID clientID) const;
    const RadioFX_Chain* chainOf(uint64 serverConnectionHandlerID, anyID clientID) const;
    size_t chainCount() const { return m_talkers.size(); }
    size_t retiredCount() const { return m_table.nonRealtimeRetiredCount(); }
    // Ends the held chains whose voice has been quiet for kTailHold, then frees what no reader can
    // reach any more; true when nothing is left waiting to be freed. A timer does this on its own.
    bool reclaim();
    // For tests: another clock (null: the steady clock). Set it while no voice is processed.
    void setClock(Clock clock);

public slots:
    void setSettingsEnabled(const QString& name, bool value);
    void setInLoFreq(const QString& name, double value);
    void setInHiFreq(const QString& name, double value);
    void setDestruction(const QString& name, double value);
    void setRingModFrequency(const QString& name, double value);
    void setRingModMix(const QString& name, double value);
    void setOutLoFreq(const QString& name, double value);
    void setOutHiFreq(const QString& name, double value);
    void toggleClientBlacklisted(uint64 serverConnectionHandlerID, anyID clientID);
    // The game's session on the connection ended: its talkers follow the user's presets from now on.
    void onGameSessionEnded(quint64 serverConnectionHandlerID);

protected:
    void onRunningStateChanged(bool running) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Talker;
    struct Table;
    using Key = uint64;  // connection id << 16 | client id
    static Key key(uint64 connection, anyID client) { return (connection << 16) | client; }
    static std::int64_t steadyNow();
    std::int64_t now() const { return m_clock.load(std::memory_order_relaxed)(); }

    void setDouble(const QString& name, std::atomic<double> RadioFX_Settings::*member, double value);
    RadioFX_Settings& namedSet(const QString& name, bool& created);
    bool startTalker(uint64 connection, anyID client, bool isReceivedWhisper, std::shared_ptr<RadioFX_Settings> game);
    void publish();
    // Unpublishes the talkers for which `ends` is true and hands their chains to the retire list.
    template <class Predicate>
    void removeTalkers(Predicate ends);
    void removeAllTalkers();
    void onConnectStatusChanged(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber);
    void scheduleHousekeeping();

    std::atomic<uint64> m_homeId{0};
    Talkers* m_tracker;
    std::map<Key, std::unique_ptr<Talker>> m_talkers;  // main thread's view
    SettingsMap m_settings;
    std::set<std::pair<uint64, anyID>> m_blacklist;
    RadioSetSource* m_tandrel = nullptr;

    // Shared with the audio threads.
    std::atomic<Clock> m_clock{&Radio::steadyNow};
    std::atomic<bool> m_running{false};
    // Declared after m_talkers: it goes first, waiting for any reader still inside.
    RealtimeTable<Table, Talker> m_table;
    // "Home", "Whisper", "Other" once they exist; map nodes never move, and named sets are never erased.
    std::array<std::atomic<RadioFX_Settings*>, 3> m_presets{};

    size_t m_held = 0;  // talkers in m_talkers that stopped talking
    int m_housekeepingTimer = 0;
};
