// The client functions handed to the plugin. They are plain C function pointers, so each one finds
// the current Host first; the lifetime lock keeps that Host alive for the duration of the call.
// Every function may be called from any thread.
#include "host/host_impl.h"

#include <cstring>
#include <tuple>

namespace tandrel::host {

namespace {

// Plugin-facing strings are handed out in the client's allocation, released with freeMemory.
char* handOutString(Host::Impl& d, const std::string& text, const char* origin) {
    // The origin tag goes to the memory tracker with the allocation. The plugin must give the
    // pointer back through freeMemory.
    return d.memory.allocateString(text, origin);
}

// Copies ids into the client's allocation with one extra slot set to 0, which ends the list for
// the plugin. For example, ids {3, 7} give [3, 7, 0], and an empty vector gives [0]. Returns null
// if the allocation fails.
template <typename Id>
Id* handOutList(Host::Impl& d, const std::vector<Id>& ids, const char* origin) {
    auto* list = static_cast<Id*>(d.memory.allocate((ids.size() + 1) * sizeof(Id), origin));
    if (!list) return nullptr;
    for (size_t i = 0; i < ids.size(); ++i) list[i] = ids[i];
    list[ids.size()] = 0;
    return list;
}

// The returned pointer points into the connection's client map. It stays usable only while the
// model's lock is held and that map is unchanged.
ClientInfo* findClient(ConnectionRec& connection, anyID client) {
    auto it = connection.clients.find(client);
    return it == connection.clients.end() ? nullptr : &it->second;
}

// Same rule as findClient, for the channel map; null means the channel id is unknown.
ChannelInfo* findChannel(ConnectionRec& connection, uint64 channel) {
    auto it = connection.channels.find(channel);
    return it == connection.channels.end() ? nullptr : &it->second;
}

// Flag value of a client, as getClientVariableAsInt / getClientSelfVariableAsInt read it.
bool clientIntFlag(const ClientInfo& client, size_t flag, int& value) {
    // Booleans map to 0 or 1, and talking is 1 only for STATUS_TALKING. Any other flag returns
    // false, which both callers turn into kErrorParameterInvalid without touching result.
    switch (flag) {
        case CLIENT_FLAG_TALKING:
            value = client.talkStatus == STATUS_TALKING ? 1 : 0;
            return true;
        case CLIENT_INPUT_MUTED:
            value = client.inputMuted ? 1 : 0;
            return true;
        case CLIENT_OUTPUT_MUTED:
            value = client.outputMuted ? 1 : 0;
            return true;
        case CLIENT_IS_MUTED:
            value = client.mutedByMe ? 1 : 0;
            return true;
        case CLIENT_TYPE:
            value = client.type;
            return true;
        case CLIENT_IS_PRIORITY_SPEAKER:
            value = client.prioritySpeaker ? 1 : 0;
            return true;
        default:
            return false;
    }
}

// Invalid UTF-8 only adds a fault; the calling function still accepts and records the text. text
// must be non-null, so callers check it first.
void checkUtf8(Host::Impl& d, const char* what, const char* text) {
    if (!isValidUtf8(text, std::strlen(text))) d.addFault(std::string(what) + " is not valid UTF-8: \"" + text + "\"");
}

// The rule of every function that works on a server's model, in the client's order: the
// connection must be known and established, then the client (or channel) asked about known. Call
// with the model's lock held; on success `connection` and `client` point into the model.
unsigned int establishedClient(Host::Impl& d, uint64 connectionId, anyID clientId, ConnectionRec*& connection,
                               ClientInfo*& client) {
    // client is nulled before any check, so callers can test it after a failure;
    // channelset3DAttributes and setClientVolumeModifier update the client only when it is
    // non-null.
    client = nullptr;
    if (unsigned int code = d.established(connectionId, &connection)) return code;
    client = findClient(*connection, clientId);
    return client ? kErrorOk : kErrorClientInvalidId;
}

// Like establishedClient, but the client looked up is the connection's own client, ownClientId.
unsigned int establishedOwnClient(Host::Impl& d, uint64 connectionId, ConnectionRec*& connection, ClientInfo*& self) {
    self = nullptr;
    if (unsigned int code = d.established(connectionId, &connection)) return code;
    self = findClient(*connection, connection->info.ownClientId);
    return self ? kErrorOk : kErrorClientInvalidId;
}

// A query of the model: its arguments (the out-parameters) must be given; then, under the model's
// lock, the rule above; `read` runs only when all hold and gives the call's result. What it
// hands out in the client's allocation is allocated after the lock is released.
template <typename Read>
unsigned int readConnection(Host::Impl& d, uint64 connectionId, bool argumentsGiven, Read&& read) {
    // argumentsGiven is usually the out-pointer converted to bool, so a null result fails before
    // the lock is taken and before anything is recorded.
    if (!argumentsGiven) return kErrorParameterInvalid;
    std::lock_guard<std::mutex> lock(d.mutex);
    ConnectionRec* connection = nullptr;
    if (unsigned int code = d.established(connectionId, &connection)) return code;
    // read runs with d.mutex held. It must only copy values out and must not allocate from the
    // client's memory or call anything that takes the same mutex.
    return read(*connection);
}

// Adds the rule that the client asked about is known; read gets both records under the lock.
template <typename Read>
unsigned int readClient(Host::Impl& d, uint64 connectionId, anyID clientId, bool argumentsGiven, Read&& read) {
    if (!argumentsGiven) return kErrorParameterInvalid;
    std::lock_guard<std::mutex> lock(d.mutex);
    ConnectionRec* connection = nullptr;
    ClientInfo* client = nullptr;
    if (unsigned int code = establishedClient(d, connectionId, clientId, connection, client)) return code;
    return read(*connection, *client);
}

// Adds the rule that the own client is present in the model, so an own id with no client record
// gives kErrorClientInvalidId.
template <typename Read>
unsigned int readOwnClient(Host::Impl& d, uint64 connectionId, bool argumentsGiven, Read&& read) {
    if (!argumentsGiven) return kErrorParameterInvalid;
    std::lock_guard<std::mutex> lock(d.mutex);
    ConnectionRec* connection = nullptr;
    ClientInfo* self = nullptr;
    if (unsigned int code = establishedOwnClient(d, connectionId, connection, self)) return code;
    return read(*connection, *self);
}

template <typename Read>
unsigned int readChannel(Host::Impl& d, uint64 connectionId, uint64 channelId, bool argumentsGiven, Read&& read) {
    // The channel check happens after the connection check, so an unknown connection reports
    // kErrorConnectionInvalidId even when the channel is unknown as well.
    return readConnection(d, connectionId, argumentsGiven, [&](ConnectionRec& connection) -> unsigned int {
        ChannelInfo* channel = findChannel(connection, channelId);
        return channel ? read(connection, *channel) : kErrorChannelInvalidId;
    });
}

}  // namespace

// The body of every client function starts here: find the Host, record the call, and apply an
// injected failure before anything else.
#define TANDREL_ENTER(function, noHostResult)                          \
    std::shared_lock<std::shared_mutex> lifetime(hostLifetimeMutex()); \
    Host::Impl* d = currentImpl();                                     \
    if (!d) return noHostResult;                                       \
    const unsigned int injected = d->beginCall(function);

// Used by functions that return an error code. With no Host the call gives kErrorUndefined, and an
// injected failure code is returned as the call's result before any argument is checked.
#define TANDREL_ENTER_CODE(function)         \
    TANDREL_ENTER(function, kErrorUndefined) \
    if (injected) return injected;

namespace {

// A code with no text is reported as kErrorParameterInvalid rather than as an empty string.
unsigned int getErrorMessage(unsigned int errorCode, char** error) {
    TANDREL_ENTER_CODE("getErrorMessage")
    if (!error) return kErrorParameterInvalid;
    const char* text = errorText(errorCode);
    if (!text) return kErrorParameterInvalid;
    *error = handOutString(*d, text, "getErrorMessage");
    return kErrorOk;
}

// The result is whatever the memory tracker reports for this pointer.
unsigned int freeMemory(void* pointer) {
    TANDREL_ENTER_CODE("freeMemory")
    return d->memory.release(pointer);
}

// Every line is appended to the log first and then passed to the sink, if one is set; a null
// channel is stored as an empty string.
unsigned int logMessage(const char* logMessage, enum LogLevel severity, const char* channel, uint64 logID) {
    TANDREL_ENTER_CODE("logMessage")
    if (!logMessage) return kErrorParameterInvalid;
    checkUtf8(*d, "log line", logMessage);
    LogLine line;
    line.time = std::chrono::system_clock::now();
    line.text = logMessage;
    line.level = severity;
    line.channel = channel ? channel : "";
    line.connection = logID;
    // The sink is copied under the lock and called after it is released, so a sink that calls back
    // into the Host does not block on d->mutex.
    std::function<void(const LogLine&)> sink;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->append(d->logLines, line);
        sink = d->logSink;
    }
    if (sink) sink(line);
    return kErrorOk;
}

// The path is only recorded, not played. The connection must be known through
// findConnectionLocked, but it need not be established.
unsigned int playWaveFile(uint64 serverConnectionHandlerID, const char* path) {
    TANDREL_ENTER_CODE("playWaveFile")
    if (!path) return kErrorParameterInvalid;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->findConnectionLocked(serverConnectionHandlerID)) return kErrorConnectionInvalidId;
    d->append(d->waveFiles, WaveFile{serverConnectionHandlerID, path});
    return kErrorOk;
}

