#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "radio/module.h"
#include "radio/radiofx_settings.h"
#include "radio/talk_interface.h"

class RadioFX_Chain;
class Talkers;
class TSServersInfo;
class Tandrel;

// Applies the radio effect to other clients' voice. One effect chain per talking client:
//  * on the connection the game bound itself to, the chain shares the game's per-client parameter set;
//  * every other talker (other connections, or any connection while no game is bound) gets the
//    user's preset: "Whisper" for a received whisper, else "Home" on the current tab and "Other"
//    elsewhere, while that preset is enabled and the client is not blacklisted.
//
// Threads: talk events, presets, the blacklist and the module switch run on the client's main thread;
// ProcessVoiceData runs on the client's audio thread. The main thread publishes an immutable, sorted
// talker table through an atomic pointer; the audio thread counts itself in while it uses a table.
// Tables and chains the main thread removed are freed by the main thread only after it has seen no
// reader inside, so the audio thread never waits, never frees and never allocates.
class Radio : public Module, public TalkInterface {
    Q_OBJECT
    Q_INTERFACES(TalkInterface)
    Q_PROPERTY(uint64 homeId READ homeId WRITE setHomeId)

public:
    using SettingsMap = std::map<std::string, RadioFX_Settings>;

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

    void setGameControl(Tandrel* tandrel) { m_tandrel = tandrel; }
    Tandrel* gameControl() const { return m_tandrel; }

    // For tests: the talkers that have a chain, and how many removed ones still wait to be freed.
    bool hasChain(uint64 serverConnectionHandlerID, anyID clientID) const;
    size_t chainCount() const { return m_talkers.size(); }
    size_t retiredCount() const;
    // Frees what no reader can reach any more; true when nothing is left waiting.
    bool reclaim();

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

protected:
    void onRunningStateChanged(bool running) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Talker;
    struct Table;
    using Key = uint64;  // connection id << 16 | client id
    static Key key(uint64 connection, anyID client) { return (connection << 16) | client; }

    void setDouble(const QString& name, std::atomic<double> RadioFX_Settings::*member, double value);
    RadioFX_Settings& namedSet(const QString& name, bool& created);
    void publish();
    void removeAllTalkers();

    std::atomic<uint64> m_homeId{0};
    Talkers* m_tracker;
    std::map<Key, std::unique_ptr<Talker>> m_talkers;  // main thread's view
    SettingsMap m_settings;
    std::set<std::pair<uint64, anyID>> m_blacklist;
    Tandrel* m_tandrel = nullptr;

    // Shared with the audio thread.
    std::atomic<bool> m_running{false};
    std::atomic<Table*> m_table{nullptr};
    std::atomic<int> m_readers{0};
    // "Home", "Whisper", "Other" once they exist; map nodes never move, and named sets are never erased.
    std::array<std::atomic<RadioFX_Settings*>, 3> m_presets{};

    struct Retired {
        Table* table = nullptr;
        std::vector<std::unique_ptr<Talker>> talkers;
    };
    std::vector<Retired> m_retired;
    int m_reclaimTimer = 0;
};
