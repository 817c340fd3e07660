// A small plugin for testing the client simulator: it exports the 30 entry points, writes every
// call into a journal, registers two menu items, answers info-frame requests and calls some client
// functions back. Built a second time with TANDREL_TEST_PLUGIN_BROKEN, lacking one entry point.
//
// The tests read it through the extra exported functions tandrel_test_plugin_*.
#include "sdk/ts3_plugin_exports.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// C linkage plus the export macro make the tandrel_test_plugin_* functions findable under their
// plain names.
#define TEST_PLUGIN_EXPORT extern "C" TS3_PLUGIN_EXPORT

namespace {

// The client's function table, copied in by ts3plugin_setFunctionPointers; log, init and
// onMenuItemEvent call through it, so they rely on that call coming first.
TS3Functions g_functions;
std::string g_pluginId;
// Set by ts3plugin_init; note and the voice callback compare the calling thread with it only once
// g_initThreadKnown is true.
pthread_t g_initThread;
bool g_initThreadKnown = false;

// The mutex guards the journal vector and its joined text; counters touched from the audio thread
// are atomics instead.
std::mutex g_journalMutex;
std::vector<std::string> g_journal;
// Holds the text whose pointer tandrel_test_plugin_journal returns; the next call rebuilds it, so
// callers must copy it before asking again.
std::string g_journalText;

int g_initResult = 0;
// Read by ts3plugin_initMenus, so it must be set before the host starts the plugin.
int g_menuMode = 0;
// allocate counts every buffer handed to the client, and ts3plugin_freeMemory counts each non-null
// one it gets back; equal counts mean the client returned everything.
std::atomic<int> g_allocations{0};
std::atomic<int> g_frees{0};
std::atomic<int> g_voiceBlocks{0};
// Thread of the latest voice block, and how many blocks ran on the thread that called init.
std::atomic<unsigned long> g_voiceThread{0};
std::atomic<int> g_voiceOnInitThread{0};

// Entries made from another thread than init's get " [other thread]" appended. Before init, as in
// setFunctionPointers and registerPluginID, no entry is ever tagged.
void note(const std::string& entry) {
    std::string line = entry;
    if (g_initThreadKnown && !pthread_equal(pthread_self(), g_initThread)) line += " [other thread]";
    std::lock_guard<std::mutex> lock(g_journalMutex);
    g_journal.push_back(line);
}

// Goes through the client's logMessage at INFO on channel "TestPlugin"; the executable test looks
// for "init done" in that form.
void log(const char* text) { g_functions.logMessage(text, LogLevel_INFO, "TestPlugin", 0); }

// calloc zeroes the buffer, so any bytes the plugin does not write stay zero and serve as
// terminators.
void* allocate(size_t bytes) {
    ++g_allocations;
    return std::calloc(1, bytes);
}

// strncpy copies at most PLUGIN_MENU_BUFSZ - 1 bytes, so the last byte keeps the zero from calloc
// even for a text that fills the buffer.
PluginMenuItem* menuItem(PluginMenuType type, int id, const char* text, const char* icon) {
    auto* item = static_cast<PluginMenuItem*>(allocate(sizeof(PluginMenuItem)));
    item->type = type;
    item->id = id;
    std::strncpy(item->text, text, PLUGIN_MENU_BUFSZ - 1);
    std::strncpy(item->icon, icon, PLUGIN_MENU_BUFSZ - 1);
    return item;
}

// Formats numbers for journal lines; enum values appear as their integers, for example
// PLUGIN_SERVER in "infoData 1 7 0".
std::string n(unsigned long long value) { return std::to_string(value); }

}  // namespace

// ----- Introspection for the tests -----

TEST_PLUGIN_EXPORT const char* tandrel_test_plugin_journal(void) {
    // Joins the entries under the lock with a newline after each one; an empty journal gives an
    // empty string.
    std::lock_guard<std::mutex> lock(g_journalMutex);
    g_journalText.clear();
    for (const std::string& line : g_journal) g_journalText += line + "\n";
    return g_journalText.c_str();
}

