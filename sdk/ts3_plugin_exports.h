// The entry points a TeamSpeak 3 client plugin (interface version 26) exports, as C declarations.
// The plugin defines them (plugin/exports.cpp); the client, and our client simulator tandrel-host,
// looks every one of them up by name. This is the boundary between the client and the plugin: each
// entry point says below on which thread it comes, who owns what crosses, and when the client calls it.
//
// Threads. The client calls every entry point on its main (GUI) thread, one call at a time, except
// ts3plugin_onEditPlaybackVoiceDataEvent, which comes on the client's audio threads: one per server
// connection, so blocks of different connections can arrive at the same time, and they may keep
// coming while the main thread runs ts3plugin_shutdown.
//
// Order. The constant entry points (name, version, apiVersion, ...) may be asked at any time, the
// first of them even before anything else. Then the client calls
//     ts3plugin_setFunctionPointers, ts3plugin_registerPluginID, ts3plugin_init, ts3plugin_initMenus,
// after that events, info-frame requests and menu clicks, and ts3plugin_shutdown before it unloads
// the library. Some clients register the plugin id only after ts3plugin_init. Events belong between
// init and shutdown; the plugin also tolerates the other orders clients use (events with no root
// object yet, shutdown without init, shutdown twice, events after shutdown):
// tests/gamecontrol/test_plugin_library.cpp runs them on a freshly loaded library.
//
// Memory. What the client passes in (strings, the plugin id, the voice buffer, the function record)
// belongs to the client and lives only for the call: the plugin copies what it keeps. Strings the
// plugin returns as `const char*` are static and belong to the plugin; the client never frees them.
// What the plugin hands over through an out-parameter (the info-frame text, the menu items and their
// array, the menu icon) is allocated with malloc and given back by the client through
// ts3plugin_freeMemory. The client does not clear an out-parameter before the call, so the plugin
// sets it on every path, to NULL when it has nothing to give. Texts the plugin hands over are UTF-8.
#pragma once

#include "sdk/ts3_sdk.h"

#if defined(_WIN32)
#define TS3_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TS3_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/// The plugin's name, "Tandrel", as the client lists it; also the channel of the plugin's log lines.
///
/// Thread: the client's main thread. Called: at any time while the library is loaded.
/// @returns a static string owned by the plugin.
TS3_PLUGIN_EXPORT const char* ts3plugin_name(void);

/// The plugin's version, "1.1.1".
///
/// Thread: main. Called: at any time while the library is loaded.
/// @returns a static string owned by the plugin.
TS3_PLUGIN_EXPORT const char* ts3plugin_version(void);

/// The plugin interface version the plugin is written for: 26 (PLUGIN_API_VERSION). The client loads a
/// plugin only when this matches its own interface version.
///
/// Thread: main. Called: at any time while the library is loaded.
TS3_PLUGIN_EXPORT int ts3plugin_apiVersion(void);

/// The plugin's authors: the build setting TANDREL_AUTHOR.
///
/// Thread: main. Called: at any time while the library is loaded.
/// @returns a static string owned by the plugin.
TS3_PLUGIN_EXPORT const char* ts3plugin_author(void);

/// The text the client shows for the plugin: "Features:\n- Tandrel\n- Radio FX\n".
///
/// Thread: main. Called: at any time while the library is loaded.
/// @returns a static string owned by the plugin.
TS3_PLUGIN_EXPORT const char* ts3plugin_description(void);

/// Hands over the client's function table, the plugin's only way to call the client.
///
/// Thread: main. Called: once, before any other entry point that makes the plugin call the client
/// (before ts3plugin_registerPluginID and ts3plugin_init); only the constant entry points may come
/// earlier.
/// @param funcs the client's whole record, by value: 230 slots in interface 26. The plugin declares the
///        first 210 (the unchanged record of interface 23, which holds every function it calls; see
///        TS3Functions in ts3_sdk.h) and reads that prefix: a record this large is passed in memory
///        (on the stack, or as a pointer to the caller's copy on Windows), so the longer record on the
///        client's side is read correctly. The plugin copies it into ts3Functions
///        (ts/ts3_functions.h), which any thread reads afterwards, and keeps nothing of the argument.
TS3_PLUGIN_EXPORT void ts3plugin_setFunctionPointers(const struct TS3Functions funcs);

