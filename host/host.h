// The TeamSpeak 3 client simulator: an in-memory voice client that loads and drives a plugin exactly
// as the real client does, answers every client function the plugin calls (sdk/ts3_sdk.h), and
// records everything the plugin does to it, so that tests can assert on it.
//
// Threads
//   * The "main thread" is the thread that owns the QCoreApplication (which must exist before a Host
//     is constructed). Every call into the plugin except the voice-data event is made there; the
//     event methods of Host called on another thread are queued to the main thread.
//   * The voice-data event (ts3plugin_onEditPlaybackVoiceDataEvent) is called on the Host's audio
//     threads, one per server connection, as the client plays each connection on a device of its own:
//     blocks of different connections can reach the plugin at the same time. As behind the client's
//     jitter buffer, a stream's blocks are not always kVoiceBlockFrames long, and a talker's voice
//     goes on for a few blocks after the "stopped talking" event (VoiceStreamOptions).
//   * The client functions of functions() may be called from any thread (the plugin's HTTP worker
//     threads do). The model is guarded by one mutex, never held while the plugin is called.
//   * Builder, accessor and recording methods of Host are thread-safe as well.
//
// Only one Host may exist at a time: the client functions are plain C function pointers and are
// routed to Host::current(). Constructing a second Host while one exists aborts the process.
//
// Memory
//   Every string and list a client function hands out is allocated with malloc and tracked. The
//   plugin releases it with freeMemory; outstandingAllocations(), badFrees() and memoryProblems()
//   tell a test about leaks, double frees and frees of pointers the Host never handed out.
//   Everything the plugin hands to the Host (menu items, the menu icon, info-frame text) is
//   released by the Host through the plugin's ts3plugin_freeMemory, as the real client does.
//
// How the client functions answer (checks in this order; the first failing one gives the code)
//   1. An injected failure (failFunction) of that function: its code, nothing else happens.
//   2. A null out pointer or name list: kErrorParameterInvalid.
//   3. An unknown connection id (0 included): kErrorConnectionInvalidId.
//   4. A connection whose status is not 4: kErrorNotConnected (1794), for everything about the
//      server, its channels and clients. Only getConnectionStatus, playWaveFile, printMessage and
//      the sound-system calls systemset3DSettings / systemset3DListenerAttributes work on any
//      existing connection. getClientID without an own client: kErrorClientInvalidId.
//   5. An unknown client id: kErrorClientInvalidId; an unknown channel id or channel path:
//      kErrorChannelInvalidId; a flag the client does not offer here: kErrorParameterInvalid.
//   Requests to the server are answered by the server, later:
//   * requestClientMove, requestMuteClients and requestUnmuteClients check only the connection
//     (and their pointers) and return 0 once the request is "sent". The server's answer arrives
//     later on the main thread: on success the model changes and the move event follows
//     (ts3plugin_onClientMoveEvent with visibility 1 for the own client,
//     ts3plugin_onClientMoveMovedEvent with the own client as mover for anybody else); on refusal
//     ts3plugin_onServerErrorEvent(connection, text, code, returnCode, "") and nothing changes.
//     A move is refused with kErrorClientInvalidId, kErrorChannelInvalidId, kErrorChannelAlreadyIn,
//     kErrorChannelInvalidPassword (null counts as ""; a channel without password accepts any) or
//     kErrorChannelMaxClients (ChannelInfo::maxClients); a mute list with an unknown id is refused
//     whole with kErrorClientInvalidId. The records keep the returned code in `result` and the
//     server's answer in `serverResult` once it came; the action sink hears of a request when its
//     outcome is known.
//   * setClientSelfVariableAsString (flag 1) and setClientSelfVariableAsInt (flags 5, 6, 51) are
//     staged; flushClientSelfUpdates applies them and later delivers
//     ts3plugin_onClientSelfVariableUpdateEvent for each; with nothing staged it returns
//     kErrorOkNoUpdate (3).
//   Strictness beyond the client:
//   * Every slot of the function record the simulator does not model holds a trap: a call records
//     "client function slot N (name) called" as a fault and returns kErrorUndefined.
//   * printMessage, requestInfoUpdate and setPluginMenuEnabled called off the main thread are faults.
//   * Texts the plugin hands over (log and chat lines, menu texts and icon, plugin name, info-frame
//     text) are decoded as strict UTF-8; an invalid sequence is a fault.
//   * Out-parameters of a failed call are overwritten with garbage; the plugin must not read them.
//   Faults go to pluginProblems() and to the process-wide fault handler (setFaultHandler), which
//   test programs point at their test framework so the test that caused one fails.
//   * CLIENT_FLAG_TALKING reads 1 for talk status 1 only; isWhispering reads the whisper flag.
//   * A null vector given to systemset3DListenerAttributes leaves that vector unchanged.
#pragma once

#include "sdk/ts3_sdk.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <utility>
#include <vector>