// For void functions the no-Host result is empty. The main-thread check runs before the
// injected-failure check, so a call from the wrong thread is reported as a fault even when the
// call is then failed.
void printMessage(uint64 serverConnectionHandlerID, const char* message, enum PluginMessageTarget messageTarget) {
    TANDREL_ENTER("printMessage", )
    if (!d->onMainThread()) d->addFault("printMessage called off the client's main thread");
    if (injected || !message) return;
    checkUtf8(*d, "chat line", message);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->append(d->chatLines, ChatLine{serverConnectionHandlerID, message, messageTarget});
}

// Copies at most maxLen - 1 bytes and always terminates the buffer. For example, "/cfg/" with
// maxLen 4 gives "/cf". A null buffer or a maxLen of 0 writes nothing.
void copyPath(const std::string& folder, char* path, size_t maxLen) {
    if (!path || maxLen == 0) return;
    const size_t length = std::min(folder.size(), maxLen - 1);
    std::memcpy(path, folder.data(), length);
    path[length] = '\0';
}

// The path is copied under the lock and written to the plugin's buffer after the lock is released.
void getConfigPath(char* path, size_t maxLen) {
    TANDREL_ENTER("getConfigPath", )
    if (injected) return;
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        folder = d->configPath;
    }
    copyPath(folder, path, maxLen);
}

void getResourcesPath(char* path, size_t maxLen) {
    TANDREL_ENTER("getResourcesPath", )
    if (injected) return;
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        folder = d->resourcesPath;
    }
    copyPath(folder, path, maxLen);
}

// Returns 0 both when no Host exists and on an injected failure.
uint64 getCurrentServerConnectionHandlerID() {
    TANDREL_ENTER("getCurrentServerConnectionHandlerID", 0)
    if (injected) return 0;
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->currentConnection;
}

