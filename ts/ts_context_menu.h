#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "sdk/ts3_sdk.h"

// Collects the menu items components register during initialisation, hands them to the client
// (ts3plugin_initMenus) and announces clicks. Main thread only.
class TSContextMenu : public QObject {
    Q_OBJECT

public:
    explicit TSContextMenu(QObject* parent);
    ~TSContextMenu() override;

    // The new item's id, or -1 once the client has collected the menus.
    int RegisterMenuItem(PluginMenuType type, const QString& text, const QString& icon);
    bool SetPluginIcon(const QString& icon);
    void onInitMenus(PluginMenuItem*** menuItems, char** menuIcon);

signals:
    void MenusInitialized();
    void FireContextMenuEvent(uint64 serverConnectionHandlerID, PluginMenuType type, int menuItemID,
                              uint64 selectedItemID);

private:
    QList<PluginMenuItem*> m_items;
    QString m_pluginIcon;
    bool m_menusInitialized = false;
    int m_registered = 0;
};