namespace tandrel::host {

// ---------------------------------------------------------------------------------------------
// Error codes the simulated client returns. getErrorMessage knows a text for each of them; for
// any other code it fails with kErrorParameterInvalid.
// ---------------------------------------------------------------------------------------------
constexpr unsigned int kErrorOk = 0x0000;                      // "ok"
constexpr unsigned int kErrorUndefined = 0x0001;               // "undefined error" (no Host exists, a trapped slot)
constexpr unsigned int kErrorOkNoUpdate = 0x0003;              // 3: success with nothing to do (an empty flush)
constexpr unsigned int kErrorClientInvalidId = 0x0200;         // 512: unknown client id on the connection
constexpr unsigned int kErrorChannelInvalidId = 0x0300;        // 768: unknown channel id / channel path
constexpr unsigned int kErrorChannelAlreadyIn = 0x0302;        // 770: move into the channel the client is in (server)
constexpr unsigned int kErrorChannelMaxClients = 0x0309;       // 777: channel full (server)
constexpr unsigned int kErrorChannelInvalidPassword = 0x030D;  // 781: wrong password for a move (server)
constexpr unsigned int kErrorParameterInvalid = 0x0602;        // 1538: null pointer, unknown flag, bad free
constexpr unsigned int kErrorConnectionLost = 0x0701;          // 1793
constexpr unsigned int kErrorNotConnected = 0x0702;            // 1794: connection not established (status != 4)
constexpr unsigned int kErrorConnectionInvalidId = 0x0707;     // 1799: unknown server connection handler id

// The client's function record as the client hands it to ts3plugin_setFunctionPointers: 230 function
// pointers (1840 bytes on 64-bit), passed by value. The first 210 slots are the older record of
// interface 23, unchanged.
constexpr std::size_t kClientFunctionSlots = 230;
using ClientFunction = void (*)(void);
struct ClientFunctionRecord {
    ClientFunction entries[kClientFunctionSlots];
};
const char* clientFunctionName(std::size_t slot);                   // the client's name of a slot; nullptr past the end
int clientFunctionSlot(const std::string& name);                    // the slot of a client function; -1 if unknown
bool isTrap(const ClientFunctionRecord& record, std::size_t slot);  // the slot holds the simulator's trap

// Strict UTF-8, as the client reads texts: no overlong forms, surrogates, stray continuation bytes
// or cut-off sequences.
bool isValidUtf8(const char* text, size_t length);

// Faults the simulator notices in a plugin (a trapped slot, a main-thread function called off the
// main thread, invalid UTF-8, ...) are recorded in the Host's pluginProblems() and handed to this
// process-wide handler, on the thread that noticed them. Test programs point it at their framework.
void setFaultHandler(std::function<void(const std::string&)> handler);
void reportFault(const std::string& fault);  // to the handler; to stderr when none is set

// While it lives, faults are collected here instead of going to the handler (for tests that provoke
// a fault on purpose).
class ScopedFaultCollector {
public:
    ScopedFaultCollector();
    ~ScopedFaultCollector();
    ScopedFaultCollector(const ScopedFaultCollector&) = delete;
    ScopedFaultCollector& operator=(const ScopedFaultCollector&) = delete;
    std::vector<std::string> faults() const;

private:
    std::function<void(const std::string&)> previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
};

// The texts getErrorMessage returns for the codes above.
const char* errorText(unsigned int code);  // nullptr for an unknown code

// The usual voice block: 10 ms at 48 kHz. A stream mixes in other lengths (VoiceStreamOptions).
constexpr int kVoiceBlockFrames = 480;
constexpr int kVoiceSampleRate = 48000;
// The longest block a stream may be asked for (one second).
constexpr int kMaxVoiceBlockFrames = 48000;

// The plugin id the Host registers unless told otherwise.
constexpr const char* kDefaultPluginId = "tandrel_test_plugin_id";

// ---------------------------------------------------------------------------------------------
// The 30 entry points of a plugin (sdk/ts3_plugin_exports.h), as one struct of function pointers.
// Filled by PluginLibrary (dlsym) or by the caller (a test linking the plugin code statically; see
// host/linked_plugin.h).
// ---------------------------------------------------------------------------------------------
struct PluginEntryPoints {
    const char* (*name)(void) = nullptr;
    const char* (*version)(void) = nullptr;
    int (*apiVersion)(void) = nullptr;
    const char* (*author)(void) = nullptr;
    const char* (*description)(void) = nullptr;
    void (*setFunctionPointers)(ClientFunctionRecord funcs) = nullptr;  // the client passes its whole record
    int (*init)(void) = nullptr;
    void (*shutdown)(void) = nullptr;
    int (*offersConfigure)(void) = nullptr;
    void (*registerPluginID)(const char* id) = nullptr;
    const char* (*commandKeyword)(void) = nullptr;
    int (*processCommand)(uint64 serverConnectionHandlerID, const char* command) = nullptr;
    void (*currentServerConnectionChanged)(uint64 serverConnectionHandlerID) = nullptr;
    const char* (*infoTitle)(void) = nullptr;
    void (*infoData)(uint64 serverConnectionHandlerID, uint64 id, enum PluginItemType type, char** data) = nullptr;
    void (*freeMemory)(void* data) = nullptr;
    void (*initMenus)(struct PluginMenuItem*** menuItems, char** menuIcon) = nullptr;
    void (*onConnectStatusChangeEvent)(uint64 serverConnectionHandlerID, int newStatus,
                                       unsigned int errorNumber) = nullptr;
    void (*onClientMoveEvent)(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                              uint64 newChannelID, int visibility, const char* moveMessage) = nullptr;
    void (*onClientMoveTimeoutEvent)(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                     uint64 newChannelID, int visibility, const char* timeoutMessage) = nullptr;
    void (*onClientMoveMovedEvent)(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                   uint64 newChannelID, int visibility, anyID moverID, const char* moverName,
                                   const char* moverUniqueIdentifier, const char* moveMessage) = nullptr;
    int (*onServerErrorEvent)(uint64 serverConnectionHandlerID, const char* errorMessage, unsigned int error,
                              const char* returnCode, const char* extraMessage) = nullptr;
    void (*onClientSelfVariableUpdateEvent)(uint64 serverConnectionHandlerID, int flag, const char* oldValue,
                                            const char* newValue) = nullptr;
    void (*onTalkStatusChangeEvent)(uint64 serverConnectionHandlerID, int status, int isReceivedWhisper,
                                    anyID clientID) = nullptr;
    void (*onEditPlaybackVoiceDataEvent)(uint64 serverConnectionHandlerID, anyID clientID, short* samples,
                                         int sampleCount, int channels) = nullptr;
    void (*onMenuItemEvent)(uint64 serverConnectionHandlerID, enum PluginMenuType type, int menuItemID,
                            uint64 selectedItemID) = nullptr;
    void (*onServerGroupListEvent)(uint64 serverConnectionHandlerID, uint64 serverGroupID, const char* name, int type,
                                   int iconID, int saveDB) = nullptr;
    void (*onServerGroupListFinishedEvent)(uint64 serverConnectionHandlerID) = nullptr;
    void (*onChannelGroupListEvent)(uint64 serverConnectionHandlerID, uint64 channelGroupID, const char* name, int type,
                                    int iconID, int saveDB) = nullptr;
    void (*onChannelGroupListFinishedEvent)(uint64 serverConnectionHandlerID) = nullptr;

