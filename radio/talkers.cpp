/*
 * Tracks who talks on each server connection in two multimaps, received whispers kept apart, plus
 * the connection on which the own client talks. onTalkStatusChangeEvent is the one place that
 * changes them. onConnectStatusChanged ends a closed connection's talkers through the plugin's
 * exported talk entry point, with m_closingConnection marking those self-made ends. RefreshTalkers
 * reads the client's current talk state into the same path, and DumpTalkStatusChanges replays the
 * collected state to a TalkInterface receiver.
 */
#include "radio/talkers.h"

#include <QList>

#include "ts/ts3_functions.h"
#include "radio/talk_interface.h"
#include "ts/ts_logging.h"
#include "ts/ts_metatypes.h"
#include "sdk/ts3_plugin_exports.h"

Talkers::Talkers(QObject* parent) : QObject(parent) { registerTsMetaTypes(); }

bool Talkers::onTalkStatusChangeEvent(uint64 connection, int status, int isReceivedWhisper, anyID client) {
    // Connection 0 is excluded because m_closingConnection is 0 when no close is running; during a
    // close the client is not asked for the own id.
    if (connection != 0 && connection == m_closingConnection && status == STATUS_NOT_TALKING) {
        (isReceivedWhisper ? m_whisperers : m_talkers).remove(connection, client);
        return false;
    }
    anyID me = 0;
    // The own id tells the own client apart; when it cannot be read the event is dropped.
    const unsigned int code = ts3Functions.getClientID(connection, &me);
    if (code != ERROR_ok) {
        TSLogging::ReportError(QStringLiteral("onTalkStatusChangeEvent"), connection, code);
        return false;
    }
    if (client == me) {
        m_meWhispering = isReceivedWhisper != 0;
        // Any status other than STATUS_TALKING clears the talking connection to 0; the own client
        // never enters the maps.
        m_meTalkingConnection = status == STATUS_TALKING ? connection : 0;
        return true;
    }

    QMultiMap<uint64, anyID>& map = isReceivedWhisper ? m_whisperers : m_talkers;
    if (status == STATUS_TALKING) {
        // QMultiMap keeps duplicates, so a repeated talking event would add the pair twice without
        // this check.
        if (!map.contains(connection, client)) map.insert(connection, client);
    } else if (status == STATUS_NOT_TALKING) {
        // Other statuses, such as talking while disabled, leave the map unchanged.
        map.remove(connection, client);
    }
    return false;
}

void Talkers::onConnectStatusChanged(uint64 connection, int newStatus, unsigned int errorNumber) {
    if (newStatus == STATUS_DISCONNECTED) {
        // Taken before any event goes out: every event changes the maps.
        const QList<anyID> whisperers = m_whisperers.values(connection);
        const QList<anyID> talkers = m_talkers.values(connection);
        // Marks the ends below as coming from the tracker, so they skip the own-id query.
        m_closingConnection = connection;
        // Sent through the exported entry point so every module, not only this tracker, sees the
        // talker stop.
        for (anyID client : whisperers) ts3plugin_onTalkStatusChangeEvent(connection, STATUS_NOT_TALKING, 1, client);
        for (anyID client : talkers) ts3plugin_onTalkStatusChangeEvent(connection, STATUS_NOT_TALKING, 0, client);
        m_closingConnection = 0;
        // The own client talks no more on a closed connection; remembered, it would make every
        // later replay ask the client about a connection it has forgotten.
        if (m_meTalkingConnection == connection) {
            m_meTalkingConnection = 0;
            m_meWhispering = false;
        }
    }
    // Emitted after the cleanup, so listeners already see no talkers on a closed connection.
    emit ConnectStatusChanged(connection, newStatus, errorNumber);
}

unsigned int Talkers::RefreshTalkers(uint64 connection) {
    int status = 0;
    if (const unsigned int code = ts3Functions.getConnectionStatus(connection, &status)) return code;
    // A connection not yet established is no error: ERROR_ok with nothing read.
    if (status != STATUS_CONNECTION_ESTABLISHED) return ERROR_ok;

    anyID me = 0;
    if (const unsigned int code = ts3Functions.getClientID(connection, &me)) return code;

    int talking = 0;
    if (const unsigned int code = ts3Functions.getClientSelfVariableAsInt(connection, CLIENT_FLAG_TALKING, &talking))
        return code;
    if (talking == 1) {
        int whispering = 0;
        if (const unsigned int code = ts3Functions.isWhispering(connection, me, &whispering)) return code;
        // The own client goes through the same path, which sets m_meTalkingConnection.
        onTalkStatusChangeEvent(connection, STATUS_TALKING, whispering, me);
    }

    anyID* clients = nullptr;
    if (const unsigned int code = ts3Functions.getClientList(connection, &clients)) return code;

    unsigned int result = ERROR_ok;
    // The list ends with a 0 id; a null list is skipped.
    for (anyID* it = clients; it && *it; ++it) {
        int clientTalking = 0;
        if (ts3Functions.getClientVariableAsInt(connection, *it, CLIENT_FLAG_TALKING, &clientTalking) != ERROR_ok ||
            clientTalking != 1)
            continue;
        int whispering = 0;
        // result keeps only the last isWhispering code: a failure for one client followed by
        // success for a later one returns ERROR_ok.
        result = ts3Functions.isWhispering(connection, *it, &whispering);
        if (result == ERROR_ok) onTalkStatusChangeEvent(connection, STATUS_TALKING, whispering, *it);
    }
    // The client allocated the list, so it is released through the client's freeMemory.
    ts3Functions.freeMemory(clients);
    return result;
}

void Talkers::DumpTalkStatusChanges(QObject* receiver, int status) {
    TalkInterface* iface = receiver ? qobject_cast<TalkInterface*>(receiver) : nullptr;
    if (!iface) {
        TSLogging::ReportError(
            QStringLiteral("(Talkers) (DumpTalkStatusChange) Pointer doesn't implement TalkInterface"));
        return;
    }
    // Plain talkers first, then whisperers, then the own client, with isMe true only for the last.
    for (auto it = m_talkers.cbegin(); it != m_talkers.cend(); ++it)
        iface->onTalkStatusChanged(it.key(), status, false, it.value(), false);
    for (auto it = m_whisperers.cbegin(); it != m_whisperers.cend(); ++it)
        iface->onTalkStatusChanged(it.key(), status, true, it.value(), false);

    if (m_meTalkingConnection) {
        anyID me = 0;
        // The own id is not stored, so it is asked again for the remembered connection.
        const unsigned int code = ts3Functions.getClientID(m_meTalkingConnection, &me);
        if (code != ERROR_ok)
            TSLogging::ReportError(QStringLiteral("DumpTalkStatusChanges"), m_meTalkingConnection, code);
        else iface->onTalkStatusChanged(m_meTalkingConnection, status, m_meWhispering, me, true);
    }
}
