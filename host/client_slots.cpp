// The client's function record as the client builds it: a raw array of function pointers, filled by
// slot number. The slot names below are this simulator's own statement of the client's record
// (interface 26); the plugin's header is never used to place a function, so a plugin that declares a
// function at the wrong slot calls a trap here, as it would call the wrong function in the client.
#include "host/host_impl.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tandrel::host {

namespace {

// Four slots a line; the number is the slot of the line's first name.
// clang-format off
const char* const kSlotNames[kClientFunctionSlots] = {
    "getClientLibVersion", "getClientLibVersionNumber", "spawnNewServerConnectionHandler", "destroyServerConnectionHandler", // 0
    "getErrorMessage", "freeMemory", "logMessage", "getPlaybackDeviceList", // 4
    "getPlaybackModeList", "getCaptureDeviceList", "getCaptureModeList", "getDefaultPlaybackDevice", // 8
    "getDefaultPlayBackMode", "getDefaultCaptureDevice", "getDefaultCaptureMode", "openPlaybackDevice", // 12
    "openCaptureDevice", "getCurrentPlaybackDeviceName", "getCurrentPlayBackMode", "getCurrentCaptureDeviceName", // 16
    "getCurrentCaptureMode", "initiateGracefulPlaybackShutdown", "closePlaybackDevice", "closeCaptureDevice", // 20
    "activateCaptureDevice", "playWaveFileHandle", "pauseWaveFileHandle", "closeWaveFileHandle", // 24
    "playWaveFile", "registerCustomDevice", "unregisterCustomDevice", "processCustomCaptureData", // 28
    "acquireCustomPlaybackData", "getPreProcessorInfoValueFloat", "getPreProcessorConfigValue", "setPreProcessorConfigValue", // 32
    "getEncodeConfigValue", "getPlaybackConfigValueAsFloat", "setPlaybackConfigValue", "setClientVolumeModifier", // 36
    "startVoiceRecording", "stopVoiceRecording", "systemset3DListenerAttributes", "set3DWaveAttributes", // 40
    "systemset3DSettings", "channelset3DAttributes", "startConnection", "stopConnection", // 44
    "requestClientMove", "requestClientVariables", "requestClientKickFromChannel", "requestClientKickFromServer", // 48
    "requestChannelDelete", "requestChannelMove", "requestSendPrivateTextMsg", "requestSendChannelTextMsg", // 52
    "requestSendServerTextMsg", "requestConnectionInfo", "requestClientSetWhisperList", "requestChannelSubscribe", // 56
    "requestChannelSubscribeAll", "requestChannelUnsubscribe", "requestChannelUnsubscribeAll", "requestChannelDescription", // 60
    "requestMuteClients", "requestUnmuteClients", "requestClientPoke", "requestClientIDs", // 64
    "clientChatClosed", "clientChatComposing", "requestServerTemporaryPasswordAdd", "requestServerTemporaryPasswordDel", // 68
    "requestServerTemporaryPasswordList", "getClientID", "getClientSelfVariableAsInt", "getClientSelfVariableAsString", // 72
    "setClientSelfVariableAsInt", "setClientSelfVariableAsString", "flushClientSelfUpdates", "getClientVariableAsInt", // 76
    "getClientVariableAsUInt64", "getClientVariableAsString", "getClientList", "getChannelOfClient", // 80
    "getChannelVariableAsInt", "getChannelVariableAsUInt64", "getChannelVariableAsString", "getChannelIDFromChannelNames", // 84
    "setChannelVariableAsInt", "setChannelVariableAsUInt64", "setChannelVariableAsString", "flushChannelUpdates", // 88
    "flushChannelCreation", "getChannelList", "getChannelClientList", "getParentChannelOfChannel", // 92
    "getServerConnectionHandlerList", "getServerVariableAsInt", "getServerVariableAsUInt64", "getServerVariableAsString", // 96
    "requestServerVariables", "getConnectionStatus", "getConnectionVariableAsUInt64", "getConnectionVariableAsDouble", // 100
    "getConnectionVariableAsString", "cleanUpConnectionInfo", "requestClientDBIDfromUID", "requestClientNamefromUID", // 104
    "requestClientNamefromDBID", "requestClientEditDescription", "requestClientSetIsTalker", "requestIsTalker", // 108
    "requestSendClientQueryCommand", "getTransferFileName", "getTransferFilePath", "getTransferFileSize", // 112
    "getTransferFileSizeDone", "isTransferSender", "getTransferStatus", "getCurrentTransferSpeed", // 116
    "getAverageTransferSpeed", "getTransferRunTime", "sendFile", "requestFile", // 120
    "haltTransfer", "requestFileList", "requestFileInfo", "requestDeleteFile", // 124
    "requestCreateDirectory", "requestRenameFile", "requestMessageAdd", "requestMessageDel", // 128
    "requestMessageGet", "requestMessageList", "requestMessageUpdateFlag", "verifyServerPassword", // 132
    "verifyChannelPassword", "banclient", "banadd", "banclientdbid", // 136
    "bandel", "bandelall", "requestBanList", "requestComplainAdd", // 140
    "requestComplainDel", "requestComplainDelAll", "requestComplainList", "requestServerGroupList", // 144
    "requestServerGroupAdd", "requestServerGroupDel", "requestServerGroupAddClient", "requestServerGroupDelClient", // 148
    "requestServerGroupsByClientID", "requestServerGroupAddPerm", "requestServerGroupDelPerm", "requestServerGroupPermList", // 152
    "requestServerGroupClientList", "requestChannelGroupList", "requestChannelGroupAdd", "requestChannelGroupDel", // 156
    "requestChannelGroupAddPerm", "requestChannelGroupDelPerm", "requestChannelGroupPermList", "requestSetClientChannelGroup", // 160
    "requestChannelAddPerm", "requestChannelDelPerm", "requestChannelPermList", "requestClientAddPerm", // 164
    "requestClientDelPerm", "requestClientPermList", "requestChannelClientAddPerm", "requestChannelClientDelPerm", // 168
    "requestChannelClientPermList", "privilegeKeyUse", "requestPermissionList", "requestPermissionOverview", // 172
    "clientPropertyStringToFlag", "channelPropertyStringToFlag", "serverPropertyStringToFlag", "getAppPath", // 176
    "getResourcesPath", "getConfigPath", "getPluginPath", "getCurrentServerConnectionHandlerID", // 180
    "printMessage", "printMessageToCurrentTab", "urlsToBB", "sendPluginCommand", // 184
    "getDirectories", "getServerConnectInfo", "getChannelConnectInfo", "createReturnCode", // 188
    "requestInfoUpdate", "getServerVersion", "isWhispering", "isReceivingWhisper", // 192
    "getAvatar", "setPluginMenuEnabled", "showHotkeySetup", "requestHotkeyInputDialog", // 196
    "getHotkeyFromKeyword", "getClientDisplayName", "getBookmarkList", "getProfileList", // 200
    "guiConnect", "guiConnectBookmark", "createBookmark", "getPermissionIDByName", // 204
    "getClientNeededPermission", "notifyKeyEvent", "startRecording", "stopRecording", // 208
    "requestClientsMove", "requestClientsKickFromChannel", "requestClientsKickFromServer", "requestMuteClientsTemporary", // 212
    "requestUnmuteClientsTemporary", "getPermissionNameByID", "clientPropertyFlagToString", "channelPropertyFlagToString", // 216
    "serverPropertyFlagToString", "setServerVariableAsInt", "setServerVariableAsUInt64", "setServerVariableAsDouble", // 220
    "setServerVariableAsString", "flushServerUpdates", "getServerGroupIDByName", "getServerGroupNameByID", // 224
    "getChannelGroupIDByName", "getChannelGroupNameByID", // 228
};
// clang-format on

unsigned int trapped(std::size_t slot) {
    // Holds the lifetime lock in shared mode for the whole report, so the Host destructor, which
    // takes it exclusively before clearing the current Host, cannot finish while a trap still uses
    // that Host's Impl; with no Host alive the fault goes to reportFault alone.
    std::shared_lock<std::shared_mutex> lifetime(hostLifetimeMutex());
    // The slot is always in range here, because trap is only instantiated for indices below
    // kClientFunctionSlots; slot 5, for example, gives "client function slot 5 (freeMemory)
    // called".
    const std::string fault = "client function slot " + std::to_string(slot) + " (" + kSlotNames[slot] + ") called";
    // A Host records the fault among its plugin problems as well as reporting it, so a test can
    // see it through pluginProblems or a ScopedFaultCollector.
    if (Host::Impl* d = currentImpl()) d->addFault(fault);
    else reportFault(fault);
    // The plugin gets this code as the return value of the function it called.
    return kErrorUndefined;
}

// One trap per slot: a C function pointer carries no data, so the slot number lives in the function.
template <std::size_t Slot>
unsigned int trap() {
    // Each instantiation passes a different constant, so each is a distinct function with its own
    // address, which isTrap compares against.
    return trapped(Slot);
}

// Expands the index pack into an array whose entry i is trap<i>, cast to the record's pointer
// type; makeTraps(std::make_index_sequence<3>()) would hold trap<0>, trap<1>, trap<2>.
template <std::size_t... Slots>
std::array<ClientFunction, sizeof...(Slots)> makeTraps(std::index_sequence<Slots...>) {
    return {{reinterpret_cast<ClientFunction>(&trap<Slots>)...}};
}

}  // namespace