    // The name of the first entry point that is null ("ts3plugin_..."), or an empty string when all 30 are set.
    std::string firstMissing() const;
};

// X-macro over the 30 entry points: X(member, "ts3plugin_symbol").
#define TANDREL_HOST_PLUGIN_ENTRY_POINTS(X)                                         \
    X(name, "ts3plugin_name")                                                       \
    X(version, "ts3plugin_version")                                                 \
    X(apiVersion, "ts3plugin_apiVersion")                                           \
    X(author, "ts3plugin_author")                                                   \
    X(description, "ts3plugin_description")                                         \
    X(setFunctionPointers, "ts3plugin_setFunctionPointers")                         \
    X(init, "ts3plugin_init")                                                       \
    X(shutdown, "ts3plugin_shutdown")                                               \
    X(offersConfigure, "ts3plugin_offersConfigure")                                 \
    X(registerPluginID, "ts3plugin_registerPluginID")                               \
    X(commandKeyword, "ts3plugin_commandKeyword")                                   \
    X(processCommand, "ts3plugin_processCommand")                                   \
    X(currentServerConnectionChanged, "ts3plugin_currentServerConnectionChanged")   \
    X(infoTitle, "ts3plugin_infoTitle")                                             \
    X(infoData, "ts3plugin_infoData")                                               \
    X(freeMemory, "ts3plugin_freeMemory")                                           \
    X(initMenus, "ts3plugin_initMenus")                                             \
    X(onConnectStatusChangeEvent, "ts3plugin_onConnectStatusChangeEvent")           \
    X(onClientMoveEvent, "ts3plugin_onClientMoveEvent")                             \
    X(onClientMoveTimeoutEvent, "ts3plugin_onClientMoveTimeoutEvent")               \
    X(onClientMoveMovedEvent, "ts3plugin_onClientMoveMovedEvent")                   \
    X(onServerErrorEvent, "ts3plugin_onServerErrorEvent")                           \
    X(onClientSelfVariableUpdateEvent, "ts3plugin_onClientSelfVariableUpdateEvent") \
    X(onTalkStatusChangeEvent, "ts3plugin_onTalkStatusChangeEvent")                 \
    X(onEditPlaybackVoiceDataEvent, "ts3plugin_onEditPlaybackVoiceDataEvent")       \
    X(onMenuItemEvent, "ts3plugin_onMenuItemEvent")                                 \
    X(onServerGroupListEvent, "ts3plugin_onServerGroupListEvent")                   \
    X(onServerGroupListFinishedEvent, "ts3plugin_onServerGroupListFinishedEvent")   \
    X(onChannelGroupListEvent, "ts3plugin_onChannelGroupListEvent")                 \
    X(onChannelGroupListFinishedEvent, "ts3plugin_onChannelGroupListFinishedEvent")

// The 30 symbol names, in the order above.
const std::vector<std::string>& pluginEntryPointNames();

// A plugin shared library opened with dlopen (RTLD_NOW | RTLD_LOCAL). load() resolves all 30 entry
// points before anything else and refuses a library that lacks one. The library is closed (dlclose)
// when the object is destroyed; no entry point is called by this class.
class PluginLibrary {
public:
    // Returns null and sets *error (if given) to a clear text on failure, e.g.
    // "cannot load /x/y.so: <dlerror>" or "/x/y.so lacks the entry point ts3plugin_infoData".
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string* error = nullptr);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const PluginEntryPoints& entryPoints() const { return entryPoints_; }
    const std::string& path() const { return path_; }
    // Any other symbol of the library (dlsym), e.g. a test plugin's introspection function; null if absent.
    void* symbol(const char* name) const;

private:
    PluginLibrary() = default;
    void* handle_ = nullptr;
    std::string path_;
    PluginEntryPoints entryPoints_;
};

