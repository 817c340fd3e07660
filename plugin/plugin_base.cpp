/*
 * Plugin_Base copies the plugin id into a fixed buffer, counts the live root objects and creates
 * the shared helpers on first request. It turns client events into the virtual hooks. handleInit
 * opens the settings database, runs init, then replays every open connection through the same
 * handlers the live events use. Move events pass through filter_move_event, whose non-zero result
 * is the own client id handed on to the hook. Talk events pass through the talk tracker before the
 * hook sees them.
 */
#include "plugin/plugin_base.h"

#include <algorithm>
#include <cstring>

#include "ts/ts3_functions.h"
#include "radio/talkers.h"
#include "ts/client_settings_db.h"
#include "ts/ts_context_menu.h"
#include "ts/ts_helpers.h"
#include "ts/ts_info_data.h"
#include "ts/ts_logging.h"
#include "ts/translator.h"

namespace {
// Constructions minus destructions, and the highest value reached. A second registration builds
// the new root while the old one still exists, which makes the peak 2.
int g_liveRoots = 0;
int g_peakLiveRoots = 0;
}  // namespace

Plugin_Base::Plugin_Base(const char* pluginId, QObject* parent) : QObject(parent) {
    setPluginId(pluginId);
    // The count is incremented before the comparison, so the first root gives a peak of 1.
    g_peakLiveRoots = std::max(g_peakLiveRoots, ++g_liveRoots);
}

int Plugin_Base::liveCount() { return g_liveRoots; }
int Plugin_Base::peakLiveCount() { return g_peakLiveRoots; }
// The reset sets the peak to the current count, not to zero, so later peaks are measured from the
// roots alive now.
void Plugin_Base::resetPeakLiveCount() { g_peakLiveRoots = g_liveRoots; }

void Plugin_Base::setPluginId(const char* pluginId) {
    // A null id becomes the empty string. strncpy copies at most 255 characters and zero-fills the
    // rest of the buffer when the id is shorter.
    std::strncpy(m_pluginId, pluginId ? pluginId : "", sizeof(m_pluginId) - 1);
    // Terminates the buffer when the id has 255 or more characters; a longer id is truncated to
    // 255.
    m_pluginId[sizeof(m_pluginId) - 1] = '\0';
}

Plugin_Base::~Plugin_Base() { --g_liveRoots; }

Translator* Plugin_Base::translator() {
    // Each helper is built on the first call with this object as its parent argument; later calls
    // return the same one.
    if (!m_translator) m_translator = new Translator(this, QStringLiteral("plugin"));
    return m_translator;
}

TSContextMenu* Plugin_Base::contextMenu() {
    if (!m_contextMenu) m_contextMenu = new TSContextMenu(this);
    return m_contextMenu;
}

TSInfoData* Plugin_Base::infoData() {
    if (!m_infoData) m_infoData = new TSInfoData(this);
    return m_infoData;
}

Talkers* Plugin_Base::talkers() {
    if (!m_talkers) m_talkers = new Talkers(this);
    return m_talkers;
}

int Plugin_Base::handleInit() {
    TSLogging::Log(QStringLiteral("init"), 0, LogLevel_INFO);
    // The database is opened before init so that components can read settings while they
    // initialise.
    ClientSettingsDb::instance()->open(TSHelpers::ConfigFolder());

    // The replay below runs whatever init returns; the result is only handed back at the end.
    const int result = init();

    uint64* connections = nullptr;
    // The list ends with a 0 handle, and the loop also stops on a null list. The list is freed
    // only when the call succeeded.
    if (ts3Functions.getServerConnectionHandlerList(&connections) == ERROR_ok) {
        for (uint64* it = connections; it && *it; ++it) {
            const uint64 connection = *it;
            int status = 0;
            // A connection whose status cannot be read, or that is disconnected, is skipped
            // entirely.
            if (ts3Functions.getConnectionStatus(connection, &status) != ERROR_ok || status == STATUS_DISCONNECTED)
                continue;
            // Replay the status history so every component sees the connection as if it had been
            // there from the start.
            for (int s = STATUS_CONNECTING; s <= status; ++s) handleConnectStatusChange(connection, s, 0);
            // Only established connections are announced as current and have their talkers
            // refreshed. A non-zero code from RefreshTalkers is reported but does not stop the
            // loop.
            if (status == STATUS_CONNECTION_ESTABLISHED) {
                handleCurrentServerConnectionChanged(connection);
                if (const unsigned int code = talkers()->RefreshTalkers(connection))
                    TSLogging::ReportError(QStringLiteral("Error refreshing talkers: "), connection, code);
            }
        }
        ts3Functions.freeMemory(connections);

        // Announcing the client's current connection last means the final
        // currentServerConnectionChanged names it, not the last established connection in the
        // list. A handle of 0 means none.
        if (const uint64 current = ts3Functions.getCurrentServerConnectionHandlerID())
            handleCurrentServerConnectionChanged(current);
    }

    TSLogging::Log(QStringLiteral("init done"), 0, LogLevel_INFO);
    return result;
}

