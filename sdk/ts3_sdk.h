// Our own declaration layer of the TeamSpeak 3 client plugin interface (version 26).
//
// Written for this project from the behaviour the plugin relies on; it carries only the types,
// constants and client functions that Tandrel uses. The names are the interface's own, so the plugin
// sources also compile against the vendor SDK: point TANDREL_SDK_DIR at a folder whose ts3_sdk.h
// includes the vendor headers instead of this file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t uint64;
typedef uint16_t anyID;

#define PLUGIN_API_VERSION 26

/* Sizes of the fixed buffers that cross the boundary. */
#define PLUGIN_MENU_BUFSZ 128
#define TS3_PATH_BUFSZ 512
#define TS3_INFODATA_BUFSZ 256

typedef struct {
    float x; /* left/right */
    float y; /* up/down */
    float z; /* forward/backward */
} TS3_VECTOR;

enum PluginMenuType {
    PLUGIN_MENU_TYPE_GLOBAL = 0,
    PLUGIN_MENU_TYPE_CHANNEL,
    PLUGIN_MENU_TYPE_CLIENT
};

enum PluginItemType {
    PLUGIN_SERVER = 0,
    PLUGIN_CHANNEL,
    PLUGIN_CLIENT
};

struct PluginMenuItem {
    enum PluginMenuType type;
    int id;
    char text[PLUGIN_MENU_BUFSZ];
    char icon[PLUGIN_MENU_BUFSZ];
};

enum ConnectStatus {
    STATUS_DISCONNECTED = 0,
    STATUS_CONNECTING,
    STATUS_CONNECTED,
    STATUS_CONNECTION_ESTABLISHING,
    STATUS_CONNECTION_ESTABLISHED
};

enum TalkStatus {
    STATUS_NOT_TALKING = 0,
    STATUS_TALKING = 1,
    STATUS_TALKING_WHILE_DISABLED = 2
};

enum LogLevel {
    LogLevel_CRITICAL = 0,
    LogLevel_ERROR,
    LogLevel_WARNING,
    LogLevel_DEBUG,
    LogLevel_INFO,
    LogLevel_DEVEL
};

enum PluginMessageTarget {
    PLUGIN_MESSAGE_TARGET_SERVER = 0,
    PLUGIN_MESSAGE_TARGET_CHANNEL
};

enum Visibility {
    ENTER_VISIBILITY = 0,
    RETAIN_VISIBILITY,
    LEAVE_VISIBILITY
};

/* Client properties used by the plugin. */
enum ClientProperties {
    CLIENT_UNIQUE_IDENTIFIER = 0,
    CLIENT_NICKNAME = 1,
    CLIENT_FLAG_TALKING = 4,
    CLIENT_INPUT_MUTED = 5,
    CLIENT_OUTPUT_MUTED = 6,
    CLIENT_TYPE = 40,
    CLIENT_IS_PRIORITY_SPEAKER = 51
};

enum ChannelProperties {
    CHANNEL_NAME = 0
};

enum VirtualServerProperties {
    VIRTUALSERVER_UNIQUE_IDENTIFIER = 0,
    VIRTUALSERVER_NAME = 1,
    VIRTUALSERVER_DEFAULT_CHANNEL_GROUP = 26
};

enum ConnectionProperties {
    CONNECTION_SERVER_IP = 6,
    CONNECTION_SERVER_PORT = 7
};

/* Error codes the plugin tells apart. */
enum Ts3ErrorCodes {
    ERROR_ok = 0x0000,
    ERROR_undefined = 0x0001,
    ERROR_not_connected = 0x0702 /* 1794 */
};

/*
 * The client's function table. The client hands it over by value after loading the plugin; the record
 * has exactly 210 function-pointer slots. The functions the plugin calls are named and typed; the
 * remaining slots are reserved.
 *
 * Unless noted, a function returns an error code (0 = success) and writes its result through its last
 * argument. Strings and lists it returns are released with freeMemory; lists end with a 0 entry.
 */