// ---------------------------------------------------------------------------------------------
// The model (snapshots handed out by the accessors).
// ---------------------------------------------------------------------------------------------
struct ChannelInfo {
    uint64 id = 0;
    uint64 parent = 0;     // 0: a top-level channel
    std::string name;      // UTF-8
    std::string password;  // empty: no password
    int maxClients = -1;   // the server refuses a move into a channel this full; -1: no limit
};

struct ClientInfo {
    anyID id = 0;
    std::string nickname;  // UTF-8
    std::string uniqueId;  // generated from the id unless set
    uint64 channel = 0;
    int type = 0;        // CLIENT_TYPE (40): 0 normal, 1 query client
    int talkStatus = 0;  // 0 not talking, 1 talking, 2 talking while disabled (CLIENT_FLAG_TALKING reads 1 only for 1)
    bool whispering = false;       // the current talk reaches the own client as a whisper (isWhispering)
    bool inputMuted = false;       // CLIENT_INPUT_MUTED (5)
    bool outputMuted = false;      // CLIENT_OUTPUT_MUTED (6)
    bool prioritySpeaker = false;  // CLIENT_IS_PRIORITY_SPEAKER (51)
    bool mutedByMe = false;  // set by requestMuteClients, cleared by requestUnmuteClients (the client's local mute)
    float volumeModifier = 0.0f;  // setClientVolumeModifier (dB, 0 = unchanged)
    bool hasPosition = false;     // channelset3DAttributes was called for this client
    TS3_VECTOR position{0, 0, 0};
};

struct ConnectionInfo {
    uint64 id = 0;
    int status = 0;                           // 0 disconnected .. 4 established
    anyID ownClientId = 0;                    // 0 until an own client is set
    std::string serverName;                   // VIRTUALSERVER_NAME (1)
    std::string serverUniqueId;               // VIRTUALSERVER_UNIQUE_IDENTIFIER (0)
    uint64 defaultChannelGroup = 8;           // VIRTUALSERVER_DEFAULT_CHANNEL_GROUP (26)
    std::string serverAddress = "127.0.0.1";  // CONNECTION_SERVER_IP (6)
    uint64 serverPort = 9987;                 // CONNECTION_SERVER_PORT (7)
    // 3D sound: systemset3DSettings / systemset3DListenerAttributes.
    bool has3DSettings = false;
    float distanceFactor = 1.0f;
    float rolloffScale = 1.0f;
    bool hasListener = false;
    TS3_VECTOR listenerPosition{0, 0, 0};
    TS3_VECTOR listenerForward{0, 0, 1};
    TS3_VECTOR listenerUp{0, 1, 0};
    // A nickname set with setClientSelfVariableAsString, waiting for flushClientSelfUpdates.
    bool hasPendingNickname = false;
    std::string pendingNickname;
    std::vector<ChannelInfo> channels;  // in id order
    std::vector<ClientInfo> clients;    // in id order
};

// ---------------------------------------------------------------------------------------------
// Records of what the plugin did to the client.
// ---------------------------------------------------------------------------------------------
struct LogLine {
    std::chrono::system_clock::time_point time;
    std::string text;
    int level = 0;        // LogLevel: 0 critical .. 5 devel
    std::string channel;  // the log channel the plugin named
    uint64 connection = 0;
};
const char* logLevelName(int level);  // "CRITICAL", "ERROR", "WARNING", "DEBUG", "INFO", "DEVEL", "LEVEL?"

struct ChatLine {  // printMessage
    uint64 connection = 0;
    std::string text;
    int target = 0;  // PluginMessageTarget
};

struct WaveFile {  // playWaveFile
    uint64 connection = 0;
    std::string path;
};

struct InfoUpdateRequest {  // requestInfoUpdate
    uint64 connection = 0;
    int itemType = 0;  // PluginItemType
    uint64 itemId = 0;
};

struct InfoDataRequest {  // one ts3plugin_infoData call made by requestInfoData
    uint64 connection = 0;
    uint64 itemId = 0;
    int itemType = 0;                 // PluginItemType
    std::optional<std::string> text;  // as requestInfoData returned it
};

struct MenuEnableCall {  // setPluginMenuEnabled
    std::string pluginId;
    int menuId = 0;
    int enabled = 0;
};

struct MoveRequest {  // requestClientMove
    uint64 connection = 0;
    anyID client = 0;
    uint64 channel = 0;
    std::string password;                      // "" for a null password
    unsigned int result = 0;                   // the code requestClientMove returned
    std::optional<unsigned int> serverResult;  // the server's answer, once it came (0: moved)
    size_t sequence = 0;                       // the Host's number of the request
    // The final outcome: the returned code when the request was not sent, else the server's answer.
    unsigned int outcome() const { return result ? result : serverResult.value_or(kErrorOk); }
};

