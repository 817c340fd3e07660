#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextStream>

#include "ts/ts_interfaces.h"
#include "sdk/ts3_sdk.h"

class ConfigRadio;
class QSettings;
class Radio;
class TSServersInfo;

// The settings controller of the radio effect. Keeps the radio module's named parameter sets in the
// plugin's ini file (loaded at Init, written whenever the Radio FX dialog closes), registers the
// "Radio FX" menu item that opens that dialog and the client item that toggles a client's exclusion
// from the effect, forwards every dialog edit to the radio module, and adds "Radio:blacklisted [temp]"
// to the info frame of an excluded client. GUI thread only.
class SettingsRadio : public QObject, public InfoDataInterface, public ContextMenuInterface {
    Q_OBJECT
    Q_INTERFACES(InfoDataInterface ContextMenuInterface)

public:
    SettingsRadio(TSServersInfo* serversInfo, QObject* parent = nullptr);

    // Once, during plugin initialisation and before the client collects the menus. `radio` must be
    // the radio module; it is switched on at the end.
    void Init(QObject* radio);
    // At plugin shutdown: closes the dialog, which saves the settings.
    void Shutdown();

    bool onInfoData(uint64 serverConnectionHandlerID, uint64 id, PluginItemType type, uint64 mine,
                    QTextStream& data) override;

signals:
    void EnabledSet(QString, bool);
    void InLoFreqSet(QString, double);
    void InHiFreqSet(QString, double);
    void DestructionSet(QString, double);
    void RingModFrequencySet(QString, double);
    void RingModMixSet(QString, double);
    void OutLoFreqSet(QString, double);
    void OutHiFreqSet(QString, double);
    void ToggleClientBlacklisted(uint64, anyID);

public slots:
    void onContextMenuEvent(uint64 serverConnectionHandlerID, PluginMenuType type, int menuItemID,
                            uint64 selectedItemID) override;

private slots:
    void saveSettings(int);

private:
    void registerMenus();
    void checkMenusRegistered();
    void openSettingsDialog();

    TSServersInfo* m_serversInfo;
    int m_contextMenuUi = -1;
    // No channel item is registered: per-channel presets have nowhere to apply yet.
    int m_contextMenuChannelUi = -1;
    int m_contextMenuToggleClientBlacklisted = -1;
    QPointer<ConfigRadio> m_dialog;
    QPointer<Radio> m_radio;
};