// Restores every counter and mode and forgets the init thread, so tagging stops until the next
// init; g_functions and g_pluginId are left as they are.
TEST_PLUGIN_EXPORT void tandrel_test_plugin_reset(void) {
    std::lock_guard<std::mutex> lock(g_journalMutex);
    g_journal.clear();
    g_initResult = 0;
    g_menuMode = 0;
    g_allocations = 0;
    g_frees = 0;
    g_voiceBlocks = 0;
    g_voiceThread = 0;
    g_voiceOnInitThread = 0;
    g_initThreadKnown = false;
}

// Read only when ts3plugin_init returns, so it must be set before the plugin is started.
TEST_PLUGIN_EXPORT void tandrel_test_plugin_set_init_result(int result) { g_initResult = result; }

// 0: two items and an icon; 1: the second item's text fills all 128 bytes; 2: no items, no icon.
TEST_PLUGIN_EXPORT void tandrel_test_plugin_set_menu_mode(int mode) { g_menuMode = mode; }

// These getters read the atomics while the audio thread may still be updating them.
TEST_PLUGIN_EXPORT int tandrel_test_plugin_allocations(void) { return g_allocations.load(); }

TEST_PLUGIN_EXPORT int tandrel_test_plugin_frees(void) { return g_frees.load(); }

TEST_PLUGIN_EXPORT int tandrel_test_plugin_voice_blocks(void) { return g_voiceBlocks.load(); }

TEST_PLUGIN_EXPORT unsigned long tandrel_test_plugin_voice_thread(void) { return g_voiceThread.load(); }

TEST_PLUGIN_EXPORT int tandrel_test_plugin_voice_on_init_thread(void) { return g_voiceOnInitThread.load(); }

// ----- The entry points -----

const char* ts3plugin_name(void) { return "TestPlugin"; }

const char* ts3plugin_version(void) { return "0.1"; }

int ts3plugin_apiVersion(void) { return PLUGIN_API_VERSION; }

const char* ts3plugin_author(void) { return "The Tandrel developers"; }

const char* ts3plugin_description(void) { return "Exercises the client simulator."; }

// The struct arrives by value and is copied whole, so the plugin keeps working even if the
// client's own table changes later.
void ts3plugin_setFunctionPointers(const struct TS3Functions funcs) {
    g_functions = funcs;
    note("setFunctionPointers");
}

// Records the init thread first, so every later note from another thread is tagged.
int ts3plugin_init(void) {
    g_initThread = pthread_self();
    g_initThreadKnown = true;
    note("init");
    log("init");
    uint64* connections = nullptr;
    // The list is walked only on success; it ends at the first zero handle. With one connection in
    // status 4, the journal gets "connection 1 status 4".
    if (g_functions.getServerConnectionHandlerList(&connections) == 0) {
        for (size_t i = 0; connections[i] != 0; ++i) {
            int status = 0;
            g_functions.getConnectionStatus(connections[i], &status);
            note("connection " + n(connections[i]) + " status " + n(status));
        }
        // The client allocated the list, so it goes back through the client's freeMemory and not
        // std::free.
        g_functions.freeMemory(connections);
    }
    char path[TS3_PATH_BUFSZ];
    g_functions.getConfigPath(path, sizeof path);
    log("init done");
    // "init done" is logged before the configured result is returned, so it also appears when init
    // is made to fail.
    return g_initResult;
}

void ts3plugin_shutdown(void) {
    note("shutdown");
    log("shutdown");
}

int ts3plugin_offersConfigure(void) { return 0; }

// The id is kept for setPluginMenuEnabled in ts3plugin_onMenuItemEvent.
void ts3plugin_registerPluginID(const char* id) {
    g_pluginId = id;
    note("registerPluginID " + g_pluginId);
}

const char* ts3plugin_commandKeyword(void) { return "test"; }

int ts3plugin_processCommand(uint64 serverConnectionHandlerID, const char* command) {
    note("processCommand " + n(serverConnectionHandlerID) + " " + command);
    return 0;
}

void ts3plugin_currentServerConnectionChanged(uint64 serverConnectionHandlerID) {
    note("currentServerConnectionChanged " + n(serverConnectionHandlerID));
}

const char* ts3plugin_infoTitle(void) { return "TestPlugin"; }