struct MuteRequest {  // requestMuteClients / requestUnmuteClients
    uint64 connection = 0;
    bool mute = true;                          // false for requestUnmuteClients
    std::vector<anyID> clients;                // the list as received, up to (not including) the 0 terminator
    unsigned int result = 0;                   // the code the request returned
    std::optional<unsigned int> serverResult;  // the server's answer, once it came
    size_t sequence = 0;                       // the Host's number of the request
    unsigned int outcome() const { return result ? result : serverResult.value_or(kErrorOk); }
};

struct Call3D {
    enum Kind { Settings, Listener, ClientPosition, VolumeModifier };
    Kind kind = Settings;
    uint64 connection = 0;
    anyID client = 0;              // ClientPosition, VolumeModifier
    float distanceFactor = 0.0f;   // Settings
    float rolloffScale = 0.0f;     // Settings
    TS3_VECTOR position{0, 0, 0};  // Listener, ClientPosition
    TS3_VECTOR forward{0, 0, 0};   // Listener
    TS3_VECTOR up{0, 0, 0};        // Listener
    float volume = 0.0f;           // VolumeModifier
    unsigned int result = 0;
};

struct SelfVariableSet {  // setClientSelfVariableAsString / setClientSelfVariableAsInt
    uint64 connection = 0;
    size_t flag = 0;
    std::string value;  // the string, or the int as decimal text
    unsigned int result = 0;
};

struct ClientCall {        // one call of a client function by the plugin
    std::string function;  // e.g. "getClientID"
    std::thread::id thread;
};

struct MenuItem {  // collected from ts3plugin_initMenus (texts read as UTF-8)
    PluginMenuType type = PLUGIN_MENU_TYPE_GLOBAL;
    int id = 0;
    std::string text;
    std::string icon;
};

struct PluginInfo {  // the constant entry points, read when the plugin is started
    std::string name, version, author, description, infoTitle, commandKeyword;
    int apiVersion = 0;
    int offersConfigure = 0;
};

struct GroupEntry {  // one server group or channel group for the group-list events
    uint64 id = 0;
    std::string name;
    int type = 1;  // 0 template, 1 regular, 2 query
    int iconId = 0;
    int saveDb = 1;
};

struct VoiceStreamOptions {
    int channels = 1;  // interleaved channels per block
    // Period of a round of kVoiceBlockFrames frames (10 ms = real time); a round of n frames takes
    // n / kVoiceBlockFrames of it. Each connection's rounds are paced against the clock, so a slow
    // round does not make the stream fall behind; a stream that is far behind starts afresh from now.
    std::chrono::microseconds interval{10000};
    short amplitude = 8000;  // of the generated sine (440 Hz + 20 Hz per client id)
    // When set, fills each talker's block (frames x channels interleaved samples) instead of the
    // sine, on the connection's audio thread, right before the plugin sees it. Blocks of different
    // connections are filled on different threads, possibly at the same time.
    std::function<void(uint64 connection, anyID client, short* samples, int frames, int channels)> source;
    // The frames of each round, taken in turn by every connection (all talkers of a connection get
    // blocks of one length in a round, as one device's period). A client's device period is not always
    // 10 ms: 240 and 960 frames are common, and devices that do not run at 48 kHz give odd lengths.
    // Each length lies in 1..kMaxVoiceBlockFrames. The default mixes them, mostly 480.
    std::vector<int> blockFrames{480, 480, 960, 240, 240, 480, 441, 480, 1024, 480, 512, 960};
    // Blocks a talker still gets after talk status 1 ended while the connection stays established:
    // the client plays out its jitter buffer. They carry the rest of the voice (the source is asked as
    // for any block; the sine goes on). 0: the voice stops with the event.
    int tailBlocks = 4;
};

// One thing the plugin asked of the client that changes what the user sees or hears: a move, a
// mute or unmute, a change of the own client's variables, a 3D sound call. Failed requests are
// included with their result code.
using ClientAction = std::variant<MoveRequest, MuteRequest, SelfVariableSet, Call3D>;

// The ids of the scene built by Host::buildDefaultScene.
struct DefaultScene {
    uint64 connection = 0;
    uint64 lobby = 0, game = 0, teamA = 0, teamB = 0, briefing = 0, afk = 0;
    std::string briefingPassword;  // "secret"
    anyID me = 0;                  // own client, in Lobby
    anyID alice = 0, bob = 0, carol = 0, dave = 0, query = 0;
};

// ---------------------------------------------------------------------------------------------
// The simulated client.
// ---------------------------------------------------------------------------------------------
// ----- The client's folders, as the real client keeps them -----
// Key/value rows of the client's settings database, settings.db in its configuration folder
// (`configFolder` ends with '/'): tables Application (e.g. "Language") and Notifications (e.g.
// "SoundPack"). A key given again replaces its row. False and the reason when the database cannot
// be written.
using SettingsRows = std::vector<std::pair<std::string, std::string>>;
bool writeSettingsDb(const std::string& configFolder, const SettingsRows& application,
                     const SettingsRows& notifications, std::string* error = nullptr);
