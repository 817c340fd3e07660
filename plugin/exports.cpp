// The exported entry points: each forwards to the one root object and does nothing else.
// Called on the client's main thread, except onEditPlaybackVoiceDataEvent (the client's audio thread).

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "plugin/plugin.h"
#include "ts/plugin_info.h"
#include "ts/ts3_functions.h"
#include "ts/ts_context_menu.h"
#include "ts/ts_info_data.h"
#include "sdk/ts3_plugin_exports.h"

namespace {

// Owns the root object. Emptied by shutdown without destroying it; what is still held when the
// library unloads is destroyed then.
std::unique_ptr<Plugin> g_plugin;
// Root objects whose shutdown has run. They stay alive as long as the library is loaded, because the
// client may still call into data they handed out, and are destroyed when it unloads instead of leaking.
std::vector<std::unique_ptr<Plugin>> g_retired;
// Whether g_plugin's init ran and no shutdown followed.
bool g_initialised = false;

// The client's audio thread keeps delivering voice while the main thread shuts down or replaces the
// root object, so the voice entry point never reads g_plugin. It reads this pointer, counted in and
// out; the main thread empties it and waits for a block in flight to leave before it touches the
// root object. The audio thread never waits.
std::atomic<Plugin*> g_voicePlugin{nullptr};
std::atomic<int> g_voiceInside{0};

void stopVoice() {
    g_voicePlugin.store(nullptr);
    while (g_voiceInside.load() != 0) std::this_thread::yield();
}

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
    // Some clients register the id only after init: the running root object just learns it.
    if (g_plugin && g_initialised) {
        g_plugin->setPluginId(id);
        return;
    }
    // The new root object is in place before the old one goes.
    stopVoice();
    std::unique_ptr<Plugin> previous(g_plugin.release());
    g_plugin.reset(new Plugin(id));
    previous.reset();
}

int ts3plugin_init(void) {
    // An init without a registered id gets a root object whose id comes later.
    if (!g_plugin) g_plugin.reset(new Plugin(""));
    if (g_initialised) return 0;
    const int result = g_plugin->handleInit();
    g_initialised = result == 0;
    if (g_initialised) g_voicePlugin.store(g_plugin.get());
    return result;
}

void ts3plugin_shutdown(void) {
    stopVoice();
    if (!g_plugin) return;  // never initialised, or shut down already
    if (g_initialised) g_plugin->shutdown();
    g_initialised = false;
    g_retired.push_back(std::move(g_plugin));
}

int ts3plugin_offersConfigure(void) { return 0; }

int ts3plugin_processCommand(uint64, const char*) { return 0; }

int ts3plugin_onServerErrorEvent(uint64, const char*, unsigned int, const char*, const char*) { return 0; }

void ts3plugin_onClientSelfVariableUpdateEvent(uint64, int, const char*, const char*) {}

void ts3plugin_freeMemory(void* data) { std::free(data); }

void ts3plugin_currentServerConnectionChanged(uint64 serverConnectionHandlerID) {
    if (g_plugin) g_plugin->handleCurrentServerConnectionChanged(serverConnectionHandlerID);
}

void ts3plugin_onConnectStatusChangeEvent(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber) {
    if (g_plugin) g_plugin->handleConnectStatusChange(serverConnectionHandlerID, newStatus, errorNumber);
}

void ts3plugin_onClientMoveEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                 uint64 newChannelID, int visibility, const char* moveMessage) {
    if (g_plugin)
        g_plugin->handleClientMove(serverConnectionHandlerID, clientID, oldChannelID, newChannelID, visibility,
                                   moveMessage);
}

void ts3plugin_onClientMoveTimeoutEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                        uint64 newChannelID, int visibility, const char* timeoutMessage) {
    if (g_plugin)
        g_plugin->handleClientMoveTimeout(serverConnectionHandlerID, clientID, oldChannelID, newChannelID, visibility,
                                          timeoutMessage);
}

void ts3plugin_onClientMoveMovedEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                      uint64 newChannelID, int visibility, anyID moverID, const char* moverName,
                                      const char* moverUniqueIdentifier, const char* moveMessage) {
    if (g_plugin)
        g_plugin->handleClientMoveMoved(serverConnectionHandlerID, clientID, oldChannelID, newChannelID, visibility,
                                        moverID, moverName, moverUniqueIdentifier, moveMessage);
}

void ts3plugin_onTalkStatusChangeEvent(uint64 serverConnectionHandlerID, int status, int isReceivedWhisper,
                                       anyID clientID) {
    if (g_plugin) g_plugin->handleTalkStatusChange(serverConnectionHandlerID, status, isReceivedWhisper, clientID);
}

void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 serverConnectionHandlerID, anyID clientID, short* samples,
                                            int sampleCount, int channels) {
    g_voiceInside.fetch_add(1);
    if (Plugin* plugin = g_voicePlugin.load())
        plugin->onEditPlaybackVoiceDataEvent(serverConnectionHandlerID, clientID, samples, sampleCount, channels);
    g_voiceInside.fetch_sub(1);
}

void ts3plugin_onMenuItemEvent(uint64 serverConnectionHandlerID, enum PluginMenuType type, int menuItemID,
                               uint64 selectedItemID) {
    if (g_plugin) g_plugin->handleMenuItemEvent(serverConnectionHandlerID, type, menuItemID, selectedItemID);
}

void ts3plugin_onServerGroupListEvent(uint64 serverConnectionHandlerID, uint64 serverGroupID, const char* name,
                                      int type, int iconID, int saveDB) {
    if (g_plugin)
        g_plugin->onServerGroupListEvent(serverConnectionHandlerID, serverGroupID, name, type, iconID, saveDB);
}

void ts3plugin_onServerGroupListFinishedEvent(uint64 serverConnectionHandlerID) {
    if (g_plugin) g_plugin->onServerGroupListFinishedEvent(serverConnectionHandlerID);
}

void ts3plugin_onChannelGroupListEvent(uint64 serverConnectionHandlerID, uint64 channelGroupID, const char* name,
                                       int type, int iconID, int saveDB) {
    if (g_plugin)
        g_plugin->onChannelGroupListEvent(serverConnectionHandlerID, channelGroupID, name, type, iconID, saveDB);
}

void ts3plugin_onChannelGroupListFinishedEvent(uint64 serverConnectionHandlerID) {
    if (g_plugin) g_plugin->onChannelGroupListFinishedEvent(serverConnectionHandlerID);
}

void ts3plugin_infoData(uint64 serverConnectionHandlerID, uint64 id, enum PluginItemType type, char** data) {
    if (!data) return;
    *data = nullptr;
    if (g_plugin) g_plugin->infoData()->onInfoData(serverConnectionHandlerID, id, type, data);
}

void ts3plugin_initMenus(struct PluginMenuItem*** menuItems, char** menuIcon) {
    if (menuItems) *menuItems = nullptr;
    if (menuIcon) *menuIcon = nullptr;
    if (g_plugin && menuItems && menuIcon) g_plugin->contextMenu()->onInitMenus(menuItems, menuIcon);
}