void Plugin_Base::handleCurrentServerConnectionChanged(uint64 connection) {
    int status = 0;
    // A non-zero code is an error and ends the call. Otherwise only an established connection
    // reaches the hook, so a tab that is still connecting is not announced.
    if (const unsigned int code = ts3Functions.getConnectionStatus(connection, &status)) {
        TSLogging::ReportError(QStringLiteral("ts3plugin_currentServerConnectionChanged"), connection, code);
        return;
    }
    if (status == STATUS_CONNECTION_ESTABLISHED) currentServerConnectionChanged(connection);
}

void Plugin_Base::handleConnectStatusChange(uint64 connection, int newStatus, unsigned int errorNumber) {
    // The talk tracker sees every status before any hook does.
    talkers()->onConnectStatusChanged(connection, newStatus, errorNumber);

    if (newStatus == STATUS_CONNECTION_ESTABLISHED) {
        // An established connection is offered as current. Then a move of the own client into its
        // channel is synthesised, so components learn where the own client is.
        handleCurrentServerConnectionChanged(connection);

        anyID me = 0;
        if (ts3Functions.getClientID(connection, &me) != ERROR_ok) {
            // Without the own id nothing below can be asked meaningfully.
            TSLogging::ReportError(QStringLiteral("(ts3plugin_onConnectStatusChangeEvent) Error getting my clientID"));
        } else {
            uint64 channel = 0;
            if (const unsigned int code = ts3Functions.getChannelOfClient(connection, me, &channel)) {
                TSLogging::ReportError(
                    QStringLiteral("(ts3plugin_onConnectStatusChangeEvent) Error getting my clients channel id"),
                    connection, code);
            } else if (const anyID own = filter_move_event(connection, me, channel, ENTER_VISIBILITY)) {
                // The own client enters its channel from nowhere.
                onClientMoveEvent(connection, me, 0, channel, ENTER_VISIBILITY, own, "");
            }
        }
    }
    // The status hook runs last, after the synthetic move.
    onConnectStatusChangeEvent(connection, newStatus, errorNumber);
}

anyID Plugin_Base::filter_move_event(uint64 connection, anyID client, uint64 newChannel, int visibility) {
    // A new channel of 0 means the client left. Such a move is dropped when the connection's
    // status cannot be read or it is disconnected. Otherwise, any non-leaving move of a query
    // client is dropped.
    if (newChannel == 0) {
        int status = 0;
        if (const unsigned int code = ts3Functions.getConnectionStatus(connection, &status)) {
            TSLogging::ReportError(QStringLiteral("(filter_move_event)"), connection, code);
            return 0;
        }
        if (status == STATUS_DISCONNECTED) return 0;
    } else if (visibility != LEAVE_VISIBILITY && TSHelpers::IsQueryClient(connection, client)) {
        return 0;
    }

    anyID me = 0;
    // 0 signals a drop, so a failure to read the own id also drops the event.
    if (const unsigned int code = ts3Functions.getClientID(connection, &me)) {
        TSLogging::ReportError(QStringLiteral("(ts3plugin_onClientMoveEvent)"), connection, code);
        return 0;
    }
    return me;
}

void Plugin_Base::handleClientMove(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel,
                                   int visibility, const char* moveMessage) {
    if (const anyID me = filter_move_event(connection, client, newChannel, visibility))
        onClientMoveEvent(connection, client, oldChannel, newChannel, visibility, me, moveMessage);
}

// The timeout hook takes no old channel.
void Plugin_Base::handleClientMoveTimeout(uint64 connection, anyID client, uint64 /*oldChannel*/, uint64 newChannel,
                                          int visibility, const char* timeoutMessage) {
    if (const anyID me = filter_move_event(connection, client, newChannel, visibility))
        onClientMoveTimeoutEvent(connection, client, newChannel, me, timeoutMessage);
}

void Plugin_Base::handleClientMoveMoved(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel,
                                        int visibility, anyID mover, const char* moverName,
                                        const char* moverUniqueIdentifier, const char* moveMessage) {
    if (const anyID me = filter_move_event(connection, client, newChannel, visibility))
        onClientMoveMovedEvent(connection, client, oldChannel, newChannel, visibility, me, mover, moverName,
                               moverUniqueIdentifier, moveMessage);
}

void Plugin_Base::handleTalkStatusChange(uint64 connection, int status, int isReceivedWhisper, anyID client) {
    // The tracker decides whether the talker is the own client, and the hook receives that answer.
    const bool isMe = talkers()->onTalkStatusChangeEvent(connection, status, isReceivedWhisper, client);
    onTalkStatusChangeEvent(connection, status, isReceivedWhisper, client, isMe);
}

void Plugin_Base::handleMenuItemEvent(uint64 connection, PluginMenuType type, int menuItemID, uint64 selectedItemID) {
    // The menu event is signalled first. Then the info data of the selected item is refreshed; any
    // menu type other than channel or client maps to a server item.
    emit contextMenu()->FireContextMenuEvent(connection, type, menuItemID, selectedItemID);
    PluginItemType itemType = PLUGIN_SERVER;
    if (type == PLUGIN_MENU_TYPE_CHANNEL) itemType = PLUGIN_CHANNEL;
    else if (type == PLUGIN_MENU_TYPE_CLIENT) itemType = PLUGIN_CLIENT;
    infoData()->RequestUpdate(connection, selectedItemID, itemType);
}