// Ids are collected under the lock in the map's iteration order; the zero-ended list is allocated
// after the lock is released.
unsigned int getServerConnectionHandlerList(uint64** result) {
    TANDREL_ENTER_CODE("getServerConnectionHandlerList")
    if (!result) return kErrorParameterInvalid;
    std::vector<uint64> ids;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        for (const auto& entry : d->connections) ids.push_back(entry.first);
    }
    *result = handOutList(*d, ids, "getServerConnectionHandlerList");
    return kErrorOk;
}

// The connection only has to be known, so any status can be read, including that of a tab that is
// not connected.
unsigned int getConnectionStatus(uint64 serverConnectionHandlerID, int* result) {
    TANDREL_ENTER_CODE("getConnectionStatus")
    if (!result) return kErrorParameterInvalid;
    std::lock_guard<std::mutex> lock(d->mutex);
    ConnectionRec* connection = d->findConnectionLocked(serverConnectionHandlerID);
    if (!connection) return kErrorConnectionInvalidId;
    *result = connection->info.status;
    return kErrorOk;
}

// Goes through readOwnClient, so the call fails with kErrorClientInvalidId when the own client has
// no record, even though only ownClientId is read.
unsigned int getClientID(uint64 serverConnectionHandlerID, anyID* result) {
    TANDREL_ENTER_CODE("getClientID")
    return readOwnClient(*d, serverConnectionHandlerID, result, [&](ConnectionRec& connection, ClientInfo&) {
        *result = connection.info.ownClientId;
        return kErrorOk;
    });
}

unsigned int getClientVariableAsInt(uint64 serverConnectionHandlerID, anyID clientID, size_t flag, int* result) {
    TANDREL_ENTER_CODE("getClientVariableAsInt")
    return readClient(*d, serverConnectionHandlerID, clientID, result, [&](ConnectionRec&, ClientInfo& client) {
        int value = 0;
        if (!clientIntFlag(client, flag, value)) return kErrorParameterInvalid;
        *result = value;
        return kErrorOk;
    });
}

unsigned int getClientSelfVariableAsInt(uint64 serverConnectionHandlerID, size_t flag, int* result) {
    TANDREL_ENTER_CODE("getClientSelfVariableAsInt")
    return readOwnClient(*d, serverConnectionHandlerID, result, [&](ConnectionRec&, ClientInfo& self) {
        int value = 0;
        if (!clientIntFlag(self, flag, value)) return kErrorParameterInvalid;
        *result = value;
        return kErrorOk;
    });
}

// The string is copied out under the lock and allocated for the plugin only after readClient has
// released it. Any other flag gives kErrorParameterInvalid.
unsigned int getClientVariableAsString(uint64 serverConnectionHandlerID, anyID clientID, size_t flag, char** result) {
    TANDREL_ENTER_CODE("getClientVariableAsString")
    std::string value;
    const unsigned int code =
        readClient(*d, serverConnectionHandlerID, clientID, result, [&](ConnectionRec&, ClientInfo& client) {
            if (flag == CLIENT_NICKNAME) value = client.nickname;
            else if (flag == CLIENT_UNIQUE_IDENTIFIER) value = client.uniqueId;
            else return kErrorParameterInvalid;
            return kErrorOk;
        });
    if (code != kErrorOk) return code;
    *result = handOutString(*d, value, "getClientVariableAsString");
    return kErrorOk;
}

// The checks run in this order: a null value, then the connection being established, then the flag
// being CLIENT_NICKNAME, then the own client being present. Every call is recorded in
// selfVariableSets, but only failures are reported to notifyAction here; successes are reported by
// flushClientSelfUpdates.
unsigned int setClientSelfVariableAsString(uint64 serverConnectionHandlerID, size_t flag, const char* value) {
    TANDREL_ENTER_CODE("setClientSelfVariableAsString")
    SelfVariableSet record{serverConnectionHandlerID, flag, value ? value : "", kErrorOk};
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        ConnectionRec* connection = nullptr;
        record.result = value ? d->established(serverConnectionHandlerID, &connection) : kErrorParameterInvalid;
        if (record.result == kErrorOk && flag != CLIENT_NICKNAME) record.result = kErrorParameterInvalid;
        ClientInfo* self = record.result == kErrorOk ? findClient(*connection, connection->info.ownClientId) : nullptr;
        if (record.result == kErrorOk && !self) record.result = kErrorClientInvalidId;
        if (record.result == kErrorOk) {
            // Staged like the client does: the server sees it with the next flushClientSelfUpdates.
            // The value the client has already is no change to send.
            connection->info.hasPendingNickname = self->nickname != value;
            // Setting the nickname back to its current value clears any earlier staged name. For
            // example, with nickname "a", setting "b" and then "a" leaves nothing pending, so the
            // next flush gives kErrorOkNoUpdate unless int flags are pending.
            connection->info.pendingNickname = connection->info.hasPendingNickname ? value : "";
        }
        d->append(d->selfVariableSets, record);
    }
    if (record.result != kErrorOk) d->notifyAction(record);
    return record.result;
}

// Lists the only flags setClientSelfVariableAsInt accepts.
bool selfIntFlag(size_t flag) {
    return flag == CLIENT_IS_PRIORITY_SPEAKER || flag == CLIENT_INPUT_MUTED || flag == CLIENT_OUTPUT_MUTED;
}

// Returns the field behind a self int flag; any other flag falls to outputMuted. Callers must
// filter with selfIntFlag first, which setClientSelfVariableAsInt does before staging.
bool& selfIntField(ClientInfo& self, size_t flag) {
    switch (flag) {
        case CLIENT_IS_PRIORITY_SPEAKER:
            return self.prioritySpeaker;
        case CLIENT_INPUT_MUTED:
            return self.inputMuted;
        default:
            return self.outputMuted;
    }
}