struct TS3Functions {
    unsigned int (*getErrorMessage)(unsigned int errorCode, char** error);
    unsigned int (*freeMemory)(void* pointer);
    unsigned int (*logMessage)(const char* logMessage, enum LogLevel severity, const char* channel, uint64 logID);
    unsigned int (*playWaveFile)(uint64 serverConnectionHandlerID, const char* path);
    void (*printMessage)(uint64 serverConnectionHandlerID, const char* message, enum PluginMessageTarget messageTarget);
    void (*getConfigPath)(char* path, size_t maxLen);
    void (*getResourcesPath)(char* path, size_t maxLen);
    uint64 (*getCurrentServerConnectionHandlerID)(void);
    unsigned int (*getServerConnectionHandlerList)(uint64** result);
    unsigned int (*getConnectionStatus)(uint64 serverConnectionHandlerID, int* result);
    unsigned int (*getClientID)(uint64 serverConnectionHandlerID, anyID* result);
    unsigned int (*getClientVariableAsInt)(uint64 serverConnectionHandlerID, anyID clientID, size_t flag, int* result);
    unsigned int (*getClientSelfVariableAsInt)(uint64 serverConnectionHandlerID, size_t flag, int* result);
    unsigned int (*getClientVariableAsString)(uint64 serverConnectionHandlerID, anyID clientID, size_t flag, char** result);
    unsigned int (*setClientSelfVariableAsString)(uint64 serverConnectionHandlerID, size_t flag, const char* value);
    unsigned int (*flushClientSelfUpdates)(uint64 serverConnectionHandlerID, const char* returnCode);
    unsigned int (*setClientSelfVariableAsInt)(uint64 serverConnectionHandlerID, size_t flag, int value);
    unsigned int (*getClientList)(uint64 serverConnectionHandlerID, anyID** result);
    unsigned int (*isWhispering)(uint64 serverConnectionHandlerID, anyID clientID, int* result);
    unsigned int (*getChannelOfClient)(uint64 serverConnectionHandlerID, anyID clientID, uint64* result);
    unsigned int (*getChannelClientList)(uint64 serverConnectionHandlerID, uint64 channelID, anyID** result);
    unsigned int (*getChannelVariableAsString)(uint64 serverConnectionHandlerID, uint64 channelID, size_t flag, char** result);
    unsigned int (*getParentChannelOfChannel)(uint64 serverConnectionHandlerID, uint64 channelID, uint64* result);
    unsigned int (*getChannelIDFromChannelNames)(uint64 serverConnectionHandlerID, char** channelNameArray, uint64* result);
    unsigned int (*requestClientMove)(uint64 serverConnectionHandlerID, anyID clientID, uint64 newChannelID, const char* password, const char* returnCode);
    unsigned int (*requestMuteClients)(uint64 serverConnectionHandlerID, const anyID* clientIDArray, const char* returnCode);
    unsigned int (*requestUnmuteClients)(uint64 serverConnectionHandlerID, const anyID* clientIDArray, const char* returnCode);
    unsigned int (*getServerVariableAsString)(uint64 serverConnectionHandlerID, size_t flag, char** result);
    unsigned int (*getServerVariableAsUInt64)(uint64 serverConnectionHandlerID, size_t flag, uint64* result);
    unsigned int (*getConnectionVariableAsString)(uint64 serverConnectionHandlerID, anyID clientID, size_t flag, char** result);
    unsigned int (*getConnectionVariableAsUInt64)(uint64 serverConnectionHandlerID, anyID clientID, size_t flag, uint64* result);
    unsigned int (*systemset3DListenerAttributes)(uint64 serverConnectionHandlerID, const TS3_VECTOR* position, const TS3_VECTOR* forward, const TS3_VECTOR* up);
    unsigned int (*systemset3DSettings)(uint64 serverConnectionHandlerID, float distanceFactor, float rolloffScale);
    unsigned int (*channelset3DAttributes)(uint64 serverConnectionHandlerID, anyID clientID, const TS3_VECTOR* position);
    unsigned int (*setClientVolumeModifier)(uint64 serverConnectionHandlerID, anyID clientID, float value);
    void (*requestInfoUpdate)(uint64 serverConnectionHandlerID, enum PluginItemType itemType, uint64 itemID);
    void (*setPluginMenuEnabled)(const char* pluginID, int menuID, int enabled);

    /* Slots of client functions the plugin never calls. */
    void (*reserved[173])(void);
};

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(TS3Functions) == 210 * sizeof(void (*)(void)), "the client's function table has 210 slots");
static_assert(sizeof(void (*)(void)) != 8 || sizeof(TS3Functions) == 1680, "1680 bytes on 64-bit platforms");
#endif
