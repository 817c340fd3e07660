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

enum PluginMenuType { PLUGIN_MENU_TYPE_GLOBAL = 0, PLUGIN_MENU_TYPE_CHANNEL, PLUGIN_MENU_TYPE_CLIENT };

enum PluginItemType { PLUGIN_SERVER = 0, PLUGIN_CHANNEL, PLUGIN_CLIENT };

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

enum TalkStatus { STATUS_NOT_TALKING = 0, STATUS_TALKING = 1, STATUS_TALKING_WHILE_DISABLED = 2 };

enum LogLevel {
    LogLevel_CRITICAL = 0,
    LogLevel_ERROR,
    LogLevel_WARNING,
    LogLevel_DEBUG,
    LogLevel_INFO,
    LogLevel_DEVEL
};

enum PluginMessageTarget { PLUGIN_MESSAGE_TARGET_SERVER = 0, PLUGIN_MESSAGE_TARGET_CHANNEL };

enum Visibility { ENTER_VISIBILITY = 0, RETAIN_VISIBILITY, LEAVE_VISIBILITY };

/* Client properties used by the plugin. */
enum ClientProperties {
    CLIENT_UNIQUE_IDENTIFIER = 0,
    CLIENT_NICKNAME = 1,
    CLIENT_FLAG_TALKING = 4,
    CLIENT_INPUT_MUTED = 5,
    CLIENT_OUTPUT_MUTED = 6,
    CLIENT_IS_MUTED = 16, /* muted by the own client (a local mute of another client) */
    CLIENT_TYPE = 40,
    CLIENT_IS_PRIORITY_SPEAKER = 51
};

enum ChannelProperties { CHANNEL_NAME = 0 };

enum VirtualServerProperties {
    VIRTUALSERVER_UNIQUE_IDENTIFIER = 0,
    VIRTUALSERVER_NAME = 1,
    VIRTUALSERVER_DEFAULT_CHANNEL_GROUP = 26
};

enum ConnectionProperties { CONNECTION_SERVER_IP = 6, CONNECTION_SERVER_PORT = 7 };

/* The client's error codes that the plugin tells apart or passes on. */
enum Ts3ErrorCodes {
    ERROR_ok = 0x0000,
    ERROR_undefined = 0x0001,
    ERROR_ok_no_update = 0x0003,                         /* success with nothing to do, e.g. an empty flush */
    ERROR_client_invalid_id = 0x0200,                    /* 512 */
    ERROR_channel_invalid_id = 0x0300,                   /* 768 */
    ERROR_channel_already_in = 0x0302,                   /* 770, reported by the server */
    ERROR_channel_maxclients_reached = 0x0309,           /* 777, reported by the server */
    ERROR_channel_invalid_password = 0x030d,             /* 781, reported by the server */
    ERROR_parameter_invalid = 0x0602,                    /* 1538 */
    ERROR_connection_lost = 0x0701,                      /* 1793 */
    ERROR_not_connected = 0x0702,                        /* 1794 */
    ERROR_invalid_server_connection_handler_id = 0x0707, /* 1799 */
    ERROR_permissions_client_insufficient = 0x0a08       /* 2568, reported by the server */
};

/*
 * The client's function table. The client hands it over by value after loading the plugin. A record
 * is matched by position only: each slot below is the client's own, and a function at the wrong
 * place would call another client function with the wrong arguments. Interface 26 passes 230 slots;
 * the first 210 (the record of interface 23) are unchanged and hold every function this plugin calls,
 * so the plugin declares those 210 and reads a correct prefix of the longer record. Slots the plugin
 * never calls are reserved, each run named by its first and last function.
 *
 * Unless noted, a function returns an error code (0 = success) and writes its result through its last
 * argument. Strings and lists it returns are released with freeMemory; lists end with a 0 entry.
 * Requests to the server (requestClientMove, requestMuteClients, ...) return 0 once the request is
 * sent; the server's refusal arrives later through ts3plugin_onServerErrorEvent.
 */
