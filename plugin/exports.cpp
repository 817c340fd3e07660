// The exported entry points: each forwards to the one root object and does nothing else.
// Called on the client's main thread, except onEditPlaybackVoiceDataEvent (the client's audio thread).

#include <cstdlib>
#include <memory>
#include <vector>

#include "plugin/plugin.h"
#include "plugin/plugin_info.h"
#include "plugin/ts3_functions.h"
#include "ts/ts_context_menu.h"
#include "ts/ts_info_data.h"
#include "ts3_plugin_exports.h"

namespace {

// Owns the root object. Emptied by shutdown without destroying it; what is still held when the
// library unloads is destroyed then.
std::unique_ptr<Plugin> g_plugin;
// Root objects whose shutdown has run. They stay alive as long as the library is loaded, because the
// client may still call into data they handed out, and are destroyed when it unloads instead of leaking.
std::vector<std::unique_ptr<Plugin>> g_retired;

}  // namespace

const char* ts3plugin_name(void) { return plugin_info::kName; }
const char* ts3plugin_infoTitle(void) { return plugin_info::kName; }
const char* ts3plugin_version(void) { return plugin_info::kVersion; }
int ts3plugin_apiVersion(void) { return plugin_info::kApiVersion; }
const char* ts3plugin_author(void) { return plugin_info::kAuthor; }
const char* ts3plugin_description(void) { return plugin_info::kDescription; }
const char* ts3plugin_commandKeyword(void) { return plugin_info::kCommandKeyword; }

void ts3plugin_setFunctionPointers(const struct TS3Functions funcs) { ts3Functions = funcs; }

void ts3plugin_registerPluginID(const char* id) {
    // The new root object is in place before the old one goes.
    std::unique_ptr<Plugin> previous(g_plugin.release());
    g_plugin.reset(new Plugin(id));
    previous.reset();
}

int ts3plugin_init(void) { return g_plugin->handleInit(); }

void ts3plugin_shutdown(void) {
    g_plugin->shutdown();
    g_retired.push_back(std::move(g_plugin));
}

int ts3plugin_offersConfigure(void) { return 0; }

int ts3plugin_processCommand(uint64, const char*) { return 0; }

int ts3plugin_onServerErrorEvent(uint64, const char*, unsigned int, const char*, const char*) { return 0; }

void ts3plugin_onClientSelfVariableUpdateEvent(uint64, int, const char*, const char*) {}

void ts3plugin_freeMemory(void* data) { std::free(data); }

void ts3plugin_currentServerConnectionChanged(uint64 serverConnectionHandlerID) {
    g_plugin->handleCurrentServerConnectionChanged(serverConnectionHandlerID);
}

void ts3plugin_onConnectStatusChangeEvent(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber) {
    g_plugin->handleConnectStatusChange(serverConnectionHandlerID, newStatus, errorNumber);
}

void ts3plugin_onClientMoveEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                 uint64 newChannelID, int visibility, const char* moveMessage) {
    g_plugin->handleClientMove(serverConnectionHandlerID, clientID, oldChannelID, newChannelID, visibility,
                               moveMessage);
}

void ts3plugin_onClientMoveTimeoutEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                        uint64 newChannelID, int visibility, const char* timeoutMessage) {
    g_plugin->handleClientMoveTimeout(serverConnectionHandlerID, clientID, oldChannelID, newChannelID, visibility,
                                      timeoutMessage);
}

void ts3plugin_onClientMoveMovedEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                      uint64 newChannelID, int visibility, anyID moverID, const char* moverName,
                                      const char* moverUniqueIdentifier, const char* moveMessage) {
    g_plugin->handleClientMoveMoved(serverConnectionHandlerID, clientID, oldChannelID, newChannelID, visibility,
                                    moverID, moverName, moverUniqueIdentifier, moveMessage);
}

void ts3plugin_onTalkStatusChangeEvent(uint64 serverConnectionHandlerID, int status, int isReceivedWhisper,
                                       anyID clientID) {
    g_plugin->handleTalkStatusChange(serverConnectionHandlerID, status, isReceivedWhisper, clientID);
}

void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 serverConnectionHandlerID, anyID clientID, short* samples,
                                            int sampleCount, int channels) {
    g_plugin->onEditPlaybackVoiceDataEvent(serverConnectionHandlerID, clientID, samples, sampleCount, channels);
}

void ts3plugin_onMenuItemEvent(uint64 serverConnectionHandlerID, enum PluginMenuType type, int menuItemID,
                               uint64 selectedItemID) {
    g_plugin->handleMenuItemEvent(serverConnectionHandlerID, type, menuItemID, selectedItemID);
}

void ts3plugin_onServerGroupListEvent(uint64 serverConnectionHandlerID, uint64 serverGroupID, const char* name,
                                      int type, int iconID, int saveDB) {
    g_plugin->onServerGroupListEvent(serverConnectionHandlerID, serverGroupID, name, type, iconID, saveDB);
}

void ts3plugin_onServerGroupListFinishedEvent(uint64 serverConnectionHandlerID) {
    g_plugin->onServerGroupListFinishedEvent(serverConnectionHandlerID);
}

void ts3plugin_onChannelGroupListEvent(uint64 serverConnectionHandlerID, uint64 channelGroupID, const char* name,
                                       int type, int iconID, int saveDB) {
    g_plugin->onChannelGroupListEvent(serverConnectionHandlerID, channelGroupID, name, type, iconID, saveDB);
}

void ts3plugin_onChannelGroupListFinishedEvent(uint64 serverConnectionHandlerID) {
    g_plugin->onChannelGroupListFinishedEvent(serverConnectionHandlerID);
}

void ts3plugin_infoData(uint64 serverConnectionHandlerID, uint64 id, enum PluginItemType type, char** data) {
    g_plugin->infoData()->onInfoData(serverConnectionHandlerID, id, type, data);
}

void ts3plugin_initMenus(struct PluginMenuItem*** menuItems, char** menuIcon) {
    g_plugin->contextMenu()->onInitMenus(menuItems, menuIcon);
}