// returnCode is ignored. The staged changes are applied to the model under the lock, each change
// is then reported through notifyAction, and the plugin events are posted to the main thread.
unsigned int flushClientSelfUpdates(uint64 serverConnectionHandlerID, const char* /*returnCode*/) {
    TANDREL_ENTER_CODE("flushClientSelfUpdates")
    struct Change {
        int flag;
        std::string oldValue;
        std::string newValue;
    };
    std::vector<Change> changes;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        ConnectionRec* connection = nullptr;
        if (unsigned int code = d->established(serverConnectionHandlerID, &connection)) return code;
        // kErrorOkNoUpdate is a success code, and Strict does not poison on it. Nothing staged
        // means nothing is applied or posted.
        if (!connection->info.hasPendingNickname && connection->pendingSelfInts.empty()) return kErrorOkNoUpdate;
        ClientInfo* self = findClient(*connection, connection->info.ownClientId);
        // A missing own client fails before anything is applied, so the staged changes are kept
        // for a later flush.
        if (!self) return kErrorClientInvalidId;
        if (connection->info.hasPendingNickname) {
            changes.push_back({CLIENT_NICKNAME, self->nickname, connection->info.pendingNickname});
            self->nickname = connection->info.pendingNickname;
            connection->info.hasPendingNickname = false;
            connection->info.pendingNickname.clear();
        }
        for (const auto& [flag, value] : connection->pendingSelfInts) {
            bool& field = selfIntField(*self, flag);
            // Old and new int values are carried as "1" or "0" strings, the form the self-variable
            // update event takes.
            changes.push_back({static_cast<int>(flag), field ? "1" : "0", value ? "1" : "0"});
            field = value != 0;
        }
        connection->pendingSelfInts.clear();
    }
    for (const Change& change : changes)
        d->notifyAction(
            SelfVariableSet{serverConnectionHandlerID, static_cast<size_t>(change.flag), change.newValue, kErrorOk});
    // The server's confirmation arrives later, on the main thread.
    d->post([d, serverConnectionHandlerID, changes] {
        for (const Change& change : changes) {
            if (!d->running()) return;
            d->recordPluginCall("ts3plugin_onClientSelfVariableUpdateEvent");
            d->plugin.onClientSelfVariableUpdateEvent(serverConnectionHandlerID, change.flag, change.oldValue.c_str(),
                                                      change.newValue.c_str());
        }
    });
    return kErrorOk;
}

// The value is recorded as its decimal text, and any nonzero value counts as 1. The checks run in
// this order: established connection, own client present, then the flag.
unsigned int setClientSelfVariableAsInt(uint64 serverConnectionHandlerID, size_t flag, int value) {
    TANDREL_ENTER_CODE("setClientSelfVariableAsInt")
    SelfVariableSet record{serverConnectionHandlerID, flag, std::to_string(value), kErrorOk};
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        ConnectionRec* connection = nullptr;
        ClientInfo* self = nullptr;
        record.result = establishedOwnClient(*d, serverConnectionHandlerID, connection, self);
        if (record.result == kErrorOk && !selfIntFlag(flag)) record.result = kErrorParameterInvalid;
        // Staged: the own client and the server see it with the next flushClientSelfUpdates. The
        // value the client has already is no change to send.
        if (record.result == kErrorOk) {
            const bool current = selfIntField(*self, flag);
            // Staging a value equal to the current field drops any pending change for that flag.
            // For example, inputMuted false with value 5 stages 1, and a later value of 0 unstages
            // it.
            if (current == (value != 0)) connection->pendingSelfInts.erase(flag);
            else connection->pendingSelfInts[flag] = value != 0 ? 1 : 0;
        }
        d->append(d->selfVariableSets, record);
    }
    if (record.result != kErrorOk) d->notifyAction(record);
    return record.result;
}

unsigned int getClientList(uint64 serverConnectionHandlerID, anyID** result) {
    TANDREL_ENTER_CODE("getClientList")
    std::vector<anyID> ids;
    // A null result fails before the lock is taken; the ids are copied under the lock and the list
    // is allocated after it.
    const unsigned int code = readConnection(*d, serverConnectionHandlerID, result, [&](ConnectionRec& connection) {
        for (const auto& entry : connection.clients) ids.push_back(entry.first);
        return kErrorOk;
    });
    if (code != kErrorOk) return code;
    *result = handOutList(*d, ids, "getClientList");
    return kErrorOk;
}

unsigned int isWhispering(uint64 serverConnectionHandlerID, anyID clientID, int* result) {
    TANDREL_ENTER_CODE("isWhispering")
    return readClient(*d, serverConnectionHandlerID, clientID, result, [&](ConnectionRec&, ClientInfo& client) {
        *result = client.whispering ? 1 : 0;
        return kErrorOk;
    });
}

unsigned int getChannelOfClient(uint64 serverConnectionHandlerID, anyID clientID, uint64* result) {
    TANDREL_ENTER_CODE("getChannelOfClient")
    return readClient(*d, serverConnectionHandlerID, clientID, result, [&](ConnectionRec&, ClientInfo& client) {
        *result = client.channel;
        return kErrorOk;
    });
}

// The channel must exist. A channel with no clients gives a list holding only the 0 terminator.
unsigned int getChannelClientList(uint64 serverConnectionHandlerID, uint64 channelID, anyID** result) {
    TANDREL_ENTER_CODE("getChannelClientList")
    std::vector<anyID> ids;
    const unsigned int code =
        readChannel(*d, serverConnectionHandlerID, channelID, result, [&](ConnectionRec& connection, ChannelInfo&) {
            for (const auto& entry : connection.clients)
                if (entry.second.channel == channelID) ids.push_back(entry.first);
            return kErrorOk;
        });
    if (code != kErrorOk) return code;
    *result = handOutList(*d, ids, "getChannelClientList");
    return kErrorOk;
}

