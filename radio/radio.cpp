#include "radio/radio.h"

#include <QTimerEvent>

#include <algorithm>
#include <cmath>

#include "radio/radiofx_chain.h"
#include "radio/radiofx_devel_log.h"
#include "radio/talkers.h"
#include "ts/ts_logging.h"

namespace {

enum Preset { kHome = 0, kWhisper = 1, kOther = 2 };

int presetIndex(const std::string& name) {
    if (name == "Home") return kHome;
    if (name == "Whisper") return kWhisper;
    if (name == "Other") return kOther;
    return -1;
}

bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

// How often the main thread looks for held chains whose voice has gone quiet and for removed ones
// that no audio thread can reach any more, while there are any.
constexpr int kHousekeepingIntervalMs = 20;

}  // namespace

// One talking client. Created and destroyed on the main thread; processed on an audio thread.
struct Radio::Talker {
    uint64 connection = 0;
    anyID client = 0;
    std::atomic<bool> whisper{false};      // presets: the talk is a received whisper
    std::atomic<bool> blacklisted{false};  // presets: excluded by the user
    // Presets: a block has had the effect (what a talk event reports as "on" for this talker).
    std::atomic<bool> presetApplied{false};
    std::shared_ptr<RadioFX_Settings> game;  // the game's set (null: the presets)
    std::unique_ptr<RadioFX_Chain> chain;    // reads `game`, or the preset handed to it per block
    std::atomic<std::int64_t> lastBlock{0};  // audio thread: when the last block came (Clock)
    // Main thread: the talker stopped talking at `stoppedAt`; the chain waits for the voice's tail.
    bool held = false;
    std::int64_t stoppedAt = 0;

    // What a talk event reports: the game's set is on, or a preset has processed a block.
    bool enabled() const { return game ? game->enabled.load() : presetApplied.load(); }
};

// An immutable snapshot of the talkers, sorted by key, published to the audio thread.
struct Radio::Table {
    std::vector<std::pair<Key, Talker*>> entries;

    Talker* find(Key k) const noexcept {
        const auto it = std::lower_bound(entries.begin(), entries.end(), k,
                                         [](const std::pair<Key, Talker*>& e, Key v) { return e.first < v; });
        return it != entries.end() && it->first == k ? it->second : nullptr;
    }
};

Radio::Radio(TSServersInfo* /*serversInfo*/, Talkers* talkers, const char* /*pluginId*/, QObject* parent)
    : Module(parent), m_tracker(talkers) {
    setObjectName(QStringLiteral("Radio"));
    // The tracker reports a closed connection after it has ended the connection's talkers.
    if (m_tracker) connect(m_tracker, &Talkers::ConnectStatusChanged, this, &Radio::onConnectStatusChanged);
}

std::int64_t Radio::steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Radio::setClock(Clock clock) { m_clock.store(clock ? clock : &Radio::steadyNow); }

// m_table goes before m_talkers: a voice event still inside leaves before any chain goes.
Radio::~Radio() = default;

bool Radio::onTalkStatusChanged(uint64 connection, int status, bool isReceivedWhisper, anyID client, bool isMe) {
    if (isMe || !isRunning()) return false;
    const Key k = key(connection, client);

    if (status == STATUS_TALKING) {
        const auto it = m_talkers.find(k);
        if (it == m_talkers.end()) {
            return startTalker(connection, client, isReceivedWhisper,
                               m_tandrel ? m_tandrel->GetRadioFXSettings(connection, client) : nullptr);
        }
        Talker& talker = *it->second;
        if (!talker.held) {
            if (!talker.game) talker.whisper.store(isReceivedWhisper);
            return talker.enabled();
        }
        // Talks again while the chain waits for the tail: the same chain goes on, unless the talk would
        // now take its parameters from elsewhere (the game bound or left this connection meanwhile).
        std::shared_ptr<RadioFX_Settings> game =
            m_tandrel ? m_tandrel->GetRadioFXSettings(connection, client) : nullptr;
        if (game == talker.game) {
            talker.held = false;
            --m_held;
            if (!talker.game) {
                talker.whisper.store(isReceivedWhisper);
                talker.blacklisted.store(m_blacklist.count({connection, client}) != 0);
            }
            return talker.enabled();
        }
        removeTalkers([k](Key candidate, const Talker&) { return candidate == k; });
        return startTalker(connection, client, isReceivedWhisper, std::move(game));
    }

    if (status == STATUS_NOT_TALKING) {
        const auto it = m_talkers.find(k);
        if (it == m_talkers.end()) return false;
        Talker& talker = *it->second;
        if (!talker.held) {
            talker.held = true;
            talker.stoppedAt = now();
            ++m_held;
            scheduleHousekeeping();
        }
        return talker.enabled();
    }
    return false;
}

