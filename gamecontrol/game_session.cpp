/*
 * Records what a game changed on a connection so it can be undone when the session ends. The
 * recording methods only add to sets or set flags under m_mutex. NotMutedYet and IsPrioritySpeaker
 * only query the client and touch no state. End takes all recorded state out under the lock, then
 * calls the client without it and keeps one clause for each undo that succeeded.
 */
#include "gamecontrol/game_session.h"

#include "ts/ts3_functions.h"

namespace gamecontrol {

namespace {

// Count(2, "client", "clients") gives "2 clients"; Count(1, ...) gives "1 client".
std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<anyID> GameSession::NotMutedYet(uint64 connection, const std::vector<anyID>& clients) {
    std::vector<anyID> notMuted;
    for (anyID client : clients) {
        int muted = 0;
        // A client the client cannot tell about is left to the request, which the server refuses.
        if (ts3Functions.getClientVariableAsInt(connection, client, CLIENT_IS_MUTED, &muted) == ERROR_ok && !muted)
            notMuted.push_back(client);
    }
    return notMuted;
}

void GameSession::Muted(const std::vector<anyID>& clients) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A set, so a client muted twice is recorded and unmuted once.
    m_muted.insert(clients.begin(), clients.end());
}

void GameSession::Unmuted(const std::vector<anyID>& clients) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (anyID client : clients) m_muted.erase(client);
}

void GameSession::VolumeSet(anyID client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volumes.insert(client);
}

void GameSession::PositionSet(anyID client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_positions.insert(client);
}

void GameSession::ListenerSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = true;
}

bool GameSession::IsPrioritySpeaker(uint64 connection) {
    int value = 0;
    return ts3Functions.getClientSelfVariableAsInt(connection, CLIENT_IS_PRIORITY_SPEAKER, &value) == ERROR_ok &&
           value != 0;
}

void GameSession::PrioritySpeakerTaken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prioritySpeaker = true;
}

void GameSession::PrioritySpeakerGiven() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prioritySpeaker = false;
}

std::vector<std::string> GameSession::End(uint64 connection, bool undo) {
    std::set<anyID> muted, volumes, positions;
    bool listener = false, prioritySpeaker = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping empties the members while locked: the client calls below run without the lock,
        // and a second End finds nothing to undo.
        muted.swap(m_muted);
        volumes.swap(m_volumes);
        positions.swap(m_positions);
        listener = m_listener;
        prioritySpeaker = m_prioritySpeaker;
        m_listener = m_prioritySpeaker = false;
    }
    std::vector<std::string> done;
    // Returning here still forgets everything, since the state was already swapped out.
    if (!undo || connection == 0) return done;

    if (!muted.empty()) {
        std::vector<anyID> list(muted.begin(), muted.end());
        // No count goes with the array, so the list is closed with a 0 entry.
        list.push_back(0);
        if (ts3Functions.requestUnmuteClients(connection, list.data(), nullptr) == ERROR_ok)
            done.push_back("unmuted " + Count(muted.size(), "client", "clients"));
    }
    size_t reset = 0;
    // Each success adds 1, so three clients with one failed reset give "reset 2 volumes"; with no
    // success no clause is added.
    for (anyID client : volumes) reset += ts3Functions.setClientVolumeModifier(connection, client, 0.0f) == ERROR_ok;
    if (reset) done.push_back("reset " + Count(reset, "volume", "volumes"));
    reset = 0;
    // Also the listener's position below.
    const TS3_VECTOR origin{0.0f, 0.0f, 0.0f};
    for (anyID client : positions)
        reset += ts3Functions.channelset3DAttributes(connection, client, &origin) == ERROR_ok;
    if (reset) done.push_back("reset " + Count(reset, "position", "positions"));
    if (listener) {
        const TS3_VECTOR forward{0.0f, 0.0f, 1.0f};
        const TS3_VECTOR up{0.0f, 1.0f, 0.0f};
        if (ts3Functions.systemset3DListenerAttributes(connection, &origin, &forward, &up) == ERROR_ok)
            done.push_back("reset the listener");
    }
    // The clause needs both the change and its flush to succeed; a flush reporting no update still
    // counts.
    if (prioritySpeaker &&
        ts3Functions.setClientSelfVariableAsInt(connection, CLIENT_IS_PRIORITY_SPEAKER, 0) == ERROR_ok) {
        const unsigned int flushed = ts3Functions.flushClientSelfUpdates(connection, nullptr);
        if (flushed == ERROR_ok || flushed == ERROR_ok_no_update) done.push_back("gave up priority speaker");
    }
    return done;
}

}  // namespace gamecontrol
