// The model builder and accessors of the Host: connections, channel trees and clients.
#include "host/host_impl.h"

#include <stdexcept>

namespace tandrel::host {

namespace {

// Guarantees a trailing slash so callers can append file names directly: "cfg" becomes "cfg/",
// "cfg/" stays as it is, and an empty path becomes "/".
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Builds a detached copy of a connection: the stored info plus every channel and client appended
// from the record's maps in their iteration order, so callers can read it after the lock is
// released.
ConnectionInfo snapshot(const ConnectionRec& rec) {
    ConnectionInfo info = rec.info;
    for (const auto& entry : rec.channels) info.channels.push_back(entry.second);
    for (const auto& entry : rec.clients) info.clients.push_back(entry.second);
    return info;
}

}  // namespace

// Connection ids come from a counter that only grows, so an id is not reused after
// removeConnection. For example, id 3 gets the unique id "tandrel-test-server-3=". The first
// connection added while none is current becomes the current one.
uint64 Host::addConnection(const std::string& serverName, int status) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    const uint64 id = d_->nextConnectionId++;
    ConnectionRec& rec = d_->connections[id];
    rec.info.id = id;
    rec.info.status = status;
    rec.info.serverName = serverName;
    rec.info.serverUniqueId = "tandrel-test-server-" + std::to_string(id) + "=";
    if (d_->currentConnection == 0) d_->currentConnection = id;
    return id;
}

void Host::removeConnection(uint64 connection) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // Called only for its existence check; the returned record is not used.
    d_->connectionOrThrowLocked(connection);
    d_->connections.erase(connection);
    // If the current connection was removed, the first remaining entry of the connections map
    // becomes current, or 0 when no connections are left.
    if (d_->currentConnection == connection)
        d_->currentConnection = d_->connections.empty() ? 0 : d_->connections.begin()->first;
}

void Host::setConnectionStatus(uint64 connection, int status) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->connectionOrThrowLocked(connection).info.status = status;
}

void Host::setServerName(uint64 connection, const std::string& name) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->connectionOrThrowLocked(connection).info.serverName = name;
}

void Host::setServerUniqueId(uint64 connection, const std::string& uniqueId) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->connectionOrThrowLocked(connection).info.serverUniqueId = uniqueId;
}

void Host::setDefaultChannelGroup(uint64 connection, uint64 group) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->connectionOrThrowLocked(connection).info.defaultChannelGroup = group;
}

void Host::setServerAddress(uint64 connection, const std::string& address, uint64 port) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec& rec = d_->connectionOrThrowLocked(connection);
    rec.info.serverAddress = address;
    rec.info.serverPort = port;
}

void Host::setCurrentConnection(uint64 connection) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // Zero is accepted without a lookup and means "no current connection"; any other id must name
    // a known connection.
    if (connection != 0) d_->connectionOrThrowLocked(connection);
    d_->currentConnection = connection;
}

uint64 Host::addChannel(uint64 connection, const std::string& name, uint64 parent, const std::string& password,
                        uint64 id) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec& rec = d_->connectionOrThrowLocked(connection);
    // A parent of 0 means a top-level channel. The parent is checked before an id is picked, so a
    // rejected call leaves nextChannelId unchanged.
    if (parent != 0 && !rec.channels.count(parent))
        throw std::invalid_argument("tandrel-host: no parent channel " + std::to_string(parent));
    // An id of 0 asks for an automatic id. The counter skips ids already taken by explicit ids.
    // For example, with nextChannelId at 1 and channel 1 added explicitly, the loop moves to 2,
    // returns 2 and leaves the counter at 3.
    if (id == 0) {
        while (rec.channels.count(rec.nextChannelId)) ++rec.nextChannelId;
        id = rec.nextChannelId++;
    } else if (rec.channels.count(id)) {
        throw std::invalid_argument("tandrel-host: channel " + std::to_string(id) + " exists already");
    }
    rec.channels[id] = ChannelInfo{id, parent, name, password};
    return id;
}

void Host::setChannelPassword(uint64 connection, uint64 channel, const std::string& password) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec& rec = d_->connectionOrThrowLocked(connection);
    auto it = rec.channels.find(channel);
    if (it == rec.channels.end()) throw std::invalid_argument("tandrel-host: no channel " + std::to_string(channel));
    it->second.password = password;
}

void Host::setChannelMaxClients(uint64 connection, uint64 channel, int maxClients) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec& rec = d_->connectionOrThrowLocked(connection);
    auto it = rec.channels.find(channel);
    if (it == rec.channels.end()) throw std::invalid_argument("tandrel-host: no channel " + std::to_string(channel));
    it->second.maxClients = maxClients;
}

