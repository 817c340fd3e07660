#pragma once

#include <QtPlugin>

#include "sdk/ts3_sdk.h"

// Implemented by modules that want to hear who starts and stops talking. status is the client's
// talk status: 0 not talking, 1 talking, 2 talking while disabled.
class TalkInterface {
public:
    virtual ~TalkInterface() = default;
    virtual bool onTalkStatusChanged(uint64 serverConnectionHandlerID, int status, bool isReceivedWhisper,
                                     anyID clientID, bool isMe) = 0;
};

#define TalkInterface_iid "net.tandrel.TalkInterface/1.0"
Q_DECLARE_INTERFACE(TalkInterface, TalkInterface_iid)
