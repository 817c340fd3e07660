#include "plugin/plugin.h"

#include "radio/talkers.h"
#include "ts/ts_context_menu.h"
#include "ts/translator.h"

Plugin::Plugin(const char* pluginId, QObject* parent) : Plugin_Base(pluginId, parent) {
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

void Plugin::onConnectStatusChangeEvent(uint64, int, unsigned int) {}

void Plugin::onTalkStatusChangeEvent(uint64, int, int, anyID, bool) {}

void Plugin::onEditPlaybackVoiceDataEvent(uint64, anyID, short*, int, int) {}

void Plugin::onServerGroupListEvent(uint64, uint64, const char*, int, int, int) {}

void Plugin::onServerGroupListFinishedEvent(uint64) {}

void Plugin::onChannelGroupListEvent(uint64, uint64, const char*, int, int, int) {}

void Plugin::onChannelGroupListFinishedEvent(uint64) {}
