/*
 * Keeps one TSServerInfo per server connection in a map keyed by connection id. The root object
 * passes in the client's events: group-list events create the entry on demand and fill its maps,
 * and finished events emit the collected map. A disconnect schedules the entry's deletion and
 * removes it, so the next event for that id starts a fresh one. Name, unique id and default
 * channel group are read from the client at each call.
 */
#include "ts/ts_servers_info.h"

#include "ts/ts3_functions.h"
#include "ts/ts_logging.h"
#include "ts/ts_metatypes.h"

namespace {

// code receives the client's result; on failure a null string is returned and nothing needs
// freeing.
QString serverString(uint64 connection, size_t flag, unsigned int& code) {
    char* text = nullptr;
    code = ts3Functions.getServerVariableAsString(connection, flag, &text);
    if (code != ERROR_ok) return QString();
    QString result = QString::fromUtf8(text);
    ts3Functions.freeMemory(text);
    return result;
}

}  // namespace

TSServerInfo::TSServerInfo(TSServersInfo* parent, uint64 connection) : QObject(parent), m_connection(connection) {}

QString TSServerInfo::getName() const {
    unsigned int code = ERROR_ok;
    const QString name = serverString(m_connection, VIRTUALSERVER_NAME, code);
    // Reported silently and without a connection, so failures go to the log and the current tab
    // without a sound.
    if (code != ERROR_ok) TSLogging::ReportError(QStringLiteral("(TSServerInfo::getName())"), 0, code, true);
    return name;
}

QString TSServerInfo::getUniqueId() const {
    unsigned int code = ERROR_ok;
    const QString id = serverString(m_connection, VIRTUALSERVER_UNIQUE_IDENTIFIER, code);
    if (code != ERROR_ok) TSLogging::ReportError(QStringLiteral("(TSServerInfo::getUniqueId())"), 0, code, true);
    return id;
}

uint64 TSServerInfo::getDefaultChannelGroup() const {
    uint64 group = 0;
    const unsigned int code =
        ts3Functions.getServerVariableAsUInt64(m_connection, VIRTUALSERVER_DEFAULT_CHANNEL_GROUP, &group);
    // Failure gives 0 after a silent report in this connection's tab.
    if (code != ERROR_ok) {
        TSLogging::ReportError(QStringLiteral("Could not get default channel group"), m_connection, code, true);
        return 0;
    }
    return group;
}

void TSServerInfo::onServerGroupListEvent(uint64 serverGroupID, const char* name, int /*type*/) {
    // The first entry after a finished event clears the old list, so each listing replaces the
    // previous one rather than adding to it; an id listed twice keeps the last name.
    if (!m_serverGroupListOpen) {
        m_serverGroups.clear();
        m_serverGroupListOpen = true;
    }
    m_serverGroups.insert(serverGroupID, QString::fromUtf8(name));
}

void TSServerInfo::onServerGroupListFinishedEvent() {
    m_serverGroupListOpen = false;
    // The map keeps its entries after emitting, until the next listing starts.
    emit serverGroupListUpdated(m_connection, m_serverGroups);
}

void TSServerInfo::onChannelGroupListEvent(uint64 channelGroupID, const char* name, int type) {
    if (type != 1) return;  // only the client's regular groups; templates are not assignable
    if (!m_channelGroupListOpen) {
        m_channelGroups.clear();
        m_channelGroupListOpen = true;
    }
    m_channelGroups.insert(channelGroupID, QString::fromUtf8(name));
}

void TSServerInfo::onChannelGroupListFinishedEvent() {
    m_channelGroupListOpen = false;
    emit channelGroupListUpdated(m_connection, m_channelGroups);
}

TSServersInfo::TSServersInfo(QObject* parent) : QObject(parent) { registerTsMetaTypes(); }

TSServerInfo* TSServersInfo::get_server_info(uint64 connection, bool create) {
    const auto it = m_servers.constFind(connection);
    if (it != m_servers.constEnd()) {
        // A kept entry whose object is already gone yields nullptr with a report instead of a new
        // object.
        if (it.value()) return it.value().data();
        TSLogging::ReportError(QStringLiteral("(TSServersInfo::get_server_info): Invalid pointer."));
        return nullptr;
    }
    if (!create) {
        TSLogging::ReportError(QStringLiteral("(TSServersInfo::get_server_info): server_connection_id not found."));
        return nullptr;
    }
    // Parented to this object, so it is deleted with it; its serverGroupListUpdated is forwarded
    // as this object's signal.
    auto* info = new TSServerInfo(this, connection);
    m_servers.insert(connection, QPointer<TSServerInfo>(info));
    connect(info, &TSServerInfo::serverGroupListUpdated, this, &TSServersInfo::serverGroupListUpdated,
            Qt::UniqueConnection);
    return info;
}

uint64 TSServersInfo::find_server_by_unique_id(const QString& server_id) {
    uint64* connections = nullptr;
    // The client's list ends with a 0 id. Each connection checked gets an entry created if it had
    // none, and 0 is returned when none has the unique id.
    if (ts3Functions.getServerConnectionHandlerList(&connections) != ERROR_ok) return 0;
    uint64 found = 0;
    for (uint64* it = connections; it && *it; ++it) {
        TSServerInfo* info = get_server_info(*it, true);
        if (info && info->getUniqueId() == server_id) {
            found = *it;
            break;
        }
    }
    ts3Functions.freeMemory(connections);
    return found;
}

void TSServersInfo::onConnectStatusChanged(uint64 connection, int newStatus, unsigned int errorNumber) {
    if (newStatus == STATUS_DISCONNECTED) {
        const auto it = m_servers.find(connection);
        if (it != m_servers.end()) {
            // Deletion is deferred to the event loop, while the map entry goes at once.
            if (it.value()) it.value()->deleteLater();
            m_servers.erase(it);
        }
    }
    // Every status change is forwarded, after the cleanup on disconnect.
    emit connectStatusChanged(connection, newStatus, errorNumber);
}

void TSServersInfo::onServerGroupListEvent(uint64 connection, uint64 groupId, const char* name, int type, int, int) {
    if (TSServerInfo* info = get_server_info(connection, true)) info->onServerGroupListEvent(groupId, name, type);
}

void TSServersInfo::onServerGroupListFinishedEvent(uint64 connection) {
    // Finished events do not create entries, so one for an unknown connection is reported and
    // emits nothing.
    if (TSServerInfo* info = get_server_info(connection, false)) info->onServerGroupListFinishedEvent();
}

void TSServersInfo::onChannelGroupListEvent(uint64 connection, uint64 groupId, const char* name, int type, int, int) {
    if (TSServerInfo* info = get_server_info(connection, true)) info->onChannelGroupListEvent(groupId, name, type);
}

void TSServersInfo::onChannelGroupListFinishedEvent(uint64 connection) {
    if (TSServerInfo* info = get_server_info(connection, false)) info->onChannelGroupListFinishedEvent();
}