struct TS3Functions {
    /*   0 */ void (*reserved_0[4])(void); /* getClientLibVersion .. destroyServerConnectionHandler */
    /*   4 */ unsigned int (*getErrorMessage)(unsigned int errorCode, char** error);
    /*   5 */ unsigned int (*freeMemory)(void* pointer);
    /*   6 */ unsigned int (*logMessage)(const char* logMessage, enum LogLevel severity, const char* channel,
                                         uint64 logID);
    /*   7 */ void (*reserved_7[21])(void); /* getPlaybackDeviceList .. closeWaveFileHandle */
    /*  28 */ unsigned int (*playWaveFile)(uint64 serverConnectionHandlerID, const char* path);
    /*  29 */ void (*reserved_29[10])(void); /* registerCustomDevice .. setPlaybackConfigValue */
    /*  39 */ unsigned int (*setClientVolumeModifier)(uint64 serverConnectionHandlerID, anyID clientID, float value);
    /*  40 */ void (*reserved_40[2])(void); /* startVoiceRecording .. stopVoiceRecording */
    /*  42 */ unsigned int (*systemset3DListenerAttributes)(uint64 serverConnectionHandlerID,
                                                            const TS3_VECTOR* position, const TS3_VECTOR* forward,
                                                            const TS3_VECTOR* up);
    /*  43 */ void (*reserved_43[1])(void); /* set3DWaveAttributes */
    /*  44 */ unsigned int (*systemset3DSettings)(uint64 serverConnectionHandlerID, float distanceFactor,
                                                  float rolloffScale);
    /*  45 */ unsigned int (*channelset3DAttributes)(uint64 serverConnectionHandlerID, anyID clientID,
                                                     const TS3_VECTOR* position);
    /*  46 */ void (*reserved_46[2])(void); /* startConnection .. stopConnection */
    /*  48 */ unsigned int (*requestClientMove)(uint64 serverConnectionHandlerID, anyID clientID, uint64 newChannelID,
                                                const char* password, const char* returnCode);
    /*  49 */ void (*reserved_49[15])(void); /* requestClientVariables .. requestChannelDescription */
    /*  64 */ unsigned int (*requestMuteClients)(uint64 serverConnectionHandlerID, const anyID* clientIDArray,
                                                 const char* returnCode);
    /*  65 */ unsigned int (*requestUnmuteClients)(uint64 serverConnectionHandlerID, const anyID* clientIDArray,
                                                   const char* returnCode);
    /*  66 */ void (*reserved_66[7])(void); /* requestClientPoke .. requestServerTemporaryPasswordList */
    /*  73 */ unsigned int (*getClientID)(uint64 serverConnectionHandlerID, anyID* result);
    /*  74 */ unsigned int (*getClientSelfVariableAsInt)(uint64 serverConnectionHandlerID, size_t flag, int* result);
    /*  75 */ void (*reserved_75[1])(void); /* getClientSelfVariableAsString */
    /*  76 */ unsigned int (*setClientSelfVariableAsInt)(uint64 serverConnectionHandlerID, size_t flag, int value);
    /*  77 */ unsigned int (*setClientSelfVariableAsString)(uint64 serverConnectionHandlerID, size_t flag,
                                                            const char* value);
    /*  78 */ unsigned int (*flushClientSelfUpdates)(uint64 serverConnectionHandlerID, const char* returnCode);
    /*  79 */ unsigned int (*getClientVariableAsInt)(uint64 serverConnectionHandlerID, anyID clientID, size_t flag,
                                                     int* result);
    /*  80 */ void (*reserved_80[1])(void); /* getClientVariableAsUInt64 */
    /*  81 */ unsigned int (*getClientVariableAsString)(uint64 serverConnectionHandlerID, anyID clientID, size_t flag,
                                                        char** result);
    /*  82 */ unsigned int (*getClientList)(uint64 serverConnectionHandlerID, anyID** result);
    /*  83 */ unsigned int (*getChannelOfClient)(uint64 serverConnectionHandlerID, anyID clientID, uint64* result);
    /*  84 */ void (*reserved_84[2])(void); /* getChannelVariableAsInt .. getChannelVariableAsUInt64 */
    /*  86 */ unsigned int (*getChannelVariableAsString)(uint64 serverConnectionHandlerID, uint64 channelID,
                                                         size_t flag, char** result);
    /*  87 */ unsigned int (*getChannelIDFromChannelNames)(uint64 serverConnectionHandlerID, char** channelNameArray,
                                                           uint64* result);
    /*  88 */ void (*reserved_88[6])(void); /* setChannelVariableAsInt .. getChannelList */
    /*  94 */ unsigned int (*getChannelClientList)(uint64 serverConnectionHandlerID, uint64 channelID, anyID** result);
    /*  95 */ unsigned int (*getParentChannelOfChannel)(uint64 serverConnectionHandlerID, uint64 channelID,
                                                        uint64* result);
    /*  96 */ unsigned int (*getServerConnectionHandlerList)(uint64** result);
    /*  97 */ void (*reserved_97[1])(void); /* getServerVariableAsInt */
    /*  98 */ unsigned int (*getServerVariableAsUInt64)(uint64 serverConnectionHandlerID, size_t flag, uint64* result);
    /*  99 */ unsigned int (*getServerVariableAsString)(uint64 serverConnectionHandlerID, size_t flag, char** result);
    /* 100 */ void (*reserved_100[1])(void); /* requestServerVariables */
    /* 101 */ unsigned int (*getConnectionStatus)(uint64 serverConnectionHandlerID, int* result);
    /* 102 */ unsigned int (*getConnectionVariableAsUInt64)(uint64 serverConnectionHandlerID, anyID clientID,
                                                            size_t flag, uint64* result);
    /* 103 */ void (*reserved_103[1])(void); /* getConnectionVariableAsDouble */
    /* 104 */ unsigned int (*getConnectionVariableAsString)(uint64 serverConnectionHandlerID, anyID clientID,
                                                            size_t flag, char** result);
    /* 105 */ void (*reserved_105[75])(void); /* cleanUpConnectionInfo .. getAppPath */
    /* 180 */ void (*getResourcesPath)(char* path, size_t maxLen);
    /* 181 */ void (*getConfigPath)(char* path, size_t maxLen);
    /* 182 */ void (*reserved_182[1])(void); /* getPluginPath */
    /* 183 */ uint64 (*getCurrentServerConnectionHandlerID)(void);
    /* 184 */ void (*printMessage)(uint64 serverConnectionHandlerID, const char* message,
                                   enum PluginMessageTarget messageTarget);
    /* 185 */ void (*reserved_185[7])(void); /* printMessageToCurrentTab .. createReturnCode */
    /* 192 */ void (*requestInfoUpdate)(uint64 serverConnectionHandlerID, enum PluginItemType itemType, uint64 itemID);
    /* 193 */ void (*reserved_193[1])(void); /* getServerVersion */
    /* 194 */ unsigned int (*isWhispering)(uint64 serverConnectionHandlerID, anyID clientID, int* result);
    /* 195 */ void (*reserved_195[2])(void); /* isReceivingWhisper .. getAvatar */
    /* 197 */ void (*setPluginMenuEnabled)(const char* pluginID, int menuID, int enabled);
    /* 198 */ void (*reserved_198[12])(void); /* showHotkeySetup .. notifyKeyEvent */
};

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(TS3Functions) == 210 * sizeof(void (*)(void)), "the client's function table has 210 slots");
static_assert(sizeof(void (*)(void)) != 8 || sizeof(TS3Functions) == 1680, "1680 bytes on 64-bit platforms");
#endif