bool Radio::startTalker(uint64 connection, anyID client, bool isReceivedWhisper,
                        std::shared_ptr<RadioFX_Settings> game) {
    auto talker = std::make_unique<Talker>();
    talker->connection = connection;
    talker->client = client;
    talker->game = std::move(game);
    if (!talker->game) {
        talker->whisper.store(isReceivedWhisper);
        talker->blacklisted.store(m_blacklist.count({connection, client}) != 0);
    }
    talker->chain = std::make_unique<RadioFX_Chain>(talker->game);
    const bool enabled = talker->enabled();
    // For developers (tandrel-host shows it): whose parameters this talker's voice gets.
    TSLogging::Log(QString::fromStdString(radiofx_devel_log::formatChainStarted(client, talker->game != nullptr)),
                   connection, LogLevel_DEVEL);
    m_talkers.emplace(key(connection, client), std::move(talker));
    publish();
    return enabled;
}

void Radio::ProcessVoiceData(uint64 connection, anyID client, short* samples, int sampleCount, int channels) noexcept {
    if (!m_running.load()) return;
    const auto table = m_table.realtimeAcquire();
    if (Talker* talker = table ? table->find(key(connection, client)) : nullptr) {
        talker->lastBlock.store(now(), std::memory_order_relaxed);
        // Blocks of any length: the chain runs a long one in 10 ms pieces, allocating nothing.
        if (talker->game) {
            talker->chain->process(samples, sampleCount, channels);
        } else {
            const int index = talker->whisper.load() ? kWhisper : (connection == m_homeId.load() ? kHome : kOther);
            const RadioFX_Settings* preset = m_presets[index].load();
            if (preset && preset->enabled.load() && !talker->blacklisted.load()) {
                // The chain reads the preset itself, at the points of the block where it reads any set.
                if (!talker->presetApplied.load(std::memory_order_relaxed)) talker->presetApplied.store(true);
                talker->chain->process(*preset, samples, sampleCount, channels);
            }
        }
    }
}

void Radio::publish() {
    auto table = std::make_unique<Table>();
    table->entries.reserve(m_talkers.size());
    for (const auto& [k, talker] : m_talkers) table->entries.emplace_back(k, talker.get());
    m_table.nonRealtimeReplace(std::move(table));
}

template <class Predicate>
void Radio::removeTalkers(Predicate ends) {
    std::vector<std::unique_ptr<Talker>> removed;
    for (auto it = m_talkers.begin(); it != m_talkers.end();) {
        if (ends(it->first, *it->second)) {
            if (it->second->held) --m_held;
            removed.push_back(std::move(it->second));
            it = m_talkers.erase(it);
        } else {
            ++it;
        }
    }
    if (removed.empty()) return;
    publish();
    for (auto& talker : removed) {
        // For developers (tandrel-host reads it): the chain is gone, the talker's next talk starts afresh.
        TSLogging::Log(QString::fromStdString(radiofx_devel_log::formatChainStopped(talker->client)),
                       talker->connection, LogLevel_DEVEL);
        m_table.nonRealtimeRetire(std::move(talker));
    }
    m_table.nonRealtimeReclaim();
    scheduleHousekeeping();
}

void Radio::removeAllTalkers() {
    removeTalkers([](Key, const Talker&) { return true; });
}

void Radio::onConnectStatusChanged(uint64 connection, int newStatus, unsigned int /*errorNumber*/) {
    // The tracker has just ended the talkers of the closed connection: their chains wait for no tail,
    // the connection plays nothing any more.
    if (newStatus == STATUS_DISCONNECTED)
        removeTalkers([connection](Key, const Talker& talker) { return talker.connection == connection; });
}

void Radio::onGameSessionEnded(quint64 connection) {
    // Talkers who talk now go on with the presets at once; those only held for their tail end.
    std::vector<anyID> talking;
    for (const auto& [k, talker] : m_talkers)
        if (talker->game && talker->connection == connection && !talker->held) talking.push_back(talker->client);
    removeTalkers([connection](Key, const Talker& talker) { return talker.game && talker.connection == connection; });
    if (!isRunning()) return;
    for (anyID client : talking) startTalker(connection, client, false, nullptr);
}

bool Radio::reclaim() {
    if (m_held != 0) {
        const std::int64_t time = now();
        const std::int64_t hold = std::chrono::duration_cast<std::chrono::nanoseconds>(kTailHold).count();
        removeTalkers([time, hold](Key, const Talker& talker) {
            if (!talker.held) return false;
            const std::int64_t quietSince =
                std::max(talker.stoppedAt, talker.lastBlock.load(std::memory_order_relaxed));
            return time - quietSince >= hold;
        });
    }
    const bool done = m_table.nonRealtimeReclaim();
    scheduleHousekeeping();
    return done;
}

