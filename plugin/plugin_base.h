#pragma once

#include <QByteArray>
#include <QObject>

#include "ts/ts_interfaces.h"
#include "sdk/ts3_sdk.h"

class Translator;
class Talkers;
class TSContextMenu;
class TSInfoData;

// The framework layer of the plugin root object: keeps the plugin id, creates the shared helpers on
// first use, turns the client's raw events into virtual hooks and does the work every plugin needs
// (filtering moves, feeding the talk tracker, replaying existing connections at start-up).
// Lives on the client's main thread.
class Plugin_Base : public QObject, public PluginRootInterface {
    Q_OBJECT
    Q_INTERFACES(PluginRootInterface)

public:
    Plugin_Base(const char* pluginId, QObject* parent = nullptr);
    ~Plugin_Base() override;

    // The pointer stays valid for the object's life, also across setPluginId.
    const char* pluginId() const override { return m_pluginId; }
    // The client may register the id only after init.
    void setPluginId(const char* pluginId);

    // Root objects alive now, and the most alive at once since the last reset (a second registration
    // builds the new root before the old one goes). Main thread only.
    static int liveCount();
    static int peakLiveCount();
    static void resetPeakLiveCount();
    Translator* translator() override;
    TSContextMenu* contextMenu() override;
    TSInfoData* infoData() override;
    Talkers* talkers();

    // Handlers behind the exported entry points.
    int handleInit();
    void handleCurrentServerConnectionChanged(uint64 connection);
    void handleConnectStatusChange(uint64 connection, int newStatus, unsigned int errorNumber);
    void handleClientMove(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel, int visibility,
                          const char* moveMessage);
    void handleClientMoveTimeout(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel, int visibility,
                                 const char* timeoutMessage);
    void handleClientMoveMoved(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel, int visibility,
                               anyID mover, const char* moverName, const char* moverUniqueIdentifier,
                               const char* moveMessage);
    void handleTalkStatusChange(uint64 connection, int status, int isReceivedWhisper, anyID client);
    void handleMenuItemEvent(uint64 connection, PluginMenuType type, int menuItemID, uint64 selectedItemID);

    // Hooks.
    virtual int init() = 0;
    virtual void shutdown() {}
    virtual void currentServerConnectionChanged(uint64) {}
    virtual void onConnectStatusChangeEvent(uint64, int, unsigned int) {}
    virtual void onClientMoveEvent(uint64, anyID, uint64, uint64, int, anyID, const char*) {}
    virtual void onClientMoveTimeoutEvent(uint64, anyID, uint64, anyID, const char*) {}
    virtual void onClientMoveMovedEvent(uint64, anyID, uint64, uint64, int, anyID, anyID, const char*, const char*,
                                        const char*) {}
    virtual void onTalkStatusChangeEvent(uint64, int, int, anyID, bool) {}
    virtual void onEditPlaybackVoiceDataEvent(uint64, anyID, short*, int, int) {}
    virtual void onServerGroupListEvent(uint64, uint64, const char*, int, int, int) {}
    virtual void onServerGroupListFinishedEvent(uint64) {}
    virtual void onChannelGroupListEvent(uint64, uint64, const char*, int, int, int) {}
    virtual void onChannelGroupListFinishedEvent(uint64) {}

protected:
    // The own client id when a move event is to reach the hooks, 0 when it is dropped.
    anyID filter_move_event(uint64 connection, anyID client, uint64 newChannel, int visibility);

private:
    char m_pluginId[256] = {};
    Translator* m_translator = nullptr;
    TSContextMenu* m_contextMenu = nullptr;
    TSInfoData* m_infoData = nullptr;
    Talkers* m_talkers = nullptr;
};