unsigned int getChannelVariableAsString(uint64 serverConnectionHandlerID, uint64 channelID, size_t flag,
                                        char** result) {
    TANDREL_ENTER_CODE("getChannelVariableAsString")
    std::string value;
    const unsigned int code =
        readChannel(*d, serverConnectionHandlerID, channelID, result, [&](ConnectionRec&, ChannelInfo& channel) {
            if (flag != CHANNEL_NAME) return kErrorParameterInvalid;
            value = channel.name;
            return kErrorOk;
        });
    if (code != kErrorOk) return code;
    *result = handOutString(*d, value, "getChannelVariableAsString");
    return kErrorOk;
}

unsigned int getParentChannelOfChannel(uint64 serverConnectionHandlerID, uint64 channelID, uint64* result) {
    TANDREL_ENTER_CODE("getParentChannelOfChannel")
    return readChannel(*d, serverConnectionHandlerID, channelID, result, [&](ConnectionRec&, ChannelInfo& channel) {
        *result = channel.parent;
        return kErrorOk;
    });
}

// Both the name array and result are required, and Strict poisons result on any failure.
unsigned int getChannelIDFromChannelNames(uint64 serverConnectionHandlerID, char** channelNameArray, uint64* result) {
    TANDREL_ENTER_CODE("getChannelIDFromChannelNames")
    const bool given = channelNameArray && result;
    return readConnection(*d, serverConnectionHandlerID, given, [&](ConnectionRec& connection) {
        // Names from the top down; the list ends with an empty name. No name at all names no channel.
        uint64 current = 0;
        // Walks the names from the top: level i looks for a channel whose parent is the one found
        // at level i - 1, with 0 for the top. For example, {"Lobby", "AFK", ""} finds Lobby with
        // parent 0 and then AFK under Lobby. The walk also ends at a null entry, and when several
        // siblings share a name, the first one in map order is taken.
        for (size_t i = 0; channelNameArray[i] && channelNameArray[i][0] != '\0'; ++i) {
            uint64 found = 0;
            for (const auto& entry : connection.channels) {
                if (entry.second.parent == current && entry.second.name == channelNameArray[i]) {
                    found = entry.first;
                    break;
                }
            }
            if (!found) return kErrorChannelInvalidId;
            current = found;
        }
        if (current == 0) return kErrorChannelInvalidId;
        *result = current;
        return kErrorOk;
    });
}

// Records the server's answer to a request in place (the record list may have been trimmed since).
template <typename Record>
void recordServerAnswer(std::vector<Record>& records, size_t sequence, unsigned int answer) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->sequence == sequence) {
            it->serverResult = answer;
            return;
        }
    }
}

// The server's refusal of a request, as the client reports it: an event on the main thread.
void deliverServerError(Host::Impl* d, uint64 connection, unsigned int code, const std::string& returnCode) {
    if (!d->running()) return;
    const char* text = errorText(code);
    d->recordPluginCall("ts3plugin_onServerErrorEvent");
    d->plugin.onServerErrorEvent(connection, text ? text : "error", code, returnCode.c_str(), "");
}

// Like the real client, the call itself checks only the connection. A sequence number is assigned
// and the request recorded even on failure, and a failure is reported and returned at once.
unsigned int requestClientMove(uint64 serverConnectionHandlerID, anyID clientID, uint64 newChannelID,
                               const char* password, const char* returnCode) {
    TANDREL_ENTER_CODE("requestClientMove")
    MoveRequest request;
    request.connection = serverConnectionHandlerID;
    request.client = clientID;
    request.channel = newChannelID;
    request.password = password ? password : "";
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        ConnectionRec* connection = nullptr;
        request.result = d->established(serverConnectionHandlerID, &connection);
        request.sequence = ++d->requestSequence;
        d->append(d->moveRequests, request);
    }
    if (request.result != kErrorOk) {
        d->notifyAction(request);
        return request.result;
    }
    // The client only sends the request; the server checks it and answers later.
    const std::string code = returnCode ? returnCode : "";
    // The posted task re-checks everything under the lock, since the model may have changed before
    // the main thread runs it. The task is mutable so it can set serverResult on its own copy of
    // the request.
    d->post([d, request, code]() mutable {
        uint64 oldChannel = 0;
        bool ownClient = false;
        anyID mover = 0;
        std::string moverName;
        std::string moverUniqueId;
        unsigned int answer = kErrorOk;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            ConnectionRec* connection = nullptr;
            ClientInfo* client = nullptr;
            ChannelInfo* channel = nullptr;
            answer = establishedClient(*d, request.connection, request.client, connection, client);
            if (answer == kErrorOk && !(channel = findChannel(*connection, request.channel)))
                answer = kErrorChannelInvalidId;
            if (answer == kErrorOk && client->channel == request.channel) answer = kErrorChannelAlreadyIn;
            // An empty channel password means the channel has none, and any password passes.
            if (answer == kErrorOk && !channel->password.empty() && channel->password != request.password)
                answer = kErrorChannelInvalidPassword;
            // A negative maxClients means no limit. Otherwise the clients already inside are
            // counted; for example, with maxClients 2 and 2 inside, the answer is
            // kErrorChannelMaxClients.
            if (answer == kErrorOk && channel->maxClients >= 0) {
                int inside = 0;
                for (const auto& entry : connection->clients) inside += entry.second.channel == request.channel ? 1 : 0;
                if (inside >= channel->maxClients) answer = kErrorChannelMaxClients;
            }
            if (answer == kErrorOk) {
                oldChannel = client->channel;
                client->channel = request.channel;
                mover = connection->info.ownClientId;
                ownClient = request.client == mover;
                // The mover is always the own client; if its record is missing, its name and
                // unique id stay empty strings.
                if (ClientInfo* self = findClient(*connection, mover)) {
                    moverName = self->nickname;
                    moverUniqueId = self->uniqueId;
                }
            }
            recordServerAnswer(d->moveRequests, request.sequence, answer);
        }
        request.serverResult = answer;
        // The observer learns the server's answer before the plugin gets its error or move event.
        d->notifyAction(request);
        if (answer != kErrorOk) {
            deliverServerError(d, request.connection, answer, code);
            return;
        }
        if (!d->running()) return;
        // A plain move for the own client, a move by the own client for anybody else.
        if (ownClient) {
            d->recordPluginCall("ts3plugin_onClientMoveEvent");
            d->plugin.onClientMoveEvent(request.connection, request.client, oldChannel, request.channel,
                                        RETAIN_VISIBILITY, "");
        } else {
            d->recordPluginCall("ts3plugin_onClientMoveMovedEvent");
            d->plugin.onClientMoveMovedEvent(request.connection, request.client, oldChannel, request.channel,
                                             RETAIN_VISIBILITY, mover, moverName.c_str(), moverUniqueId.c_str(), "");
        }
    });
    return kErrorOk;
}

