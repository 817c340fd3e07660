#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdk/ts3_sdk.h"

namespace gamecontrol {

// What a game changed on its connection that only makes sense while the game runs, and the undoing
// of it when the session ends: the clients it muted (only those the user had not muted himself),
// the volume modifiers and 3D positions it set, the listener, and the priority speaker it took.
// Nickname and channel are the person's visible state and stay. Thread-safe; the undo calls the
// client from whichever thread ends the session (never the audio thread).
class GameSession {
public:
    // Before /setClientsMuted: the clients of the list that are not muted now.
    static std::vector<anyID> NotMutedYet(uint64 connection, const std::vector<anyID>& clients);
    void Muted(const std::vector<anyID>& clients);
    void Unmuted(const std::vector<anyID>& clients);
    void VolumeSet(anyID client);
    void PositionSet(anyID client);
    void ListenerSet();
    // Before /setSelfAsPrioritySpeaker with true: whether the own client is priority speaker now.
    static bool IsPrioritySpeaker(uint64 connection);
    void PrioritySpeakerTaken();
    void PrioritySpeakerGiven();

    // Undoes everything on the connection and forgets it; returns what was done, one clause each
    // ("unmuted 2 clients", "reset 5 volumes", ...). With undo false it only forgets (the connection
    // is gone, and with it what the game changed).
    std::vector<std::string> End(uint64 connection, bool undo);

private:
    std::mutex m_mutex;
    std::set<anyID> m_muted;
    std::set<anyID> m_volumes;
    std::set<anyID> m_positions;
    bool m_listener = false;
    bool m_prioritySpeaker = false;
};

}  // namespace gamecontrol