// Item 1: a Latin-1 text; item 2: no text; item 3: 300 characters (too long); others: a plain line.
void ts3plugin_infoData(uint64 serverConnectionHandlerID, uint64 id, enum PluginItemType type, char** data) {
    // Every request is journaled first, including those that give no text or leave *data alone.
    note("infoData " + n(serverConnectionHandlerID) + " " + n(id) + " " + n(type));
    if (id == 2) {
        *data = nullptr;
        return;
    }
    if (id == 5) return;  // leaves *data as it came: a fault
    // A 512-byte zeroed buffer with 300 'x': the first zero is at byte 300, past the 256 bytes the
    // client checks.
    if (id == 3) {
        char* text = static_cast<char*>(allocate(512));
        std::memset(text, 'x', 300);
        *data = text;
        return;
    }
    // Any other id gets "item <type> <id>"; type 0 and id 7 give "item 0 7".
    char* text = static_cast<char*>(allocate(TS3_INFODATA_BUFSZ));
    if (id == 1)
        std::strcpy(text,
                    "Gr\xC3\xBC\xC3\x9F"
                    "e");  // "Grüße" in UTF-8
    else if (id == 4)
        std::strcpy(text,
                    "Gr\xFC\xDF"
                    "e");  // "Grüße" in Latin-1: not what the client reads
    else std::strcpy(text, ("item " + n(type) + " " + n(id)).c_str());
    *data = text;
}

// Only non-null pointers are counted, so an item that gave no text adds no free;
// std::free(nullptr) does nothing.
void ts3plugin_freeMemory(void* data) {
    if (data) ++g_frees;
    std::free(data);
}

// Mode 2 allocates one slot holding only the terminator and gives no icon: one allocation. The
// other modes allocate four: the array, two items and the icon.
void ts3plugin_initMenus(struct PluginMenuItem*** menuItems, char** menuIcon) {
    note("initMenus");
    if (g_menuMode == 2) {
        auto** items = static_cast<PluginMenuItem**>(allocate(sizeof(PluginMenuItem*)));
        items[0] = nullptr;
        *menuItems = items;
        *menuIcon = nullptr;
        return;
    }
    // Three slots: two items and the nullptr that ends the list.
    auto** items = static_cast<PluginMenuItem**>(allocate(3 * sizeof(PluginMenuItem*)));
    items[0] = menuItem(PLUGIN_MENU_TYPE_GLOBAL, 0, "Settings", "gear.png");
    items[1] = menuItem(PLUGIN_MENU_TYPE_CLIENT, 1,
                        "Toggle \xC3\xA9"
                        "cho",
                        "walkie_talkie_16.png");  // "écho"
    // Overwrites the whole buffer, last byte included, so no zero is left inside it.
    if (g_menuMode == 1) std::memset(items[1]->text, 'y', PLUGIN_MENU_BUFSZ);
    items[2] = nullptr;
    *menuItems = items;
    // The icon is also allocated through allocate, so it is counted and must come back through
    // ts3plugin_freeMemory.
    char* icon = static_cast<char*>(allocate(PLUGIN_MENU_BUFSZ));
    std::strcpy(icon, "plugin.png");
    *menuIcon = icon;
}

void ts3plugin_onConnectStatusChangeEvent(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber) {
    // Event lines list the arguments space-separated in parameter order, starting with the event
    // name.
    note("onConnectStatusChangeEvent " + n(serverConnectionHandlerID) + " " + n(newStatus) + " " + n(errorNumber));
}

void ts3plugin_onClientMoveEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                 uint64 newChannelID, int visibility, const char* moveMessage) {
    // The message goes last and as it is, so an empty message leaves the line ending in a space.
    note("onClientMoveEvent " + n(serverConnectionHandlerID) + " " + n(clientID) + " " + n(oldChannelID) + " " +
         n(newChannelID) + " " + n(visibility) + " " + moveMessage);
}

void ts3plugin_onClientMoveTimeoutEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                        uint64 newChannelID, int visibility, const char* timeoutMessage) {
    note("onClientMoveTimeoutEvent " + n(serverConnectionHandlerID) + " " + n(clientID) + " " + n(oldChannelID) + " " +
         n(newChannelID) + " " + n(visibility) + " " + timeoutMessage);
}