// A sound pack: sound/NAME/settings.ini in the resources folder (`resourcesFolder` ends with '/')
// with the given text, e.g. "[soundfiles]\nSERVER_ERROR = play(\"error.wav\")\n", and beside it each
// of `silentFiles` as 10 ms of 16-bit mono silence at 48 kHz.
bool writeSoundPack(const std::string& resourcesFolder, const std::string& name, const std::string& settingsIni,
                    const std::vector<std::string>& silentFiles = {}, std::string* error = nullptr);

class Host {
public:
    // Requires a QCoreApplication (or QApplication). Creates fresh temporary configuration and
    // resources folders (removed on destruction). Aborts if another Host exists.
    Host();
    // Stops the voice stream, shuts the plugin down if it is initialised, unloads it, removes the
    // temporary folders and clears Host::current(). Pending queued events are dropped.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* current();

    // The record the plugin receives, slot by slot.
    const ClientFunctionRecord& functionRecord() const;
    // The same record as a plugin built on sdk/ts3_sdk.h reads it (for tests that call client
    // functions by name, the way the plugin does).
    const TS3Functions& functions() const;
    // The 37 function names of the table, in declaration order.
    static const std::vector<std::string>& functionNames();

    // ----- Model builder (thread-safe; changes the model only, no events) -----
    // New connection (ids 1, 2, ...). The first connection added becomes the current tab.
    uint64 addConnection(const std::string& serverName = "Tandrel Test Server",
                         int status = STATUS_CONNECTION_ESTABLISHED);
    void removeConnection(uint64 connection);
    void setConnectionStatus(uint64 connection, int status);  // model only; see connect()/setConnectStatus() for events
    void setServerName(uint64 connection, const std::string& name);
    void setServerUniqueId(uint64 connection, const std::string& uniqueId);
    void setDefaultChannelGroup(uint64 connection, uint64 group);
    void setServerAddress(uint64 connection, const std::string& address, uint64 port);
    void setCurrentConnection(uint64 connection);  // model only; see setCurrentTab() for the event
    // New channel; id 0 picks the next free id of the connection (1, 2, ...). Returns the id.
    uint64 addChannel(uint64 connection, const std::string& name, uint64 parent = 0, const std::string& password = "",
                      uint64 id = 0);
    void setChannelPassword(uint64 connection, uint64 channel, const std::string& password);
    void setChannelMaxClients(uint64 connection, uint64 channel, int maxClients);  // -1: no limit
    void setChannelName(uint64 connection, uint64 channel, const std::string& name);
    // New client; id 0 picks the next free id of the connection (1, 2, ...). Returns the id.
    anyID addClient(uint64 connection, const std::string& nickname, uint64 channel, int type = 0, anyID id = 0);
    // New client that is the own client of the connection.
    anyID addOwnClient(uint64 connection, const std::string& nickname, uint64 channel, anyID id = 0);
    void setOwnClient(uint64 connection, anyID client);
    void removeClient(uint64 connection, anyID client);
    void setClientChannel(uint64 connection, anyID client, uint64 channel);  // model only
    void setClientNickname(uint64 connection, anyID client, const std::string& nickname);
    void setClientUniqueId(uint64 connection, anyID client, const std::string& uniqueId);
    void setClientType(uint64 connection, anyID client, int type);
    void setClientTalking(uint64 connection, anyID client, int talkStatus, bool whispering = false);  // model only
    void setClientInputMuted(uint64 connection, anyID client, bool muted);
    void setClientOutputMuted(uint64 connection, anyID client, bool muted);
    void setClientPrioritySpeaker(uint64 connection, anyID client, bool prioritySpeaker);
    // The scene of tandrel-host: one established server "Tandrel Test Server" with Lobby, Game (with
    // Team A and Team B), Briefing (password "secret") and AFK; the own client "Me" in Lobby, Alice
    // and Bob in Team A, Carol in Team B, Dave in AFK, a query client "ServerQuery" in Lobby.
    DefaultScene buildDefaultScene();

    void setConfigPath(const std::string& path);     // a '/' is appended when missing
    void setResourcesPath(const std::string& path);  // a '/' is appended when missing
    std::string configPath() const;                  // ends with '/'
    std::string resourcesPath() const;               // ends with '/'

    // What tandrel-host gives its client: language en_US and the sound pack "default", whose error
    // sound is a silent error.wav (see writeSettingsDb and writeSoundPack).
    bool prepareClientFolders(std::string* error = nullptr);

    // ----- Model accessors (snapshots) -----
    std::vector<uint64> connectionIds() const;
    std::optional<ConnectionInfo> connection(uint64 connection) const;
    std::optional<ChannelInfo> channel(uint64 connection, uint64 channel) const;
    std::optional<ClientInfo> client(uint64 connection, anyID client) const;
    uint64 currentConnection() const;
    int connectionStatus(uint64 connection) const;  // -1 for an unknown connection
    anyID ownClientId(uint64 connection) const;     // 0 if unknown
    // Channel by its names from the top, e.g. {"Game", "Team A"}; 0 if not found.
    uint64 channelByPath(uint64 connection, const std::vector<std::string>& names) const;
    std::vector<anyID> clientsInChannel(uint64 connection, uint64 channel) const;