/// Starts the plugin: loads the translation and the Radio FX presets (which switches the radio module
/// on), registers the menu items, starts the game-control server (its HTTP thread on 127.0.0.1:60080,
/// the workers and the poll thread), and replays every connection that is open already, so that every
/// component sees it as if the plugin had run from the start. From here on voice blocks are processed.
///
/// Thread: main. Called: after ts3plugin_setFunctionPointers and, with most clients,
/// ts3plugin_registerPluginID; ts3plugin_initMenus follows. Without a registered id the plugin makes its
/// root object here and learns the id later. A second init without a shutdown between changes nothing.
/// @returns 0, success. A port that cannot be bound, or a thread that cannot be started, leaves the
///          plugin running without the game API; it does not fail the start.
TS3_PLUGIN_EXPORT int ts3plugin_init(void);

/// Stops the plugin: waits until no voice block is inside the plugin, then deletes the game-control
/// object (stops the HTTP server and its threads, ends the watchdog, ends a game session and undoes
/// what the game changed) and closes the Radio FX dialog if it is open (closing saves the presets).
/// When it returns, no thread of the plugin runs any more.
///
/// Thread: main. Called: before the client unloads the library; also without an init before it, or
/// twice. Voice blocks may keep arriving on the audio threads during and after the call: they pass
/// untouched. Event entry points do nothing afterwards until the next ts3plugin_registerPluginID or
/// ts3plugin_init. The root object itself stays in memory until the library is unloaded, because the
/// client may still call into data the plugin handed out.
TS3_PLUGIN_EXPORT void ts3plugin_shutdown(void);

/// Whether the plugin has a configuration dialog of its own for the client's plugin settings.
///
/// Thread: main. Called: at any time while the library is loaded.
/// @returns 0, none: the Radio FX presets are opened from the plugin menu instead.
TS3_PLUGIN_EXPORT int ts3plugin_offersConfigure(void);

/// Tells the plugin the id the client knows it by; the plugin passes it back to the client, e.g. to
/// setPluginMenuEnabled.
///
/// Thread: main. Called: after ts3plugin_setFunctionPointers and before ts3plugin_init; some clients
/// call it only after ts3plugin_init, and then the running plugin only learns the id. Before init (or
/// after shutdown) the call creates the plugin's root object; one left from an earlier registration is
/// replaced, the new one made before the old one goes.
/// @param id owned by the client and valid only for the call: the plugin copies it (up to 255 bytes).
TS3_PLUGIN_EXPORT void ts3plugin_registerPluginID(const char* id);

/// The keyword of the plugin's chat commands, "radio".
///
/// Thread: main. Called: at any time while the library is loaded.
/// @returns a static string owned by the plugin.
TS3_PLUGIN_EXPORT const char* ts3plugin_commandKeyword(void);

/// A chat command addressed to the plugin's keyword. The plugin has no commands: it does nothing.
///
/// Thread: main. Called: when the user types such a command.
/// @param command owned by the client, valid for the call.
/// @returns 0.
TS3_PLUGIN_EXPORT int ts3plugin_processCommand(uint64 serverConnectionHandlerID, const char* command);

/// The user switched to another server tab. When that connection is established, the radio module
/// takes it as the "Home" connection of the presets.
///
/// Thread: main. Called: between init and shutdown; ts3plugin_init also does this work itself for the
/// tab that is current when the plugin starts.
TS3_PLUGIN_EXPORT void ts3plugin_currentServerConnectionChanged(uint64 serverConnectionHandlerID);

/// The heading of the plugin's lines in the client's info frame: the plugin's name, the same static
/// string (the same pointer) as ts3plugin_name.
///
/// Thread: main. Called: at any time while the library is loaded.
TS3_PLUGIN_EXPORT const char* ts3plugin_infoTitle(void);

/// The plugin's lines for the item the client's info frame shows: a server, a channel or a client.
/// The Radio FX settings add "Radio:blacklisted [temp]" for a client the user excluded.
///
/// Thread: main. Called: between init and shutdown, whenever the frame shows an item and after the
/// plugin asked for a refresh (requestInfoUpdate). Before init and after shutdown it answers NULL.
/// @param id   the item's id; `type` says whether it names a server, a channel or a client.
/// @param data out, set on every path: NULL when the plugin has nothing to show, else a malloc'd,
///             zero-terminated UTF-8 text of at most TS3_INFODATA_BUFSZ bytes with its terminator,
///             which the client releases through ts3plugin_freeMemory.
TS3_PLUGIN_EXPORT void ts3plugin_infoData(uint64 serverConnectionHandlerID, uint64 id, enum PluginItemType type,
                                          char** data);