// The check for a null array comes before anything is recorded, so that failure leaves no
// MuteRequest. The request is recorded and posted like requestClientMove.
unsigned int requestMute(Host::Impl* d, bool mute, uint64 serverConnectionHandlerID, const anyID* clientIDArray,
                         const char* returnCode) {
    if (!clientIDArray) return kErrorParameterInvalid;
    MuteRequest request;
    request.connection = serverConnectionHandlerID;
    request.mute = mute;
    // The list ends at the first 0 id or after 65536 ids, whichever comes first. An empty list is
    // accepted and mutes nobody.
    for (size_t i = 0; clientIDArray[i] != 0 && i < 0x10000; ++i) request.clients.push_back(clientIDArray[i]);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        ConnectionRec* connection = nullptr;
        request.result = d->established(serverConnectionHandlerID, &connection);
        request.sequence = ++d->requestSequence;
        d->append(d->muteRequests, request);
    }
    if (request.result != kErrorOk) {
        d->notifyAction(request);
        return request.result;
    }
    const std::string code = returnCode ? returnCode : "";
    d->post([d, request, code]() mutable {
        unsigned int answer = kErrorOk;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            ConnectionRec* connection = nullptr;
            answer = d->established(request.connection, &connection);
            // All or nothing: an unknown id refuses the whole request.
            if (answer == kErrorOk)
                for (anyID id : request.clients)
                    if (!findClient(*connection, id)) answer = kErrorClientInvalidId;
            // A second pass applies the change only after every id has been found, so the lookup
            // in it cannot fail.
            if (answer == kErrorOk)
                for (anyID id : request.clients) findClient(*connection, id)->mutedByMe = request.mute;
            recordServerAnswer(d->muteRequests, request.sequence, answer);
        }
        request.serverResult = answer;
        d->notifyAction(request);
        if (answer != kErrorOk) deliverServerError(d, request.connection, answer, code);
    });
    return kErrorOk;
}

// Shares requestMute with requestUnmuteClients; only the mute flag differs.
unsigned int requestMuteClients(uint64 serverConnectionHandlerID, const anyID* clientIDArray, const char* returnCode) {
    TANDREL_ENTER_CODE("requestMuteClients")
    return requestMute(d, true, serverConnectionHandlerID, clientIDArray, returnCode);
}

unsigned int requestUnmuteClients(uint64 serverConnectionHandlerID, const anyID* clientIDArray,
                                  const char* returnCode) {
    TANDREL_ENTER_CODE("requestUnmuteClients")
    return requestMute(d, false, serverConnectionHandlerID, clientIDArray, returnCode);
}

unsigned int getServerVariableAsString(uint64 serverConnectionHandlerID, size_t flag, char** result) {
    TANDREL_ENTER_CODE("getServerVariableAsString")
    std::string value;
    // Only the server's unique identifier and name are readable; any other flag gives
    // kErrorParameterInvalid.
    const unsigned int code = readConnection(*d, serverConnectionHandlerID, result, [&](ConnectionRec& connection) {
        if (flag == VIRTUALSERVER_UNIQUE_IDENTIFIER) value = connection.info.serverUniqueId;
        else if (flag == VIRTUALSERVER_NAME) value = connection.info.serverName;
        else return kErrorParameterInvalid;
        return kErrorOk;
    });
    if (code != kErrorOk) return code;
    *result = handOutString(*d, value, "getServerVariableAsString");
    return kErrorOk;
}

unsigned int getServerVariableAsUInt64(uint64 serverConnectionHandlerID, size_t flag, uint64* result) {
    TANDREL_ENTER_CODE("getServerVariableAsUInt64")
    return readConnection(*d, serverConnectionHandlerID, result, [&](ConnectionRec& connection) {
        if (flag != VIRTUALSERVER_DEFAULT_CHANNEL_GROUP) return kErrorParameterInvalid;
        *result = connection.info.defaultChannelGroup;
        return kErrorOk;
    });
}

// The server address belongs to the connection, yet clientID must still name a known client.
unsigned int getConnectionVariableAsString(uint64 serverConnectionHandlerID, anyID clientID, size_t flag,
                                           char** result) {
    TANDREL_ENTER_CODE("getConnectionVariableAsString")
    std::string value;
    const unsigned int code =
        readClient(*d, serverConnectionHandlerID, clientID, result, [&](ConnectionRec& connection, ClientInfo&) {
            if (flag != CONNECTION_SERVER_IP) return kErrorParameterInvalid;
            value = connection.info.serverAddress;
            return kErrorOk;
        });
    if (code != kErrorOk) return code;
    *result = handOutString(*d, value, "getConnectionVariableAsString");
    return kErrorOk;
}

