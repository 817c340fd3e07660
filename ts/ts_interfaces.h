#pragma once

#include <QTextStream>
#include <QtPlugin>

#include "sdk/ts3_sdk.h"

class Translator;
class TSContextMenu;
class TSInfoData;

// What components ask of the plugin's root object, their Qt parent: the id the client gave the
// plugin, the translator of the client's language and the registries of menu items and info-frame
// lines. Components find it with qobject_cast<PluginRootInterface*>(parent()) and so never depend on
// the root object's class. Main thread only.
class PluginRootInterface {
public:
    virtual ~PluginRootInterface() = default;
    // Valid for the root object's life, also when the client registers the id after init.
    virtual const char* pluginId() const = 0;
    virtual Translator* translator() = 0;
    virtual TSContextMenu* contextMenu() = 0;
    virtual TSInfoData* infoData() = 0;
};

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

#define PluginRootInterface_iid "net.tandrel.PluginRootInterface/1.0"
#define InfoDataInterface_iid "net.tandrel.InfoDataInterface/1.0"
#define ContextMenuInterface_iid "net.tandrel.ContextMenuInterface/1.0"
Q_DECLARE_INTERFACE(PluginRootInterface, PluginRootInterface_iid)
Q_DECLARE_INTERFACE(InfoDataInterface, InfoDataInterface_iid)
Q_DECLARE_INTERFACE(ContextMenuInterface, ContextMenuInterface_iid)
