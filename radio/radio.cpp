#include "radio/radio.h"

#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <thread>

#include "gamecontrol/tandrel.h"
#include "radio/radiofx_chain.h"
#include "radio/talkers.h"

namespace {

enum Preset { kHome = 0, kWhisper = 1, kOther = 2 };

int presetIndex(const std::string& name) {
    if (name == "Home") return kHome;
    if (name == "Whisper") return kWhisper;
    if (name == "Other") return kOther;
    return -1;
}

bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

void copySettings(const RadioFX_Settings& from, RadioFX_Settings& to) {
    to.enabled.store(from.enabled.load());
    to.low_freq.store(from.low_freq.load());
    to.high_freq.store(from.high_freq.load());
    to.fudge.store(from.fudge.load());
    to.rm_mod_freq.store(from.rm_mod_freq.load());
    to.rm_mix.store(from.rm_mix.load());
    to.o_freq_lo.store(from.o_freq_lo.load());
    to.o_freq_hi.store(from.o_freq_hi.load());
}

constexpr int kReclaimIntervalMs = 20;

}  // namespace

// One talking client. Created and destroyed on the main thread; processed on the audio thread.
struct Radio::Talker {
    uint64 connection = 0;
    bool game = false;                            // shares the game's set; otherwise follows the presets
    std::atomic<bool> whisper{false};             // presets: the talk is a received whisper
    std::atomic<bool> blacklisted{false};         // presets: excluded by the user
    std::shared_ptr<RadioFX_Settings> settings;   // the game's set, or this talker's copy of a preset
    std::unique_ptr<RadioFX_Chain> chain;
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
}

Radio::~Radio() {
    // A voice event still inside (the client stops its audio before unloading plugins, so this
    // should not wait) must leave before its chain goes.
    Table* table = m_table.exchange(nullptr);
    while (m_readers.load() != 0) std::this_thread::yield();
    delete table;
    for (Retired& r : m_retired) delete r.table;
}

bool Radio::onTalkStatusChanged(uint64 connection, int status, bool isReceivedWhisper, anyID client, bool isMe) {
    if (isMe || !isRunning()) return false;
    const Key k = key(connection, client);

    if (status == STATUS_TALKING) {
        const auto it = m_talkers.find(k);
        if (it != m_talkers.end()) {
            Talker& talker = *it->second;
            if (!talker.game) talker.whisper.store(isReceivedWhisper);
            return talker.settings->enabled.load();
        }

        auto talker = std::make_unique<Talker>();
        talker->connection = connection;
        if (m_tandrel) talker->settings = m_tandrel->GetRadioFXSettings(connection, client);
        talker->game = talker->settings != nullptr;
        if (!talker->game) {
            talker->settings = std::make_shared<RadioFX_Settings>();
            talker->whisper.store(isReceivedWhisper);
            talker->blacklisted.store(m_blacklist.count({connection, client}) != 0);
        }
        talker->chain = std::make_unique<RadioFX_Chain>(talker->settings);
        const bool enabled = talker->settings->enabled.load();
        // For developers (tandrel-host shows it): whose parameters this talker's voice gets.
        Log(QStringLiteral("chain started for client %1 with %2")
                .arg(client)
                .arg(talker->game ? QStringLiteral("the game's parameters") : QStringLiteral("the presets")),
            connection, LogLevel_DEVEL);
        m_talkers.emplace(k, std::move(talker));
        publish();
        return enabled;
    }

    if (status == STATUS_NOT_TALKING) {
        const auto it = m_talkers.find(k);
        if (it == m_talkers.end()) return false;
        const bool enabled = it->second->settings->enabled.load();
        std::unique_ptr<Talker> removed = std::move(it->second);
        m_talkers.erase(it);
        publish();
        m_retired.back().talkers.push_back(std::move(removed));
        reclaim();
        Log(QStringLiteral("chain stopped for client %1").arg(client), connection, LogLevel_DEVEL);
        return enabled;
    }
    return false;
}

void Radio::ProcessVoiceData(uint64 connection, anyID client, short* samples, int sampleCount, int channels) noexcept {
    if (!m_running.load()) return;
    m_readers.fetch_add(1);
    const Table* table = m_table.load();
    Talker* talker = table ? table->find(key(connection, client)) : nullptr;
    if (talker) {
        if (talker->game) {
            talker->chain->process(samples, sampleCount, channels);
        } else {
            const int index = talker->whisper.load() ? kWhisper : (connection == m_homeId.load() ? kHome : kOther);
            const RadioFX_Settings* preset = m_presets[index].load();
            if (preset && preset->enabled.load() && !talker->blacklisted.load()) {
                copySettings(*preset, *talker->settings);
                talker->chain->process(samples, sampleCount, channels);
            }
        }
    }
    m_readers.fetch_sub(1);
}

void Radio::publish() {
    auto* table = new Table;
    table->entries.reserve(m_talkers.size());
    for (const auto& [k, talker] : m_talkers) table->entries.emplace_back(k, talker.get());
    Table* old = m_table.exchange(table);
    m_retired.push_back(Retired{old, {}});
}

bool Radio::reclaim() {
    if (!m_retired.empty() && m_readers.load() == 0) {
        // Everything retired so far was unpublished before this check: no reader can reach it.
        for (Retired& r : m_retired) delete r.table;
        m_retired.clear();
    }
    if (m_retired.empty()) {
        if (m_reclaimTimer) killTimer(m_reclaimTimer);
        m_reclaimTimer = 0;
        return true;
    }
    if (!m_reclaimTimer) m_reclaimTimer = startTimer(kReclaimIntervalMs);
    return false;
}

void Radio::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_reclaimTimer)
        reclaim();
    else
        Module::timerEvent(event);
}

size_t Radio::retiredCount() const {
    size_t count = 0;
    for (const Retired& r : m_retired) count += r.talkers.size() + (r.table ? 1 : 0);
    return count;
}

bool Radio::hasChain(uint64 connection, anyID client) const { return m_talkers.count(key(connection, client)) != 0; }

void Radio::removeAllTalkers() {
    if (m_talkers.empty()) return;
    std::vector<std::unique_ptr<Talker>> removed;
    for (auto& [k, talker] : m_talkers) removed.push_back(std::move(talker));
    m_talkers.clear();
    publish();
    for (auto& talker : removed) m_retired.back().talkers.push_back(std::move(talker));
    reclaim();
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
    const auto it = m_talkers.find(key(connection, client));
    if (it == m_talkers.end()) return;
    Talker& talker = *it->second;
    if (talker.game) {
        if (isRunning()) talker.settings->enabled.store(!blacklisted);
    } else {
        talker.blacklisted.store(blacklisted);
    }
}

bool Radio::isClientBlacklisted(uint64 connection, anyID client) const {
    return m_blacklist.count({connection, client}) != 0;
}