void Host::setChannelName(uint64 connection, uint64 channel, const std::string& name) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec& rec = d_->connectionOrThrowLocked(connection);
    auto it = rec.channels.find(channel);
    if (it == rec.channels.end()) throw std::invalid_argument("tandrel-host: no channel " + std::to_string(channel));
    it->second.name = name;
}

// The target channel must exist on this connection before any id is chosen.
anyID Host::addClient(uint64 connection, const std::string& nickname, uint64 channel, int type, anyID id) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec& rec = d_->connectionOrThrowLocked(connection);
    if (!rec.channels.count(channel))
        throw std::invalid_argument("tandrel-host: no channel " + std::to_string(channel));
    // An id of 0 picks the lowest free id from 1 upward. Unlike channels there is no counter, so
    // ids of removed clients are handed out again. For example, with clients 1 and 2 present, the
    // new client gets 3. The search fails only when every id up to 0xFFFF is taken.
    if (id == 0) {
        id = 1;
        while (rec.clients.count(id)) {
            if (id == 0xFFFF) throw std::invalid_argument("tandrel-host: no free client id");
            ++id;
        }
    } else if (rec.clients.count(id)) {
        throw std::invalid_argument("tandrel-host: client " + std::to_string(id) + " exists already");
    }
    ClientInfo client;
    client.id = id;
    client.nickname = nickname;
    client.uniqueId = "tandrel-client-" + std::to_string(id) + "=";
    client.channel = channel;
    client.type = type;
    rec.clients[id] = client;
    return id;
}

anyID Host::addOwnClient(uint64 connection, const std::string& nickname, uint64 channel, anyID id) {
    // The new client is added with type 0. setOwnClient takes the mutex again, which works only
    // because addClient's lock has already been released on return.
    const anyID own = addClient(connection, nickname, channel, 0, id);
    setOwnClient(connection, own);
    return own;
}

void Host::setOwnClient(uint64 connection, anyID client) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // Rejects a client that does not belong to this connection before it is recorded as the own
    // client.
    d_->clientOrThrowLocked(connection, client);
    d_->connectionOrThrowLocked(connection).info.ownClientId = client;
}

void Host::removeClient(uint64 connection, anyID client) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->clientOrThrowLocked(connection, client);
    ConnectionRec& rec = d_->connectionOrThrowLocked(connection);
    rec.clients.erase(client);
    // Removing the own client leaves the connection with ownClientId 0.
    if (rec.info.ownClientId == client) rec.info.ownClientId = 0;
}

void Host::setClientChannel(uint64 connection, anyID client, uint64 channel) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ClientInfo& info = d_->clientOrThrowLocked(connection, client);
    // The client is looked up first, then the target channel; the client's channel changes only
    // when both exist.
    if (!d_->connectionOrThrowLocked(connection).channels.count(channel))
        throw std::invalid_argument("tandrel-host: no channel " + std::to_string(channel));
    info.channel = channel;
}

// Expands to one setter per client field: each locks the mutex, looks up the client on the
// connection and assigns a single field.
#define TANDREL_CLIENT_SETTER(method, Type, field)                   \
    void Host::method(uint64 connection, anyID client, Type value) { \
        std::lock_guard<std::mutex> lock(d_->mutex);                 \
        d_->clientOrThrowLocked(connection, client).field = value;   \
    }
TANDREL_CLIENT_SETTER(setClientNickname, const std::string&, nickname)
TANDREL_CLIENT_SETTER(setClientUniqueId, const std::string&, uniqueId)
TANDREL_CLIENT_SETTER(setClientType, int, type)
TANDREL_CLIENT_SETTER(setClientInputMuted, bool, inputMuted)
TANDREL_CLIENT_SETTER(setClientOutputMuted, bool, outputMuted)
TANDREL_CLIENT_SETTER(setClientPrioritySpeaker, bool, prioritySpeaker)
#undef TANDREL_CLIENT_SETTER

void Host::setClientTalking(uint64 connection, anyID client, int talkStatus, bool whispering) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ClientInfo& info = d_->clientOrThrowLocked(connection, client);
    info.talkStatus = talkStatus;
    // Whispering is stored only while the client is talking. For example, talkStatus
    // STATUS_NOT_TALKING with whispering true stores false.
    info.whispering = talkStatus != STATUS_NOT_TALKING && whispering;
}

