#pragma once

#include <QMultiMap>
#include <QObject>

#include "sdk/ts3_sdk.h"

// Knows who talks on every server connection (received whispers kept apart) and whether, and where,
// the own client talks. Fed by the plugin root object before any module sees an event; lives on the
// client's main thread.
class Talkers : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint64 isMeTalking READ isMeTalking)

public:
    explicit Talkers(QObject* parent = nullptr);

    // True when the event concerns the own client.
    bool onTalkStatusChangeEvent(uint64 serverConnectionHandlerID, int status, int isReceivedWhisper, anyID clientID);
    void onConnectStatusChanged(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber);
    // Reads who talks on an established connection; returns the client's error code.
    unsigned int RefreshTalkers(uint64 serverConnectionHandlerID);
    // Replays every known talker to a TalkInterface implementer with the given status.
    void DumpTalkStatusChanges(QObject* receiver, int status);

    uint64 isMeTalking() const { return m_meTalkingConnection; }

    const QMultiMap<uint64, anyID>& talkersMap() const { return m_talkers; }
    const QMultiMap<uint64, anyID>& whisperersMap() const { return m_whisperers; }

signals:
    void ConnectStatusChanged(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber);

private:
    // The connection whose talkers are being ended after it closed: the client no longer answers
    // for it, and the ends come from the tracker itself, so they need no own-id check.
    uint64 m_closingConnection = 0;
    uint64 m_meTalkingConnection = 0;
    bool m_meWhispering = false;
    QMultiMap<uint64, anyID> m_talkers;
    QMultiMap<uint64, anyID> m_whisperers;
};
