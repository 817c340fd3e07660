// The plugin's declaration of the client's interface against the client's own facts. The client
// matches the function record by position only: a function declared at the wrong slot would call
// another client function with the wrong arguments. Each row below is one fact of the real client.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "host/host.h"
#include "sdk/ts3_sdk.h"

namespace {

// One row per client function the plugin calls: the name for failure messages, the byte offset the
// plugin's TS3Functions gives that member, and the zero-based pointer slot the client expects it
// in.
struct SlotFact {
    const char* function;
    size_t offset;  // offsetof in our record
    size_t slot;    // the client's slot
};

// The name is stringized from the very member whose offset is taken, so a row's label and the
// member it measures cannot drift apart.
#define TANDREL_SLOT(name, slot) \
    { #name, offsetof(TS3Functions, name), slot }

// Rows run in ascending slot order; slots not listed here are checked only as part of the record's
// total size in the next test.
const std::vector<SlotFact> kSlots = {
    TANDREL_SLOT(getErrorMessage, 4),
    TANDREL_SLOT(freeMemory, 5),
    TANDREL_SLOT(logMessage, 6),
    TANDREL_SLOT(playWaveFile, 28),
    TANDREL_SLOT(setClientVolumeModifier, 39),
    TANDREL_SLOT(systemset3DListenerAttributes, 42),
    TANDREL_SLOT(systemset3DSettings, 44),
    TANDREL_SLOT(channelset3DAttributes, 45),
    TANDREL_SLOT(requestClientMove, 48),
    TANDREL_SLOT(requestMuteClients, 64),
    TANDREL_SLOT(requestUnmuteClients, 65),
    TANDREL_SLOT(getClientID, 73),
    TANDREL_SLOT(getClientSelfVariableAsInt, 74),
    TANDREL_SLOT(setClientSelfVariableAsInt, 76),
    TANDREL_SLOT(setClientSelfVariableAsString, 77),
    TANDREL_SLOT(flushClientSelfUpdates, 78),
    TANDREL_SLOT(getClientVariableAsInt, 79),
    TANDREL_SLOT(getClientVariableAsString, 81),
    TANDREL_SLOT(getClientList, 82),
    TANDREL_SLOT(getChannelOfClient, 83),
    TANDREL_SLOT(getChannelVariableAsString, 86),
    TANDREL_SLOT(getChannelIDFromChannelNames, 87),
    TANDREL_SLOT(getChannelClientList, 94),
    TANDREL_SLOT(getParentChannelOfChannel, 95),
    TANDREL_SLOT(getServerConnectionHandlerList, 96),
    TANDREL_SLOT(getServerVariableAsUInt64, 98),
    TANDREL_SLOT(getServerVariableAsString, 99),
    TANDREL_SLOT(getConnectionStatus, 101),
    TANDREL_SLOT(getConnectionVariableAsUInt64, 102),
    TANDREL_SLOT(getConnectionVariableAsString, 104),
    TANDREL_SLOT(getResourcesPath, 180),
    TANDREL_SLOT(getConfigPath, 181),
    TANDREL_SLOT(getCurrentServerConnectionHandlerID, 183),
    TANDREL_SLOT(printMessage, 184),
    TANDREL_SLOT(requestInfoUpdate, 192),
    TANDREL_SLOT(isWhispering, 194),
    TANDREL_SLOT(setPluginMenuEnabled, 197),
};

// Every row is checked three ways: its offset is pointer-aligned, its slot index matches the
// client's, and the simulator assigns the same slot.
TEST(SdkLayout, EveryFunctionThePluginCallsSitsAtTheClientsSlot) {
    for (const SlotFact& fact : kSlots) {
        // Without this, a member at a misaligned offset could still divide down to the right slot,
        // because integer division truncates.
        EXPECT_EQ(fact.offset % sizeof(void*), 0u) << fact.function;
        // With 8-byte pointers, playWaveFile must sit at offset 224, since 224 / 8 = 28; any
        // member inserted or removed earlier in the record shifts this quotient.
        EXPECT_EQ(fact.offset / sizeof(void*), fact.slot) << fact.function;
        // The client simulator states the same facts on its own; both must agree.
        EXPECT_EQ(tandrel::host::clientFunctionSlot(fact.function), static_cast<int>(fact.slot)) << fact.function;
    }
    // Only the counts are compared. A function the plugin starts calling has to be added both to
    // this table and to the simulator's name list.
    EXPECT_EQ(kSlots.size(), tandrel::host::Host::functionNames().size()) << "every function the plugin calls";
}

// The record must span exactly 210 pointer slots, so members past the last listed one still keep
// their places.
TEST(SdkLayout, TheRecordIsTheClientsFirst210Slots) {
    EXPECT_EQ(sizeof(TS3Functions), 210 * sizeof(void*));
    // 1680 = 210 × 8, which pins the test to 8-byte pointers; a 32-bit build fails here even if
    // the slot layout is right.
    EXPECT_EQ(sizeof(TS3Functions), 1680u);
    // The simulator's record is 1840 bytes, which is 230 slots of 8 bytes, so it is larger than
    // the plugin's 210-slot record.
    EXPECT_EQ(sizeof(tandrel::host::ClientFunctionRecord), 1840u) << "what an interface-26 client passes";
}

// Holds a constant's name, its compiled value and the value the client uses for it.
struct ConstantFact {
    const char* name;
    long long value;
    long long expected;
};

// Casting to long long lets enumerators, macros and the simulator's typed constants all be
// compared in a single type.
#define TANDREL_FACT(name, expected) \
    { #name, static_cast < long long>(name), expected }

// Each constant the plugin exchanges with the client must have the client's numeric value, since
// the client matches these by number and not by name.
TEST(SdkLayout, ConstantsAndFlagsAreTheClients) {
    // The simulator's error codes are listed next to the SDK's, so a host reply means the same
    // thing as the real client's.
    const std::vector<ConstantFact> facts = {
        TANDREL_FACT(PLUGIN_API_VERSION, 26),
        TANDREL_FACT(PLUGIN_MENU_BUFSZ, 128),
        TANDREL_FACT(TS3_PATH_BUFSZ, 512),
        TANDREL_FACT(TS3_INFODATA_BUFSZ, 256),
        TANDREL_FACT(PLUGIN_MENU_TYPE_GLOBAL, 0),
        TANDREL_FACT(PLUGIN_MENU_TYPE_CHANNEL, 1),
        TANDREL_FACT(PLUGIN_MENU_TYPE_CLIENT, 2),
        TANDREL_FACT(PLUGIN_SERVER, 0),
        TANDREL_FACT(PLUGIN_CHANNEL, 1),
        TANDREL_FACT(PLUGIN_CLIENT, 2),
        TANDREL_FACT(STATUS_DISCONNECTED, 0),
        TANDREL_FACT(STATUS_CONNECTING, 1),
        TANDREL_FACT(STATUS_CONNECTED, 2),
        TANDREL_FACT(STATUS_CONNECTION_ESTABLISHING, 3),
        TANDREL_FACT(STATUS_CONNECTION_ESTABLISHED, 4),
        TANDREL_FACT(STATUS_NOT_TALKING, 0),
        TANDREL_FACT(STATUS_TALKING, 1),
        TANDREL_FACT(STATUS_TALKING_WHILE_DISABLED, 2),
        TANDREL_FACT(LogLevel_CRITICAL, 0),
        TANDREL_FACT(LogLevel_ERROR, 1),
        TANDREL_FACT(LogLevel_WARNING, 2),
        TANDREL_FACT(LogLevel_DEBUG, 3),
        TANDREL_FACT(LogLevel_INFO, 4),
        TANDREL_FACT(LogLevel_DEVEL, 5),
        TANDREL_FACT(PLUGIN_MESSAGE_TARGET_SERVER, 0),
        TANDREL_FACT(PLUGIN_MESSAGE_TARGET_CHANNEL, 1),
        TANDREL_FACT(ENTER_VISIBILITY, 0),
        TANDREL_FACT(RETAIN_VISIBILITY, 1),
        TANDREL_FACT(LEAVE_VISIBILITY, 2),
        TANDREL_FACT(CLIENT_UNIQUE_IDENTIFIER, 0),
        TANDREL_FACT(CLIENT_NICKNAME, 1),
        TANDREL_FACT(CLIENT_FLAG_TALKING, 4),
        TANDREL_FACT(CLIENT_INPUT_MUTED, 5),
        TANDREL_FACT(CLIENT_OUTPUT_MUTED, 6),
        TANDREL_FACT(CLIENT_IS_MUTED, 16),
        TANDREL_FACT(CLIENT_TYPE, 40),
        TANDREL_FACT(CLIENT_IS_PRIORITY_SPEAKER, 51),
        TANDREL_FACT(CHANNEL_NAME, 0),
        TANDREL_FACT(VIRTUALSERVER_UNIQUE_IDENTIFIER, 0),
        TANDREL_FACT(VIRTUALSERVER_NAME, 1),
        TANDREL_FACT(VIRTUALSERVER_DEFAULT_CHANNEL_GROUP, 26),
        TANDREL_FACT(CONNECTION_SERVER_IP, 6),
        TANDREL_FACT(CONNECTION_SERVER_PORT, 7),
        TANDREL_FACT(ERROR_ok, 0),
        TANDREL_FACT(ERROR_undefined, 1),
        TANDREL_FACT(ERROR_ok_no_update, 3),
        TANDREL_FACT(ERROR_client_invalid_id, 512),
        TANDREL_FACT(ERROR_channel_invalid_id, 768),
        TANDREL_FACT(ERROR_channel_already_in, 770),
        TANDREL_FACT(ERROR_channel_maxclients_reached, 777),
        TANDREL_FACT(ERROR_channel_invalid_password, 781),
        TANDREL_FACT(ERROR_parameter_invalid, 1538),
        TANDREL_FACT(ERROR_connection_lost, 1793),
        TANDREL_FACT(ERROR_not_connected, 1794),
        TANDREL_FACT(ERROR_invalid_server_connection_handler_id, 1799),
        TANDREL_FACT(ERROR_permissions_client_insufficient, 2568),
        // The simulator answers with the same codes.
        TANDREL_FACT(tandrel::host::kErrorOkNoUpdate, 3),
        TANDREL_FACT(tandrel::host::kErrorClientInvalidId, 512),
        TANDREL_FACT(tandrel::host::kErrorChannelInvalidId, 768),
        TANDREL_FACT(tandrel::host::kErrorChannelAlreadyIn, 770),
        TANDREL_FACT(tandrel::host::kErrorChannelMaxClients, 777),
        TANDREL_FACT(tandrel::host::kErrorChannelInvalidPassword, 781),
        TANDREL_FACT(tandrel::host::kErrorParameterInvalid, 1538),
        TANDREL_FACT(tandrel::host::kErrorConnectionLost, 1793),
        TANDREL_FACT(tandrel::host::kErrorNotConnected, 1794),
        TANDREL_FACT(tandrel::host::kErrorConnectionInvalidId, 1799),
    };
    for (const ConstantFact& fact : facts) EXPECT_EQ(fact.value, fact.expected) << fact.name;
    // The size is 264: two 4-byte fields followed by two PLUGIN_MENU_BUFSZ (128-byte) buffers,
    // with no padding.
    EXPECT_EQ(sizeof(PluginMenuItem), 4 + 4 + 128 + 128u);
    // The text buffer must start right after the two 4-byte fields, at offset 8.
    EXPECT_EQ(offsetof(PluginMenuItem, text), 8u);
    // The client reads this vector type as exactly 12 bytes.
    EXPECT_EQ(sizeof(TS3_VECTOR), 12u);
    // Client IDs are 2 bytes wide and uint64 values are 8 bytes, matching the client's integer
    // widths.
    EXPECT_EQ(sizeof(anyID), 2u);
    EXPECT_EQ(sizeof(uint64), 8u);
}

}  // namespace