/// Gives back what the plugin handed to the client for release (the info-frame text, each menu item,
/// the menu item array, the menu icon) and releases it with free(). NULL does nothing.
///
/// Thread: main. Called: whenever the client is done with such a pointer, also after shutdown.
TS3_PLUGIN_EXPORT void ts3plugin_freeMemory(void* data);

/// Collects the plugin's menu items, "Radio FX" in the plugin menu and "Radio FX: Toggle Client
/// Blacklisted [temp]" in a client's context menu, and the icon of the plugin's sub-menu. The
/// registration closes here: items registered later are refused.
///
/// Thread: main. Called: once, after ts3plugin_init.
/// @param menuItems out, set on every path: NULL, or a malloc'd array of pointers to malloc'd
///                  PluginMenuItem records (UTF-8 texts), ending with a NULL pointer. The client owns
///                  the records and the array from then on and releases each record, then the array,
///                  through ts3plugin_freeMemory. An item's id is what ts3plugin_onMenuItemEvent reports.
/// @param menuIcon  out, set on every path: NULL, or a malloc'd buffer of PLUGIN_MENU_BUFSZ bytes
///                  holding the icon's file name, released by the client through ts3plugin_freeMemory.
TS3_PLUGIN_EXPORT void ts3plugin_initMenus(struct PluginMenuItem*** menuItems, char** menuIcon);

/// A server connection changed its status (newStatus: a ConnectStatus, 0 disconnected .. 4 established);
/// errorNumber is the client's error code when the connection failed or was lost, else 0.
///
/// Thread: main. Called: between init and shutdown; ts3plugin_init replays the connections open before
/// it. The talk tracker, the server cache and the game-control object hear of it. At 4 the connection is
/// taken as the current tab and the own client enters its channel. At 0 the talk tracker ends every
/// talker it knew there (through ts3plugin_onTalkStatusChangeEvent, called by the plugin itself), the
/// radio module drops their chains, and a game session bound to the connection is forgotten.
TS3_PLUGIN_EXPORT void ts3plugin_onConnectStatusChangeEvent(uint64 serverConnectionHandlerID, int newStatus,
                                                            unsigned int errorNumber);

/// A client changed channel, entered or left the view of the own client (visibility: a Visibility), or
/// left the server (newChannelID 0).
///
/// Thread: main. Called: between init and shutdown.
/// @param moveMessage owned by the client, valid for the call.
/// The root object filters moves (query clients, connections already closed) for its components; no
/// component of the plugin acts on moves today.
TS3_PLUGIN_EXPORT void ts3plugin_onClientMoveEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                   uint64 oldChannelID, uint64 newChannelID, int visibility,
                                                   const char* moveMessage);

/// A client lost its connection to the server and left it (newChannelID 0).
///
/// Thread: main. Called: between init and shutdown.
/// @param timeoutMessage owned by the client, valid for the call.
/// Filtered like ts3plugin_onClientMoveEvent; no component acts on it today.
TS3_PLUGIN_EXPORT void ts3plugin_onClientMoveTimeoutEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                          uint64 oldChannelID, uint64 newChannelID, int visibility,
                                                          const char* timeoutMessage);

/// A client was moved by another client (the mover: moverID, moverName, moverUniqueIdentifier).
///
/// Thread: main. Called: between init and shutdown.
/// @param moverName, moverUniqueIdentifier, moveMessage owned by the client, valid for the call.
/// Filtered like ts3plugin_onClientMoveEvent; no component acts on it today.
TS3_PLUGIN_EXPORT void ts3plugin_onClientMoveMovedEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                        uint64 oldChannelID, uint64 newChannelID, int visibility,
                                                        anyID moverID, const char* moverName,
                                                        const char* moverUniqueIdentifier, const char* moveMessage);

/// The server refused a request (error: the client's error code); returnCode is the return code the
/// request was sent with, if any. A refusal of the plugin's own requests (a channel move, mutes)
/// arrives only here; the plugin does not act on it.
///
/// Thread: main. Called: between init and shutdown.
/// @param errorMessage, returnCode, extraMessage owned by the client, valid for the call.
/// @returns 0: the plugin does not claim the error.
TS3_PLUGIN_EXPORT int ts3plugin_onServerErrorEvent(uint64 serverConnectionHandlerID, const char* errorMessage,
                                                   unsigned int error, const char* returnCode,
                                                   const char* extraMessage);

/// One of the own client's variables changed (flag: a ClientProperties value), with its old and new
/// value as text. The plugin ignores it.
///
/// Thread: main.
/// @param oldValue, newValue owned by the client, valid for the call.
TS3_PLUGIN_EXPORT void ts3plugin_onClientSelfVariableUpdateEvent(uint64 serverConnectionHandlerID, int flag,
                                                                 const char* oldValue, const char* newValue);