void ts3plugin_onClientMoveMovedEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                      uint64 newChannelID, int visibility, anyID moverID, const char* moverName,
                                      const char* /*moverUniqueIdentifier*/, const char* moveMessage) {
    note("onClientMoveMovedEvent " + n(serverConnectionHandlerID) + " " + n(clientID) + " " + n(oldChannelID) + " " +
         n(newChannelID) + " " + n(visibility) + " " + n(moverID) + " " + moverName + " " + moveMessage);
}

// Only the connection and error number go into the journal; returning 0 leaves the error to the
// client.
int ts3plugin_onServerErrorEvent(uint64 serverConnectionHandlerID, const char* /*errorMessage*/, unsigned int error,
                                 const char* /*returnCode*/, const char* /*extraMessage*/) {
    note("onServerErrorEvent " + n(serverConnectionHandlerID) + " " + n(error));
    return 0;
}

void ts3plugin_onClientSelfVariableUpdateEvent(uint64 serverConnectionHandlerID, int flag, const char* oldValue,
                                               const char* newValue) {
    note("onClientSelfVariableUpdateEvent " + n(serverConnectionHandlerID) + " " + n(flag) + " " + oldValue + " " +
         newValue);
}

void ts3plugin_onTalkStatusChangeEvent(uint64 serverConnectionHandlerID, int status, int isReceivedWhisper,
                                       anyID clientID) {
    note("onTalkStatusChangeEvent " + n(serverConnectionHandlerID) + " " + n(status) + " " + n(isReceivedWhisper) +
         " " + n(clientID));
}

// Runs on the client's audio thread: no allocation, no lock, no journal.
void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 /*serverConnectionHandlerID*/, anyID /*clientID*/, short* samples,
                                            int sampleCount, int channels) {
    // Halves every value in place; interleaved data has sampleCount * channels values, for example
    // 480 stereo samples give 960.
    for (int i = 0; i < sampleCount * channels; ++i) samples[i] = static_cast<short>(samples[i] / 2);
    // Atomics only, so nothing here waits on the journal lock.
    g_voiceThread = static_cast<unsigned long>(pthread_self());
    // Counts blocks that arrived on the init thread.
    if (g_initThreadKnown && pthread_equal(pthread_self(), g_initThread)) ++g_voiceOnInitThread;
    ++g_voiceBlocks;
}

void ts3plugin_onMenuItemEvent(uint64 serverConnectionHandlerID, enum PluginMenuType type, int menuItemID,
                               uint64 selectedItemID) {
    note("onMenuItemEvent " + n(serverConnectionHandlerID) + " " + n(type) + " " + n(menuItemID) + " " +
         n(selectedItemID));
    // Calls back into the client from inside an event: it asks for an info update on the selected
    // item as a client and disables the clicked item under the registered id.
    g_functions.requestInfoUpdate(serverConnectionHandlerID, PLUGIN_CLIENT, selectedItemID);
    g_functions.setPluginMenuEnabled(g_pluginId.c_str(), menuItemID, 0);
}

void ts3plugin_onServerGroupListEvent(uint64 serverConnectionHandlerID, uint64 serverGroupID, const char* name,
                                      int type, int /*iconID*/, int /*saveDB*/) {
    note("onServerGroupListEvent " + n(serverConnectionHandlerID) + " " + n(serverGroupID) + " " + name + " " +
         n(type));
}

void ts3plugin_onServerGroupListFinishedEvent(uint64 serverConnectionHandlerID) {
    note("onServerGroupListFinishedEvent " + n(serverConnectionHandlerID));
}

void ts3plugin_onChannelGroupListEvent(uint64 serverConnectionHandlerID, uint64 channelGroupID, const char* name,
                                       int type, int /*iconID*/, int /*saveDB*/) {
    note("onChannelGroupListEvent " + n(serverConnectionHandlerID) + " " + n(channelGroupID) + " " + name + " " +
         n(type));
}

#ifndef TANDREL_TEST_PLUGIN_BROKEN
// The broken build omits this entry point, so loaders report this name as missing.
void ts3plugin_onChannelGroupListFinishedEvent(uint64 serverConnectionHandlerID) {
    note("onChannelGroupListFinishedEvent " + n(serverConnectionHandlerID));
}
#endif
