#include "plugin/plugin.h"

#include "gamecontrol/tandrel.h"
#include "radio/radio.h"
#include "radio/settings/settings_radio.h"
#include "radio/talkers.h"
#include "ts/ts_context_menu.h"
#include "ts/translator.h"
#include "ts/ts_servers_info.h"

Plugin::Plugin(const char* pluginId, QObject* parent) : Plugin_Base(pluginId, parent) {
    m_serversInfo = new TSServersInfo(this);
    m_radio = new Radio(m_serversInfo, talkers(), this->pluginId(), this);
    m_settingsRadio = new SettingsRadio(m_serversInfo, this);
}

Plugin::~Plugin() {
    // Replaced by a second registration or unloaded without a shutdown: no HTTP or watchdog thread
    // may outlive the library's code.
    if (m_tandrel) {
        m_radio->setGameControl(nullptr);
        delete m_tandrel;
        m_tandrel = nullptr;
    }
}

int Plugin::init() {
    contextMenu()->SetPluginIcon(QStringLiteral("vel_16x16.png"));
    translator()->LoadClientLanguage();
    m_settingsRadio->Init(m_radio);  // before the client collects the menus; switches the radio module on
    m_tandrel = new Tandrel();
    m_radio->setGameControl(m_tandrel);
    // A game session may end on any thread (the watchdog's, an HTTP worker's); the radio module hears
    // of it on the main thread.
    Radio* radio = m_radio;
    m_tandrel->SetSessionEndedHandler([radio](uint64 connection) {
        QMetaObject::invokeMethod(radio, "onGameSessionEnded", Qt::QueuedConnection,
                                  Q_ARG(quint64, static_cast<quint64>(connection)));
    });
    return 0;
}

void Plugin::shutdown() {
    // The module lets go of the game-control object before it is deleted, never after.
    m_radio->setGameControl(nullptr);
    delete m_tandrel;
    m_tandrel = nullptr;
    m_settingsRadio->Shutdown();
}

void Plugin::currentServerConnectionChanged(uint64 connection) { m_radio->setHomeId(connection); }

void Plugin::onConnectStatusChangeEvent(uint64 connection, int newStatus, unsigned int errorNumber) {
    m_serversInfo->onConnectStatusChanged(connection, newStatus, errorNumber);
    if (m_tandrel) m_tandrel->onConnectStatusChanged(connection, newStatus, errorNumber);
}

void Plugin::onTalkStatusChangeEvent(uint64 connection, int status, int isReceivedWhisper, anyID client, bool isMe) {
    m_radio->onTalkStatusChanged(connection, status, isReceivedWhisper != 0, client, isMe);
}

void Plugin::onEditPlaybackVoiceDataEvent(uint64 connection, anyID client, short* samples, int sampleCount,
                                          int channels) {
    m_radio->ProcessVoiceData(connection, client, samples, sampleCount, channels);
}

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
