/*
 * Fills the client's info-frame text. onInfoData records which connection, type and id the frame
 * shows and works out the plugin's own client or channel id. It then lets each live provider
 * append to a shared stream in ascending priority order and hands the client a malloc'd UTF-8 copy
 * of at most 255 bytes. The recorded item lets the RequestUpdate slots ask for a refresh only when
 * a change concerns what the frame shows.
 */
#include "ts/ts_info_data.h"

#include <QTextStream>

#include <cstdlib>
#include <cstring>

#include "ts/ts3_functions.h"
#include "ts/ts_helpers.h"
#include "ts/ts_interfaces.h"
#include "ts/ts_logging.h"

TSInfoData::TSInfoData(QObject* parent) : QObject(parent) {}

bool TSInfoData::RegisterProvider(QObject* provider, bool add, int priority) {
    // A provider must implement InfoDataInterface; adding one already present keeps its first
    // priority and still returns true.
    if (!provider || !qobject_cast<InfoDataInterface*>(provider)) return false;
    if (add) {
        for (const QPointer<QObject>& existing : m_providers)
            if (existing == provider) return true;
        m_providers.insert(priority, QPointer<QObject>(provider));
        return true;
    }
    // Removal erases every entry of the provider, whatever its priority.
    for (auto it = m_providers.begin(); it != m_providers.end();) {
        if (it.value() == provider) it = m_providers.erase(it);
        else ++it;
    }
    return true;
}

void TSInfoData::onInfoData(uint64 connection, uint64 id, PluginItemType type, char** data) {
    static const QString kContext = QStringLiteral("(TSInfoData::onInfoData)");
    int status = 0;
    if (const unsigned int code = ts3Functions.getConnectionStatus(connection, &status)) {
        TSLogging::ReportError(kContext, connection, code);
        return;
    }
    // Nothing is written for a disconnected connection, and the recorded item is left unchanged.
    if (status == STATUS_DISCONNECTED) return;

    m_connection = connection;
    m_infoType = type;
    m_infoId = id;

    uint64 own = 0;
    if (type == PLUGIN_CHANNEL || type == PLUGIN_CLIENT) {
        anyID me = 0;
        if (const unsigned int code = ts3Functions.getClientID(connection, &me)) {
            // A not-connected result ends the request without a report; other errors are reported.
            if (code != ERROR_not_connected) TSLogging::ReportError(kContext, connection, code);
            return;
        }
        if (type == PLUGIN_CLIENT) {
            own = me;
        } else {
            uint64 channel = 0;
            if (const unsigned int code = ts3Functions.getChannelOfClient(connection, me, &channel)) {
                TSLogging::ReportError(kContext, connection, code);
                return;
            }
            own = channel;
        }
    }

    QString text;
    QTextStream stream(&text);
    // Snapshot: a provider may register or unregister while it writes.
    const QList<QPointer<QObject>> providers = m_providers.values();
    // QMultiMap yields lower priority keys first, and providers already destroyed leave a null
    // QPointer and are skipped. Each provider that returns true gets ".\n" after its text.
    for (const QPointer<QObject>& provider : providers) {
        if (!provider) continue;
        auto* iface = qobject_cast<InfoDataInterface*>(provider.data());
        if (iface && iface->onInfoData(connection, id, type, own, stream)) stream << ".\n";
    }
    stream.flush();
    // With no text the client gets no buffer and *data stays untouched.
    if (text.isEmpty()) return;

    auto* out = static_cast<char*>(std::malloc(TS3_INFODATA_BUFSZ));
    if (!out) return;
    // The client reads the text as UTF-8 in a 256-byte buffer: the limit is in bytes.
    QByteArray utf8 = text.toUtf8();
    // Example: 300 bytes of text are trimmed and cut to at most 255 bytes, leaving room for the
    // terminator written below.
    if (utf8.size() >= TS3_INFODATA_BUFSZ) {
        TSLogging::ReportError(QStringLiteral("Infodata too long for teamspeak. Shortening."), 0, 0, true);
        utf8 = TSHelpers::Utf8Prefix(text.trimmed(), TS3_INFODATA_BUFSZ - 1);
    }
    std::memcpy(out, utf8.constData(), static_cast<size_t>(utf8.size()));
    out[utf8.size()] = '\0';
    *data = out;
}

void TSInfoData::RequestUpdate(uint64 connection, uint64 id, PluginItemType type) {
    // Returns unless the frame was last filled for this connection and type. A server item
    // refreshes for any id; channel and client items refresh only for the shown id.
    if (m_infoId == 0 || type != m_infoType || connection != m_connection) return;
    if (type == PLUGIN_SERVER || ((type == PLUGIN_CHANNEL || type == PLUGIN_CLIENT) && id == m_infoId))
        ts3Functions.requestInfoUpdate(connection, m_infoType, m_infoId);
}

// Callers pick the item type through the id's C++ type: uint64 means a channel, anyID a client,
// and no id the server.
void TSInfoData::RequestUpdate(uint64 connection, uint64 id) { RequestUpdate(connection, id, PLUGIN_CHANNEL); }

void TSInfoData::RequestUpdate(uint64 connection, anyID id) {
    RequestUpdate(connection, static_cast<uint64>(id), PLUGIN_CLIENT);
}

void TSInfoData::RequestUpdate(uint64 connection) { RequestUpdate(connection, 0, PLUGIN_SERVER); }

void TSInfoData::RequestSelfUpdate() {
    if (!m_connection) return;
    int status = 0;
    if (const unsigned int code = ts3Functions.getConnectionStatus(m_connection, &status)) {
        TSLogging::ReportError(QStringLiteral("(TSInfoData::RequestSelfUpdate)"), 0, code);
        return;
    }
    anyID me = 0;
    if (const unsigned int code = ts3Functions.getClientID(m_connection, &me)) {
        TSLogging::ReportError(QStringLiteral("(TSInfoData::RequestSelfUpdate)"), m_connection, code);
        return;
    }
    // Refreshes only when the frame shows the plugin's own client on the last recorded connection.
    if (m_infoType == PLUGIN_CLIENT && m_infoId != 0 && m_infoId == me)
        ts3Functions.requestInfoUpdate(m_connection, PLUGIN_CLIENT, m_infoId);
}
