#include "plugin/plugin.h"

#include "radio/talkers.h"
#include "ts/ts_context_menu.h"
#include "ts/translator.h"
#include "ts/ts_servers_info.h"

Plugin::Plugin(const char* pluginId, QObject* parent) : Plugin_Base(pluginId, parent) {
    m_serversInfo = new TSServersInfo(this);
    talkers();
}

Plugin::~Plugin() = default;

int Plugin::init() {
    contextMenu()->SetPluginIcon(QStringLiteral("vel_16x16.png"));
    translator()->LoadClientLanguage();
    return 0;
}

void Plugin::shutdown() {}

void Plugin::currentServerConnectionChanged(uint64) {}

void Plugin::onConnectStatusChangeEvent(uint64 connection, int newStatus, unsigned int errorNumber) {
    m_serversInfo->onConnectStatusChanged(connection, newStatus, errorNumber);
}

void Plugin::onTalkStatusChangeEvent(uint64, int, int, anyID, bool) {}

void Plugin::onEditPlaybackVoiceDataEvent(uint64, anyID, short*, int, int) {}

void Plugin::onServerGroupListEvent(uint64 connection, uint64 groupId, const char* name, int type, int iconId,
                                    int saveDb) {
    m_serversInfo->onServerGroupListEvent(connection, groupId, name, type, iconId, saveDb);
}

void Plugin::onServerGroupListFinishedEvent(uint64 connection) {
    m_serversInfo->onServerGroupListFinishedEvent(connection);
}

void Plugin::onChannelGroupListEvent(uint64 connection, uint64 groupId, const char* name, int type, int iconId,
                                     int saveDb) {
    m_serversInfo->onChannelGroupListEvent(connection, groupId, name, type, iconId, saveDb);
}

void Plugin::onChannelGroupListFinishedEvent(uint64 connection) {
    m_serversInfo->onChannelGroupListFinishedEvent(connection);
}