void Radio::scheduleHousekeeping() {
    const bool needed = m_table.nonRealtimeHasRetired() || m_held != 0;
    if (needed && !m_housekeepingTimer) {
        m_housekeepingTimer = startTimer(kHousekeepingIntervalMs);
    } else if (!needed && m_housekeepingTimer) {
        killTimer(m_housekeepingTimer);
        m_housekeepingTimer = 0;
    }
}

void Radio::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_housekeepingTimer) reclaim();
    else Module::timerEvent(event);
}

bool Radio::hasChain(uint64 connection, anyID client) const { return m_talkers.count(key(connection, client)) != 0; }

const RadioFX_Chain* Radio::chainOf(uint64 connection, anyID client) const {
    const auto it = m_talkers.find(key(connection, client));
    return it != m_talkers.end() ? it->second->chain.get() : nullptr;
}

bool Radio::isHeld(uint64 connection, anyID client) const {
    const auto it = m_talkers.find(key(connection, client));
    return it != m_talkers.end() && it->second->held;
}

void Radio::onRunningStateChanged(bool running) {
    m_running.store(running);
    if (m_tracker) m_tracker->DumpTalkStatusChanges(this, running ? STATUS_TALKING : STATUS_NOT_TALKING);
    // A stopped module keeps no chains: the voice passes untouched anyway, and a restart replays
    // everyone who still talks.
    if (!running) removeAllTalkers();
    Log(QStringLiteral("enabled: %1").arg(running ? QStringLiteral("true") : QStringLiteral("false")), 0,
        LogLevel_INFO);
}

void Radio::setHomeId(uint64 connection) {
    m_homeId.store(connection);
    if (connection != 0 && isRunning() && m_tracker) m_tracker->DumpTalkStatusChanges(this, STATUS_TALKING);
}

RadioFX_Settings& Radio::namedSet(const QString& name, bool& created) {
    const std::string utf8 = name.toStdString();
    const auto [it, inserted] = m_settings.try_emplace(utf8);
    created = inserted;
    if (inserted) {
        const int index = presetIndex(utf8);
        if (index >= 0) m_presets[index].store(&it->second);
    }
    return it->second;
}

void Radio::setSettingsEnabled(const QString& name, bool value) {
    bool created = false;
    RadioFX_Settings& set = namedSet(name, created);
    if (created || set.enabled.load() != value) set.enabled.store(value);
}

void Radio::setDouble(const QString& name, std::atomic<double> RadioFX_Settings::*member, double value) {
    bool created = false;
    RadioFX_Settings& set = namedSet(name, created);
    if (created || differs((set.*member).load(), value)) (set.*member).store(value);
}

void Radio::setInLoFreq(const QString& name, double value) { setDouble(name, &RadioFX_Settings::low_freq, value); }
void Radio::setInHiFreq(const QString& name, double value) { setDouble(name, &RadioFX_Settings::high_freq, value); }
void Radio::setDestruction(const QString& name, double value) { setDouble(name, &RadioFX_Settings::fudge, value); }
void Radio::setRingModFrequency(const QString& name, double value) {
    setDouble(name, &RadioFX_Settings::rm_mod_freq, value);
}
void Radio::setRingModMix(const QString& name, double value) { setDouble(name, &RadioFX_Settings::rm_mix, value); }
void Radio::setOutLoFreq(const QString& name, double value) { setDouble(name, &RadioFX_Settings::o_freq_lo, value); }
void Radio::setOutHiFreq(const QString& name, double value) { setDouble(name, &RadioFX_Settings::o_freq_hi, value); }

void Radio::toggleClientBlacklisted(uint64 connection, anyID client) {
    const auto pair = std::make_pair(connection, client);
    bool blacklisted = false;
    if (m_blacklist.erase(pair) == 0) {
        m_blacklist.insert(pair);
        blacklisted = true;
    }
    // A talker whose chain only waits for the tail counts as silent: only the list changes, and the
    // next talk takes the membership from it.
    const auto it = m_talkers.find(key(connection, client));
    if (it == m_talkers.end() || it->second->held) return;
    Talker& talker = *it->second;
    if (talker.game) {
        if (isRunning()) talker.game->enabled.store(!blacklisted);
    } else {
        talker.blacklisted.store(blacklisted);
    }
}

bool Radio::isClientBlacklisted(uint64 connection, anyID client) const {
    return m_blacklist.count({connection, client}) != 0;
}