unsigned int getConnectionVariableAsUInt64(uint64 serverConnectionHandlerID, anyID clientID, size_t flag,
                                           uint64* result) {
    TANDREL_ENTER_CODE("getConnectionVariableAsUInt64")
    return readClient(*d, serverConnectionHandlerID, clientID, result, [&](ConnectionRec& connection, ClientInfo&) {
        if (flag != CONNECTION_SERVER_PORT) return kErrorParameterInvalid;
        *result = connection.info.serverPort;
        return kErrorOk;
    });
}

// The sound system of a connection exists as long as its tab does, connected or not.
unsigned int systemset3DListenerAttributes(uint64 serverConnectionHandlerID, const TS3_VECTOR* position,
                                           const TS3_VECTOR* forward, const TS3_VECTOR* up) {
    // Both successes and failures are appended to calls3D and reported; the result is the call's
    // return value.
    TANDREL_ENTER_CODE("systemset3DListenerAttributes")
    Call3D call;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        call.kind = Call3D::Listener;
        call.connection = serverConnectionHandlerID;
        ConnectionRec* connection = d->findConnectionLocked(serverConnectionHandlerID);
        if (!connection) {
            call.result = kErrorConnectionInvalidId;
        } else {
            // A null vector leaves that attribute as it is.
            ConnectionInfo& info = connection->info;
            if (position) info.listenerPosition = *position;
            if (forward) info.listenerForward = *forward;
            if (up) info.listenerUp = *up;
            info.hasListener = true;
            // The record holds the listener attributes after the merge, not the arguments. A call
            // that passes only position records it together with the forward and up vectors
            // already stored.
            call.position = info.listenerPosition;
            call.forward = info.listenerForward;
            call.up = info.listenerUp;
        }
        d->append(d->calls3D, call);
    }
    d->notifyAction(call);
    return call.result;
}

// The factors are recorded even when the connection is unknown, so the record shows what the
// plugin asked for.
unsigned int systemset3DSettings(uint64 serverConnectionHandlerID, float distanceFactor, float rolloffScale) {
    TANDREL_ENTER_CODE("systemset3DSettings")
    Call3D call;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        call.kind = Call3D::Settings;
        call.connection = serverConnectionHandlerID;
        call.distanceFactor = distanceFactor;
        call.rolloffScale = rolloffScale;
        ConnectionRec* connection = d->findConnectionLocked(serverConnectionHandlerID);
        if (!connection) {
            call.result = kErrorConnectionInvalidId;
        } else {
            connection->info.has3DSettings = true;
            connection->info.distanceFactor = distanceFactor;
            connection->info.rolloffScale = rolloffScale;
        }
        d->append(d->calls3D, call);
    }
    d->notifyAction(call);
    return call.result;
}

// A null position fails before anything is recorded. Past that, the position is stored on the
// client only when establishedClient found it.
unsigned int channelset3DAttributes(uint64 serverConnectionHandlerID, anyID clientID, const TS3_VECTOR* position) {
    TANDREL_ENTER_CODE("channelset3DAttributes")
    if (!position) return kErrorParameterInvalid;
    Call3D call;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        call.kind = Call3D::ClientPosition;
        call.connection = serverConnectionHandlerID;
        call.client = clientID;
        call.position = *position;
        ConnectionRec* connection = nullptr;
        ClientInfo* client = nullptr;
        call.result = establishedClient(*d, serverConnectionHandlerID, clientID, connection, client);
        if (client) {
            client->hasPosition = true;
            client->position = *position;
        }
        d->append(d->calls3D, call);
    }
    d->notifyAction(call);
    return call.result;
}

// The modifier is stored without any range check, and only when the client was found.
unsigned int setClientVolumeModifier(uint64 serverConnectionHandlerID, anyID clientID, float value) {
    TANDREL_ENTER_CODE("setClientVolumeModifier")
    Call3D call;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        call.kind = Call3D::VolumeModifier;
        call.connection = serverConnectionHandlerID;
        call.client = clientID;
        call.volume = value;
        ConnectionRec* connection = nullptr;
        ClientInfo* client = nullptr;
        call.result = establishedClient(*d, serverConnectionHandlerID, clientID, connection, client);
        if (client) client->volumeModifier = value;
        d->append(d->calls3D, call);
    }
    d->notifyAction(call);
    return call.result;
}

// Like printMessage, the main-thread check comes before the injected-failure check. The request is
// only recorded.
void requestInfoUpdate(uint64 serverConnectionHandlerID, enum PluginItemType itemType, uint64 itemID) {
    TANDREL_ENTER("requestInfoUpdate", )
    if (!d->onMainThread()) d->addFault("requestInfoUpdate called off the client's main thread");
    if (injected) return;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->append(d->infoUpdates, InfoUpdateRequest{serverConnectionHandlerID, itemType, itemID});
}

// A null pluginID is recorded as an empty string.
void setPluginMenuEnabled(const char* pluginID, int menuID, int enabled) {
    TANDREL_ENTER("setPluginMenuEnabled", )
    if (!d->onMainThread()) d->addFault("setPluginMenuEnabled called off the client's main thread");
    if (injected) return;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->append(d->menuEnableCalls, MenuEnableCall{pluginID ? pluginID : "", menuID, enabled});
}

}  // namespace