    // ----- Failure injection -----
    // The next `times` calls of the named client function (-1: every call until cleared) fail with
    // `code` before doing anything (out values get garbage, as for any failed call). void functions then do nothing;
    // getCurrentServerConnectionHandlerID returns 0. Throws std::invalid_argument for an unknown name.
    void failFunction(const std::string& function, unsigned int code, int times = -1);
    void clearFailure(const std::string& function);
    void clearFailures();

    // ----- Recordings (thread-safe copies) -----
    std::vector<LogLine> logLines() const;
    std::vector<std::string> logTexts() const;            // the texts of logLines()
    bool hasLogLine(const std::string& substring) const;  // any log text contains it
    std::vector<ChatLine> chatLines() const;
    std::vector<WaveFile> waveFiles() const;
    std::vector<InfoUpdateRequest> infoUpdateRequests() const;
    std::vector<InfoDataRequest> infoDataRequests() const;  // the info-frame requests the Host made
    std::vector<MenuEnableCall> menuEnableCalls() const;
    std::vector<MoveRequest> moveRequests() const;
    std::vector<MuteRequest> muteRequests() const;
    std::vector<Call3D> calls3D() const;
    std::vector<SelfVariableSet> selfVariableSets() const;
    std::vector<ClientCall> clientCalls() const;  // every client function call, in order
    size_t callCount(const std::string& function) const;
    // Entry points the Host called, in order ("ts3plugin_init", ...); the voice-data event is only counted.
    std::vector<std::string> pluginCalls() const;
    // Contract violations the Host noticed in the plugin (menu text not terminated, info text too
    // long, ...), one readable text each; empty when the plugin behaved.
    std::vector<std::string> pluginProblems() const;
    void clearRecords();  // empties every record above (not the memory tracking)
    // Called for every logMessage, on the calling thread, without the Host's lock held.
    void setLogSink(std::function<void(const LogLine&)> sink);
    // Called for every ClientAction after the model has changed, on the calling thread (often one
    // of the plugin's own threads), without the Host's lock held.
    void setActionSink(std::function<void(const ClientAction&)> sink);
    // Caps every record list (oldest entries dropped first); default 1,000,000.
    void setRecordLimit(size_t limit);

    // ----- Memory handed out to the plugin -----
    size_t outstandingAllocations() const;                          // handed out, not yet freed
    std::vector<std::string> outstandingAllocationOrigins() const;  // function name per outstanding block
    size_t totalAllocations() const;
    size_t badFrees() const;     // freeMemory of a pointer not outstanding (incl. double frees)
    size_t doubleFrees() const;  // the bad frees of a pointer already freed
    // "" when nothing is outstanding and no bad free happened; else one readable text for a test failure.
    std::string memoryProblems() const;
    void resetMemoryTracking();  // frees what is outstanding and zeroes the counters

    // ----- The plugin -----
    // dlopen the library and resolve its 30 entry points (no call yet). false + *error on failure.
    bool loadPlugin(const std::string& path, std::string* error = nullptr);
    // Use entry points linked into the process. false + *error if one is null.
    bool attachPlugin(const PluginEntryPoints& entryPoints, std::string* error = nullptr);
    bool hasPlugin() const;
    const PluginEntryPoints& plugin() const;  // null members without a plugin
    PluginLibrary* pluginLibrary() const;     // null for an attached plugin or none

    // The client's lifecycle, in order. startPlugin runs the five steps: reads the constant entry
    // points (refuses an apiVersion other than PLUGIN_API_VERSION), ts3plugin_setFunctionPointers,
    // ts3plugin_registerPluginID, ts3plugin_init and, if init returned 0, ts3plugin_initMenus.
    // Returns true when init returned 0; *error tells why not. Main thread only.
    bool startPlugin(const std::string& pluginId = kDefaultPluginId, std::string* error = nullptr);
    // The single steps, for tests of unusual orders.
    PluginInfo readPluginInfo();
    void setFunctionPointers();
    void registerPluginId(const std::string& pluginId);
    int initPlugin();       // ts3plugin_init; returns its result
    void initMenus();       // ts3plugin_initMenus: collects, checks and releases the items and icon
    void shutdownPlugin();  // stops the voice stream, then ts3plugin_shutdown
    void unloadPlugin();    // dlclose (or detach); shuts down first if still initialised
    int lastInitResult() const;
    bool pluginRunning() const;  // initialised and not shut down: events are delivered
    PluginInfo pluginInfo() const;
    std::string pluginId() const;
    std::vector<MenuItem> menuItems() const;
    std::string pluginIcon() const;  // "" when the plugin gave none