// Each call below takes the lock separately. Team A and Team B are children of Game, Briefing is
// top-level with a password, "Me" is the own client in Lobby, and ServerQuery is added with type
// 1. The final setCurrentConnection makes this connection current even when another one was
// current before.
DefaultScene Host::buildDefaultScene() {
    DefaultScene scene;
    scene.connection = addConnection("Tandrel Test Server", STATUS_CONNECTION_ESTABLISHED);
    const uint64 c = scene.connection;
    setServerAddress(c, "127.0.0.1", 9987);
    scene.lobby = addChannel(c, "Lobby");
    scene.game = addChannel(c, "Game");
    scene.teamA = addChannel(c, "Team A", scene.game);
    scene.teamB = addChannel(c, "Team B", scene.game);
    scene.briefingPassword = "secret";
    scene.briefing = addChannel(c, "Briefing", 0, scene.briefingPassword);
    scene.afk = addChannel(c, "AFK");
    scene.me = addOwnClient(c, "Me", scene.lobby);
    scene.alice = addClient(c, "Alice", scene.teamA);
    scene.bob = addClient(c, "Bob", scene.teamA);
    scene.carol = addClient(c, "Carol", scene.teamB);
    scene.dave = addClient(c, "Dave", scene.afk);
    scene.query = addClient(c, "ServerQuery", scene.lobby, 1);
    setCurrentConnection(c);
    return scene;
}

void Host::setConfigPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // Stored with a trailing slash, so configPath() always ends in '/'.
    d_->configPath = withSlash(path);
}

void Host::setResourcesPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->resourcesPath = withSlash(path);
}

std::string Host::configPath() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->configPath;
}

std::string Host::resourcesPath() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->resourcesPath;
}

std::vector<uint64> Host::connectionIds() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    std::vector<uint64> ids;
    for (const auto& entry : d_->connections) ids.push_back(entry.first);
    return ids;
}

// Returns a copy, or nullopt for an unknown connection; later changes to the host do not affect a
// returned value.
std::optional<ConnectionInfo> Host::connection(uint64 connection) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec* rec = d_->findConnectionLocked(connection);
    if (!rec) return std::nullopt;
    return snapshot(*rec);
}

std::optional<ChannelInfo> Host::channel(uint64 connection, uint64 channel) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec* rec = d_->findConnectionLocked(connection);
    if (!rec) return std::nullopt;
    auto it = rec->channels.find(channel);
    if (it == rec->channels.end()) return std::nullopt;
    return it->second;
}

std::optional<ClientInfo> Host::client(uint64 connection, anyID client) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec* rec = d_->findConnectionLocked(connection);
    if (!rec) return std::nullopt;
    auto it = rec->clients.find(client);
    if (it == rec->clients.end()) return std::nullopt;
    return it->second;
}

uint64 Host::currentConnection() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->currentConnection;
}

int Host::connectionStatus(uint64 connection) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec* rec = d_->findConnectionLocked(connection);
    // -1 marks an unknown connection.
    return rec ? rec->info.status : -1;
}

anyID Host::ownClientId(uint64 connection) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec* rec = d_->findConnectionLocked(connection);
    // 0 is returned both for an unknown connection and for a connection without an own client.
    return rec ? rec->info.ownClientId : 0;
}

// Walks the names from the top level (parent 0), and at each step takes the first child with that
// name in the channel map's iteration order. In the default scene, {"Game", "Team A"} finds Game
// among top-level channels, then Team A under it. An empty list, a missing step or an unknown
// connection all give 0.
uint64 Host::channelByPath(uint64 connection, const std::vector<std::string>& names) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    ConnectionRec* rec = d_->findConnectionLocked(connection);
    if (!rec) return 0;
    uint64 current = 0;
    for (const std::string& name : names) {
        uint64 found = 0;
        for (const auto& entry : rec->channels) {
            if (entry.second.parent == current && entry.second.name == name) {
                found = entry.first;
                break;
            }
        }
        if (!found) return 0;
        current = found;
    }
    return current;
}

// Scans every client on the connection. The channel itself is not checked, so an unknown channel
// yields an empty list, the same as an unknown connection.
std::vector<anyID> Host::clientsInChannel(uint64 connection, uint64 channel) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    std::vector<anyID> ids;
    ConnectionRec* rec = d_->findConnectionLocked(connection);
    if (!rec) return ids;
    for (const auto& entry : rec->clients)
        if (entry.second.channel == channel) ids.push_back(entry.first);
    return ids;
}

}  // namespace tandrel::host
