/*
 * Plugin fills in the hooks that Plugin_Base calls from the client's raw events. The constructor
 * builds the servers-info, radio and radio-settings components. init adds the game-control object,
 * and shutdown removes it. The accessors return raw pointers that the root object keeps.
 */
#pragma once

#include "plugin/plugin_base.h"

class Radio;
class SettingsRadio;
class Tandrel;
class TSServersInfo;

// The concrete plugin root object: creates this plugin's components and routes each hook to them.
class Plugin : public Plugin_Base {
    Q_OBJECT

public:
    // The servers-info object is created first because the radio module receives it, together with
    // the base's talk tracker and the plugin id pointer.
    Plugin(const char* pluginId, QObject* parent = nullptr);
    ~Plugin() override;

    // handleInit calls this before it replays the existing connections, so the components exist
    // when the replayed events reach them.
    int init() override;
    void shutdown() override;
    void currentServerConnectionChanged(uint64 connection) override;
    void onConnectStatusChangeEvent(uint64 connection, int newStatus, unsigned int errorNumber) override;
    void onTalkStatusChangeEvent(uint64 connection, int status, int isReceivedWhisper, anyID client,
                                 bool isMe) override;
    void onEditPlaybackVoiceDataEvent(uint64 connection, anyID client, short* samples, int sampleCount,
                                      int channels) override;
    void onServerGroupListEvent(uint64 connection, uint64 groupId, const char* name, int type, int iconId,
                                int saveDb) override;
    void onServerGroupListFinishedEvent(uint64 connection) override;
    void onChannelGroupListEvent(uint64 connection, uint64 groupId, const char* name, int type, int iconId,
                                 int saveDb) override;
    void onChannelGroupListFinishedEvent(uint64 connection) override;

    TSServersInfo* serversInfo() const { return m_serversInfo; }
    Radio* radio() const { return m_radio; }
    // Null before init and after shutdown.
    Tandrel* gameControl() const { return m_tandrel; }

private:
    TSServersInfo* m_serversInfo = nullptr;
    Radio* m_radio = nullptr;
    SettingsRadio* m_settingsRadio = nullptr;
    // Created by init, deleted by shutdown; not a Qt child.
    Tandrel* m_tandrel = nullptr;
};
