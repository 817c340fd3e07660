// The entry points a TeamSpeak 3 client plugin (interface version 26) exports, as C declarations.
// The plugin defines them; the client (and our client simulator) looks every one of them up by name.
#pragma once

#include "ts3_sdk.h"

#if defined(_WIN32)
#define TS3_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TS3_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

TS3_PLUGIN_EXPORT const char* ts3plugin_name(void);
TS3_PLUGIN_EXPORT const char* ts3plugin_version(void);
TS3_PLUGIN_EXPORT int ts3plugin_apiVersion(void);
TS3_PLUGIN_EXPORT const char* ts3plugin_author(void);
TS3_PLUGIN_EXPORT const char* ts3plugin_description(void);
TS3_PLUGIN_EXPORT void ts3plugin_setFunctionPointers(const struct TS3Functions funcs);
TS3_PLUGIN_EXPORT int ts3plugin_init(void);
TS3_PLUGIN_EXPORT void ts3plugin_shutdown(void);
TS3_PLUGIN_EXPORT int ts3plugin_offersConfigure(void);
TS3_PLUGIN_EXPORT void ts3plugin_registerPluginID(const char* id);
TS3_PLUGIN_EXPORT const char* ts3plugin_commandKeyword(void);
TS3_PLUGIN_EXPORT int ts3plugin_processCommand(uint64 serverConnectionHandlerID, const char* command);
TS3_PLUGIN_EXPORT void ts3plugin_currentServerConnectionChanged(uint64 serverConnectionHandlerID);
TS3_PLUGIN_EXPORT const char* ts3plugin_infoTitle(void);
TS3_PLUGIN_EXPORT void ts3plugin_infoData(uint64 serverConnectionHandlerID, uint64 id, enum PluginItemType type, char** data);
TS3_PLUGIN_EXPORT void ts3plugin_freeMemory(void* data);
TS3_PLUGIN_EXPORT void ts3plugin_initMenus(struct PluginMenuItem*** menuItems, char** menuIcon);
TS3_PLUGIN_EXPORT void ts3plugin_onConnectStatusChangeEvent(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber);
TS3_PLUGIN_EXPORT void ts3plugin_onClientMoveEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID, uint64 newChannelID, int visibility, const char* moveMessage);
TS3_PLUGIN_EXPORT void ts3plugin_onClientMoveTimeoutEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID, uint64 newChannelID, int visibility, const char* timeoutMessage);
TS3_PLUGIN_EXPORT void ts3plugin_onClientMoveMovedEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID, uint64 newChannelID, int visibility, anyID moverID, const char* moverName, const char* moverUniqueIdentifier, const char* moveMessage);
TS3_PLUGIN_EXPORT int ts3plugin_onServerErrorEvent(uint64 serverConnectionHandlerID, const char* errorMessage, unsigned int error, const char* returnCode, const char* extraMessage);
TS3_PLUGIN_EXPORT void ts3plugin_onClientSelfVariableUpdateEvent(uint64 serverConnectionHandlerID, int flag, const char* oldValue, const char* newValue);
TS3_PLUGIN_EXPORT void ts3plugin_onTalkStatusChangeEvent(uint64 serverConnectionHandlerID, int status, int isReceivedWhisper, anyID clientID);
TS3_PLUGIN_EXPORT void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 serverConnectionHandlerID, anyID clientID, short* samples, int sampleCount, int channels);
TS3_PLUGIN_EXPORT void ts3plugin_onMenuItemEvent(uint64 serverConnectionHandlerID, enum PluginMenuType type, int menuItemID, uint64 selectedItemID);
TS3_PLUGIN_EXPORT void ts3plugin_onServerGroupListEvent(uint64 serverConnectionHandlerID, uint64 serverGroupID, const char* name, int type, int iconID, int saveDB);
TS3_PLUGIN_EXPORT void ts3plugin_onServerGroupListFinishedEvent(uint64 serverConnectionHandlerID);
TS3_PLUGIN_EXPORT void ts3plugin_onChannelGroupListEvent(uint64 serverConnectionHandlerID, uint64 channelGroupID, const char* name, int type, int iconID, int saveDB);
TS3_PLUGIN_EXPORT void ts3plugin_onChannelGroupListFinishedEvent(uint64 serverConnectionHandlerID);

#ifdef __cplusplus
} /* extern "C" */
#endif