namespace {

// Out-parameters of a failed call hold garbage in the client; a plugin must not read them.
char g_garbageText[] = "garbage left by a failed client call";
// Fixed nonzero markers in zero-ended lists, so a plugin that wrongly walks a failed list still
// stops.
anyID g_garbageIds[] = {0xDEAD, 0xBEEF, 0};
uint64 g_garbageConnections[] = {0xDEADBEEFull, 0xFEEDull, 0};

// The catch-all leaves any argument type without an overload below untouched. Exact-match
// overloads win over the template, so each out-pointer type gets its marker when it is non-null.
template <typename T>
void poison(const T&) {}
void poison(int* out) {
    if (out) *out = 0x5EADBEEF;
}
void poison(anyID* out) {
    if (out) *out = 0xDEAD;
}
void poison(uint64* out) {
    if (out) *out = 0xDEADBEEFDEADBEEFull;
}
void poison(char** out) {
    if (out) *out = g_garbageText;
}
void poison(anyID** out) {
    if (out) *out = g_garbageIds;
}
void poison(uint64** out) {
    if (out) *out = g_garbageConnections;
}

// Declared only; the specialization below matches functions that return an error code.
template <auto Function>
struct Strict;

// Wraps a function that returns an error code: on failure its last argument, when it is an
// out-parameter, gets garbage.
template <typename... Args, unsigned int (*Function)(Args...)>
struct Strict<Function> {
    // On failure the last argument, picked from the forwarded tuple with sizeof...(Args) - 1, is
    // poisoned. Success and kErrorOkNoUpdate leave it as the call set it.
    static unsigned int call(Args... args) {
        const unsigned int code = Function(args...);
        if (code != kErrorOk && code != kErrorOkNoUpdate)
            poison(std::get<sizeof...(Args) - 1>(std::forward_as_tuple(args...)));
        return code;
    }
    // The address of the wrapper is stored under the generic ClientFunction type. It must be cast
    // back to its exact signature before it is called.
    static ClientFunction pointer() { return reinterpret_cast<ClientFunction>(&call); }
};

// Stores a function as it is, with no poisoning on failure.
template <typename Result, typename... Args>
ClientFunction plain(Result (*function)(Args...)) {
    return reinterpret_cast<ClientFunction>(function);
}

}  // namespace

ClientFunctionRecord makeFunctionRecord() {
// #name becomes the record's key. STRICT wraps functions whose last parameter is an out-parameter;
// PLAIN passes the rest through, including void functions and those whose pointers are inputs.
#define TANDREL_STRICT(name) \
    { #name, Strict < &name> ::pointer() }
#define TANDREL_PLAIN(name) \
    { #name, plain(&name) }
    return buildFunctionRecord({
        TANDREL_STRICT(getErrorMessage),
        TANDREL_PLAIN(freeMemory),
        TANDREL_PLAIN(logMessage),
        TANDREL_PLAIN(playWaveFile),
        TANDREL_PLAIN(printMessage),
        TANDREL_PLAIN(getConfigPath),
        TANDREL_PLAIN(getResourcesPath),
        TANDREL_PLAIN(getCurrentServerConnectionHandlerID),
        TANDREL_STRICT(getServerConnectionHandlerList),
        TANDREL_STRICT(getConnectionStatus),
        TANDREL_STRICT(getClientID),
        TANDREL_STRICT(getClientVariableAsInt),
        TANDREL_STRICT(getClientSelfVariableAsInt),
        TANDREL_STRICT(getClientVariableAsString),
        TANDREL_PLAIN(setClientSelfVariableAsString),
        TANDREL_PLAIN(flushClientSelfUpdates),
        TANDREL_PLAIN(setClientSelfVariableAsInt),
        TANDREL_STRICT(getClientList),
        TANDREL_STRICT(isWhispering),
        TANDREL_STRICT(getChannelOfClient),
        TANDREL_STRICT(getChannelClientList),
        TANDREL_STRICT(getChannelVariableAsString),
        TANDREL_STRICT(getParentChannelOfChannel),
        TANDREL_STRICT(getChannelIDFromChannelNames),
        TANDREL_PLAIN(requestClientMove),
        TANDREL_PLAIN(requestMuteClients),
        TANDREL_PLAIN(requestUnmuteClients),
        TANDREL_STRICT(getServerVariableAsString),
        TANDREL_STRICT(getServerVariableAsUInt64),
        TANDREL_STRICT(getConnectionVariableAsString),
        TANDREL_STRICT(getConnectionVariableAsUInt64),
        TANDREL_PLAIN(systemset3DListenerAttributes),
        TANDREL_PLAIN(systemset3DSettings),
        TANDREL_PLAIN(channelset3DAttributes),
        TANDREL_PLAIN(setClientVolumeModifier),
        TANDREL_PLAIN(requestInfoUpdate),
        TANDREL_PLAIN(setPluginMenuEnabled),
    });
#undef TANDREL_STRICT
#undef TANDREL_PLAIN
}

// Holds the same 37 names as makeFunctionRecord in the same order, so a function added to one list
// must be added to the other as well.
const std::vector<std::string>& Host::functionNames() {
    static const std::vector<std::string> names = {
        "getErrorMessage",
        "freeMemory",
        "logMessage",
        "playWaveFile",
        "printMessage",
        "getConfigPath",
        "getResourcesPath",
        "getCurrentServerConnectionHandlerID",
        "getServerConnectionHandlerList",
        "getConnectionStatus",
        "getClientID",
        "getClientVariableAsInt",
        "getClientSelfVariableAsInt",
        "getClientVariableAsString",
        "setClientSelfVariableAsString",
        "flushClientSelfUpdates",
        "setClientSelfVariableAsInt",
        "getClientList",
        "isWhispering",
        "getChannelOfClient",
        "getChannelClientList",
        "getChannelVariableAsString",
        "getParentChannelOfChannel",
        "getChannelIDFromChannelNames",
        "requestClientMove",
        "requestMuteClients",
        "requestUnmuteClients",
        "getServerVariableAsString",
        "getServerVariableAsUInt64",
        "getConnectionVariableAsString",
        "getConnectionVariableAsUInt64",
        "systemset3DListenerAttributes",
        "systemset3DSettings",
        "channelset3DAttributes",
        "setClientVolumeModifier",
        "requestInfoUpdate",
        "setPluginMenuEnabled",
    };
    return names;
}

}  // namespace tandrel::host