/// A client started or stopped talking (status: a TalkStatus); isReceivedWhisper is non-zero when what
/// reaches the own client is a whisper.
///
/// Thread: main. Called: between init and shutdown. The plugin also calls it itself, on the main
/// thread, from within ts3plugin_onConnectStatusChangeEvent: when a connection closes, the talk tracker
/// ends each talker it knew there with a "stopped talking" of its own.
/// The talk tracker learns who talks; for a remote talker the radio module makes an effect chain (with
/// the game's parameters on the game's connection, the presets elsewhere) and publishes it to the audio
/// threads. After "stopped talking" the chain is kept for the voice's tail (Radio::kTailHold).
TS3_PLUGIN_EXPORT void ts3plugin_onTalkStatusChangeEvent(uint64 serverConnectionHandlerID, int status,
                                                         int isReceivedWhisper, anyID clientID);

/// One block of a remote client's voice before the client plays it. The plugin runs the client's
/// Radio FX chain over it in place, or leaves it untouched.
///
/// Thread: the client's audio thread of that connection: one per server connection, so blocks of
/// different connections can arrive at the same time. Blocks may keep coming while the main thread runs
/// ts3plugin_shutdown, and after it. Real-time: the plugin takes no lock, allocates nothing, logs
/// nothing and never waits here; it counts itself in and out with an atomic, and it is the main thread
/// that waits for a block in flight.
/// Called: while the client plays voice. The plugin processes blocks only between a successful
/// ts3plugin_init and ts3plugin_shutdown, and only of talkers it knows of (from
/// ts3plugin_onTalkStatusChangeEvent, or found talking at init); a talker who stopped keeps the
/// effect for the tail of the voice.
/// @param samples     owned by the client, valid for the call: sampleCount * channels interleaved
///                    signed 16-bit samples (the chain assumes 48 kHz), edited in place.
/// @param sampleCount frames per channel, not samples in all; any length, 0 included (the chain runs a
///                    long block in pieces of 480 frames).
/// @param channels    1 or 2; any other count leaves the block untouched.
TS3_PLUGIN_EXPORT void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                              short* samples, int sampleCount, int channels);

/// The user clicked one of the plugin's menu items: "Radio FX" opens the presets dialog, the client item
/// switches that client's exclusion from the effect. Then the info frame is refreshed for the
/// selected channel or client (the server for the global menu).
///
/// Thread: main. Called: between init and shutdown.
/// @param type           the menu the item was in (PluginMenuType).
/// @param menuItemID     the item's id from ts3plugin_initMenus.
/// @param selectedItemID the channel or client the menu was opened on; 0 for the global menu.
TS3_PLUGIN_EXPORT void ts3plugin_onMenuItemEvent(uint64 serverConnectionHandlerID, enum PluginMenuType type,
                                                 int menuItemID, uint64 selectedItemID);

/// One entry of a server's list of server groups as the client receives it; the list ends with
/// ts3plugin_onServerGroupListFinishedEvent. The server cache keeps the names per connection.
///
/// Thread: main. Called: between init and shutdown.
/// @param name owned by the client, valid for the call.
TS3_PLUGIN_EXPORT void ts3plugin_onServerGroupListEvent(uint64 serverConnectionHandlerID, uint64 serverGroupID,
                                                        const char* name, int type, int iconID, int saveDB);

/// The end of a server's list of server groups: the server cache publishes the collected names.
///
/// Thread: main. Called: after the entries of a list.
TS3_PLUGIN_EXPORT void ts3plugin_onServerGroupListFinishedEvent(uint64 serverConnectionHandlerID);

/// One entry of a server's list of channel groups as the client receives it; the list ends with
/// ts3plugin_onChannelGroupListFinishedEvent. The server cache keeps the names per connection.
///
/// Thread: main. Called: between init and shutdown.
/// @param name owned by the client, valid for the call.
TS3_PLUGIN_EXPORT void ts3plugin_onChannelGroupListEvent(uint64 serverConnectionHandlerID, uint64 channelGroupID,
                                                         const char* name, int type, int iconID, int saveDB);

/// The end of a server's list of channel groups: the server cache publishes the collected names.
///
/// Thread: main. Called: after the entries of a list.
TS3_PLUGIN_EXPORT void ts3plugin_onChannelGroupListFinishedEvent(uint64 serverConnectionHandlerID);

#ifdef __cplusplus
} /* extern "C" */
#endif
