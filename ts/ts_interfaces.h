#pragma once

#include <QTextStream>
#include <QtPlugin>

#include "ts3_sdk.h"

// Components that add a line to the client's info frame. own is the plugin's own client id for a
// client item, the own client's channel for a channel item, 0 for a server item.
class InfoDataInterface {
public:
    virtual ~InfoDataInterface() = default;
    virtual bool onInfoData(uint64 serverConnectionHandlerID, uint64 id, PluginItemType type, uint64 own,
                            QTextStream& data) = 0;
};

// Components that react to clicks on the plugin's menu items (connected to
// TSContextMenu::FireContextMenuEvent).
class ContextMenuInterface {
public:
    virtual ~ContextMenuInterface() = default;
    virtual void onContextMenuEvent(uint64 serverConnectionHandlerID, PluginMenuType type, int menuItemID,
                                    uint64 selectedItemID) = 0;
};

#define InfoDataInterface_iid "net.tandrel.InfoDataInterface/1.0"
#define ContextMenuInterface_iid "net.tandrel.ContextMenuInterface/1.0"
Q_DECLARE_INTERFACE(InfoDataInterface, InfoDataInterface_iid)
Q_DECLARE_INTERFACE(ContextMenuInterface, ContextMenuInterface_iid)