// Returns nullptr for a slot at or past kClientFunctionSlots rather than reading outside the
// table.
const char* clientFunctionName(std::size_t slot) { return slot < kClientFunctionSlots ? kSlotNames[slot] : nullptr; }

// Linear search over the table with an exact, case-sensitive comparison, so
// "getDefaultPlayBackMode" must keep its capital B; returns the first matching slot, or -1 when no
// name matches.
int clientFunctionSlot(const std::string& name) {
    for (std::size_t slot = 0; slot < kClientFunctionSlots; ++slot)
        if (name == kSlotNames[slot]) return static_cast<int>(slot);
    return -1;
}

// Fills every slot with its trap first, then puts each modelled function in the slot its name maps
// to, so any slot nobody modelled reports a fault when the plugin calls it.
ClientFunctionRecord buildFunctionRecord(const std::vector<std::pair<const char*, ClientFunction>>& modelled) {
    // Built once on the first call; the trap addresses are fixed, so this array and the one in
    // isTrap hold the same pointers.
    static const auto traps = makeTraps(std::make_index_sequence<kClientFunctionSlots>());
    ClientFunctionRecord record;
    for (std::size_t slot = 0; slot < kClientFunctionSlots; ++slot) record.entries[slot] = traps[slot];
    // If a name appears twice in modelled, the later entry overwrites the earlier one in the same
    // slot.
    for (const auto& [name, function] : modelled) {
        const int slot = clientFunctionSlot(name);
        // A modelled name missing from the slot table has nowhere to go, so the process stops
        // instead of leaving the function unreachable.
        if (slot < 0) {
            std::fprintf(stderr, "tandrel-host: no slot for the client function %s\n", name);
            std::abort();
        }
        record.entries[slot] = function;
    }
    return record;
}

// True when the slot still holds the trap that buildFunctionRecord put there, meaning no modelled
// function replaced it; a slot at or past kClientFunctionSlots gives false.
bool isTrap(const ClientFunctionRecord& record, std::size_t slot) {
    // A separate static, but makeTraps yields the same trap addresses, so the comparison against
    // buildFunctionRecord's entries holds.
    static const auto traps = makeTraps(std::make_index_sequence<kClientFunctionSlots>());
    return slot < kClientFunctionSlots && record.entries[slot] == traps[slot];
}

}  // namespace tandrel::host