    // ----- Events to the plugin -----
    // Called on the main thread they run at once; on another thread they are queued to the main
    // thread. Each returns false (and delivers nothing) when the plugin is not running.
    // Changes the model's status, then ts3plugin_onConnectStatusChangeEvent.
    bool setConnectStatus(uint64 connection, int status, unsigned int error = 0);
    // Walks the connection through statuses 1, 2, 3, 4 (one event each).
    bool connect(uint64 connection);
    // Status 0 and its event; the talk flags of the connection's clients are cleared.
    bool disconnect(uint64 connection, unsigned int error = 0);
    // Model's current tab, then ts3plugin_currentServerConnectionChanged.
    bool setCurrentTab(uint64 connection);
    // Moves (model) and delivers ts3plugin_onClientMoveEvent with visibility 1 (retain).
    bool moveClient(uint64 connection, anyID client, uint64 newChannel, const std::string& message = "");
    // Another client (mover) moves the client: ts3plugin_onClientMoveMovedEvent.
    bool moveClientBy(uint64 connection, anyID client, uint64 newChannel, anyID mover, const std::string& message = "");
    // A new client connects into a channel: added to the model, move event from channel 0 with visibility 0.
    anyID clientConnects(uint64 connection, const std::string& nickname, uint64 channel, int type = 0);
    // The client leaves the server: move event to channel 0 with visibility 2, then removed from the model.
    bool clientDisconnects(uint64 connection, anyID client, const std::string& message = "leaving");
    // The client times out: ts3plugin_onClientMoveTimeoutEvent to channel 0, visibility 2, then removed.
    bool clientTimesOut(uint64 connection, anyID client, const std::string& message = "connection lost");
    // Raw move events with no model change (for filter tests).
    bool sendClientMoveEvent(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel, int visibility,
                             const std::string& message = "");
    bool sendClientMoveTimeoutEvent(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel,
                                    int visibility, const std::string& message = "");
    bool sendClientMoveMovedEvent(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel, int visibility,
                                  anyID mover, const std::string& moverName, const std::string& moverUniqueId,
                                  const std::string& message = "");
    // Sets the model's talk status (and whisper flag) of any client, the own one included, then
    // ts3plugin_onTalkStatusChangeEvent(connection, status, whispering, client).
    bool setTalkStatus(uint64 connection, anyID client, int status, bool whispering = false);
    // Each entry as a group-list event, then the finished event.
    bool sendServerGroupList(uint64 connection, const std::vector<GroupEntry>& groups);
    bool sendChannelGroupList(uint64 connection, const std::vector<GroupEntry>& groups);
    // ts3plugin_onMenuItemEvent.
    bool clickMenuItem(uint64 connection, PluginMenuType type, int menuItemId, uint64 selectedItemId);
    // ts3plugin_onServerErrorEvent; returns the plugin's result (or -1 if not delivered).
    int sendServerError(uint64 connection, const std::string& message, unsigned int error,
                        const std::string& returnCode = "", const std::string& extraMessage = "");
    // ts3plugin_processCommand; returns the plugin's result (or -1 if not delivered).
    int sendCommand(uint64 connection, const std::string& command);
    // ts3plugin_infoData on the main thread (must be called there): the text the plugin returned,
    // read as UTF-8 (invalid UTF-8 is a fault), or nullopt when it returned none or an invalid text (then
    // pluginProblems() says why). The text is released through ts3plugin_freeMemory.
    std::optional<std::string> requestInfoData(uint64 connection, uint64 itemId, PluginItemType type);

    // Spins the Qt event loop of the main thread until no event the Host queued is pending (or
    // the timeout passes); returns true when none is pending. Main thread only.
    bool processEvents(int timeoutMs = 5000);
    // Spins the event loop until the predicate holds (checked between turns) or the timeout passes.
    bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);
    int pendingEvents() const;

    // ----- Voice data on the audio threads -----
    // Runs one ts3plugin_onEditPlaybackVoiceDataEvent on the connection's audio thread (blocking until
    // done) and returns the processed buffer. samples.size() / channels frames, any number.
    // Without a running plugin the samples come back unchanged. Not to be called on an audio thread
    // (from a voice observer or source).
    std::vector<short> processVoiceBlock(uint64 connection, anyID client, std::vector<short> samples, int channels = 1);
    // Every connection's audio thread keeps delivering, round after round, one block per talking
    // remote client (talk status 1, not the own client, connection established) and per client whose
    // tail still plays, with a generated sine or the options' source, until stopped. Connections added
    // while the stream runs join it. Throws std::invalid_argument (and changes nothing) for options
    // with no channel, no block length, a length out of range or a negative tail.
    void startVoiceStream(const VoiceStreamOptions& options = VoiceStreamOptions());
    void stopVoiceStream();  // returns after the current rounds; no block is delivered after it
    bool voiceStreamRunning() const;
    size_t voiceBlocksDelivered() const;  // blocks delivered so far, by both ways
    // The audio thread of the connection (started if needed).
    std::thread::id audioThreadId(uint64 connection) const;
    // The audio thread of the current connection, or of the first one when none is current.
    std::thread::id audioThreadId() const;
    // Called on the block's audio thread after each block, without the Host's lock held; blocks of
    // different connections may be observed at the same time.
    void setVoiceObserver(
        std::function<void(uint64 connection, anyID client, const short* samples, int frames, int channels)> observer);

    // ----- Internals -----
    struct Impl;
    Impl& impl() { return *d_; }

private:
    std::unique_ptr<Impl> d_;
};

}  // namespace tandrel::host
