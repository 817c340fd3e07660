/*
 * These tests drive Plugin_Base through the simulated client. RecordingPlugin turns each hook it
 * overrides into one text line in `calls`, so a test compares the lines joined with '|' against
 * the sequence it expects. PluginBaseTest calls the handle* methods directly and checks which hook
 * calls and log lines result: the replay of existing connections at init, the filtering of move
 * events, and client functions made to fail. EntryPointTest attaches the linked plugin's exported
 * entry points and goes through registration, init and shutdown via the host. MenuClickTest checks
 * that a menu click emits the context-menu signal and refreshes the info frame that was last
 * shown.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdlib>
#include <utility>

#include "host/linked_plugin.h"
#include "tests/simulated_client_fixture.h"
#include "plugin/plugin_base.h"
#include "radio/talkers.h"
#include "ts/ts_context_menu.h"
#include "ts/ts_info_data.h"
#include "ts/ts_interfaces.h"

using tandrel::host::Host;

namespace {

// Records every hook call as one readable line.
class RecordingPlugin : public Plugin_Base {
public:
    RecordingPlugin() : Plugin_Base("recording") {}

    int init() override {
        calls << "init";
        return 7;
    }
    void shutdown() override { calls << "shutdown"; }
    void currentServerConnectionChanged(uint64 c) override { calls << QString("tab(%1)").arg(c); }
    void onConnectStatusChangeEvent(uint64 c, int s, unsigned int e) override {
        calls << QString("status(%1,%2,%3)").arg(c).arg(s).arg(e);
    }
    void onClientMoveEvent(uint64 c, anyID client, uint64 from, uint64 to, int vis, anyID me,
                           const char* msg) override {
        // An empty msg leaves nothing after the last comma, as in the "move(...,)" part of
        // sceneCalls.
        calls << QString("move(%1,%2,%3,%4,%5,%6,%7)").arg(c).arg(client).arg(from).arg(to).arg(vis).arg(me).arg(msg);
    }
    void onClientMoveTimeoutEvent(uint64 c, anyID client, uint64 to, anyID me, const char* msg) override {
        calls << QString("timeout(%1,%2,%3,%4,%5)").arg(c).arg(client).arg(to).arg(me).arg(msg);
    }
    void onClientMoveMovedEvent(uint64 c, anyID client, uint64 from, uint64 to, int vis, anyID me, anyID mover,
                                const char* moverName, const char*, const char*) override {
        calls << QString("moved(%1,%2,%3,%4,%5,%6,%7,%8)")
                     .arg(c)
                     .arg(client)
                     .arg(from)
                     .arg(to)
                     .arg(vis)
                     .arg(me)
                     .arg(mover)
                     .arg(moverName);
    }
    void onTalkStatusChangeEvent(uint64 c, int s, int w, anyID client, bool isMe) override {
        // isMe is formatted as 1 or 0, which the expected strings in the talk-event test rely on.
        calls << QString("talk(%1,%2,%3,%4,%5)").arg(c).arg(s).arg(w).arg(client).arg(isMe);
    }

    QStringList calls;
};

// An info-frame provider that writes a fixed text (or nothing).
class Provider : public QObject, public InfoDataInterface {
    Q_OBJECT
    Q_INTERFACES(InfoDataInterface)
public:
    // The provider writes `text` into the frame and returns `result`, so a test can choose both
    // what is shown and the return value.
    Provider(QString text, bool result) : text(std::move(text)), result(result) {}
    bool onInfoData(uint64, uint64, PluginItemType, uint64, QTextStream& data) override {
        data << text;
        return result;
    }
    QString text;
    bool result;
};

class MenuClickTest : public SimulatedClientTest {
protected:
    RecordingPlugin root;
};

class PluginBaseTest : public SimulatedClientTest {
protected:
    RecordingPlugin plugin;
};

// Builds the hook lines expected for one established connection replayed at init: statuses 1, 2
// and 3, a tab change, the own client moving from channel 0 into `channel` with visibility 0 and
// an empty message, status 4, and another tab change. For example, c = 5, me = 1, channel = 2
// gives "...|move(5,1,0,2,0,1,)|...".
QString sceneCalls(uint64 c, anyID me, uint64 channel) {
    return QString("status(%1,1,0)|status(%1,2,0)|status(%1,3,0)|tab(%1)|move(%1,%2,0,%3,0,%2,)|status(%1,4,0)|tab(%1)")
        .arg(c)
        .arg(me)
        .arg(channel);
}

}  // namespace

TEST_F(PluginBaseTest, StartUpReplaysEveryConnectionThatExists) {
    const uint64 first = host->addConnection("One");
    const uint64 lobby1 = host->addChannel(first, "Lobby");
    const anyID me1 = host->addOwnClient(first, "Me", lobby1);
    const uint64 second = host->addConnection("Two");
    const uint64 lobby2 = host->addChannel(second, "Lobby");
    const anyID me2 = host->addOwnClient(second, "Me", lobby2);
    // This connection is left connecting, so only its first status line is replayed.
    const uint64 connecting = host->addConnection("Three", STATUS_CONNECTING);
    host->setCurrentConnection(second);

    EXPECT_EQ(plugin.handleInit(), 7);

    const QString expected = QString("init|") + sceneCalls(first, me1, lobby1) + "|" + sceneCalls(second, me2, lobby2) +
                             QString("|status(%1,1,0)|tab(%2)").arg(connecting).arg(second);
    EXPECT_EQ(plugin.calls.join('|'), expected);
    EXPECT_TRUE(host->hasLogLine("init done"));
}

TEST_F(PluginBaseTest, StartUpWithoutConnectionListStillFinishes) {
    host->addConnection("One");
    // With the connection list unreadable there is nothing to replay, yet init must still return
    // and log its closing line.
    host->failFunction("getServerConnectionHandlerList", tandrel::host::kErrorUndefined);
    EXPECT_EQ(plugin.handleInit(), 7);
    EXPECT_EQ(plugin.calls.join('|'), "init");
    const auto texts = host->logTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "init");
    EXPECT_EQ(texts.back(), "init done");
}

TEST_F(PluginBaseTest, UnreadableOwnIdStopsAfterOneReport) {
    const uint64 c = host->addConnection("One", STATUS_CONNECTION_ESTABLISHING);
    host->addOwnClient(c, "Me", host->addChannel(c, "Lobby"));
    host->setConnectionStatus(c, STATUS_CONNECTION_ESTABLISHED);
    host->failFunction("getClientID", tandrel::host::kErrorNotConnected);
    // With the own id unreadable, the plugin must not go on to look up its channel, and it logs a
    // single error.
    plugin.handleConnectStatusChange(c, STATUS_CONNECTION_ESTABLISHED, 0);

    EXPECT_EQ(host->callCount("getChannelOfClient"), 0u);
    EXPECT_TRUE(host->hasLogLine("(ts3plugin_onConnectStatusChangeEvent) Error getting my clientID"));
    // Only the tab change and the status reach the hooks; no move line is replayed for the own
    // client.
    EXPECT_EQ(plugin.calls.join('|'), QString("tab(%1)|status(%1,4,0)").arg(c));
}

TEST_F(PluginBaseTest, MoveEventsAreFilteredAsTheTableSays) {
    struct Case {
        const char* what;
        int status;  // connection status while the event arrives
        bool query;  // the moving client is a query client
        uint64 newChannel;
        int visibility;
        const char* failing;  // client function made to fail, or nullptr
        bool delivered;
        const char* report;  // expected log text, or nullptr
    };
    // Visibility follows the client's values: 0 entering, 1 staying, 2 leaving. A query client
    // entering view is dropped, but one leaving is delivered. Leaving the server (channel 0) is
    // delivered only while connected. An unreadable status or own id drops the event and logs the
    // given text.
    const Case cases[] = {
        {"normal client moves", 4, false, 2, 1, nullptr, true, nullptr},
        {"query client enters", 4, true, 2, 0, nullptr, false, nullptr},
        {"query client leaves view", 4, true, 2, 2, nullptr, true, nullptr},
        {"client leaves server", 4, false, 0, 2, nullptr, true, nullptr},
        {"client leaves while disconnected", 0, false, 0, 2, nullptr, false, nullptr},
        {"status unreadable on leave", 4, false, 0, 2, "getConnectionStatus", false, "(filter_move_event)"},
        {"own id unreadable", 4, false, 2, 1, "getClientID", false, "(ts3plugin_onClientMoveEvent)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto scene = host->buildDefaultScene();
        host->setConnectionStatus(scene.connection, k.status);
        const anyID mover = k.query ? scene.query : scene.alice;
        plugin.calls.clear();
        host->clearRecords();
        // The failure is set after the scene is built, so building the scene is not affected.
        if (k.failing) host->failFunction(k.failing, tandrel::host::kErrorUndefined);

        plugin.handleClientMove(scene.connection, mover, scene.lobby, k.newChannel, k.visibility, "m");
        plugin.handleClientMoveTimeout(scene.connection, mover, scene.lobby, k.newChannel, k.visibility, "t");
        plugin.handleClientMoveMoved(scene.connection, mover, scene.lobby, k.newChannel, k.visibility, scene.bob, "Bob",
                                     "uid", "mm");
        // Failures are cleared before the checks, so calls made by the checks succeed.
        host->clearFailures();

        if (k.delivered) {
            const QString base = QString("%1,%2").arg(scene.connection).arg(mover);
            // The timeout line records no from-channel or visibility. With base "c,mover", %3 is
            // the new channel and %5 the own id.
            EXPECT_EQ(plugin.calls.join('|'),
                      QString("move(%1,%2,%3,%4,%5,m)|timeout(%1,%3,%5,t)|moved(%1,%2,%3,%4,%5,%6,Bob)")
                          .arg(base)
                          .arg(scene.lobby)
                          .arg(k.newChannel)
                          .arg(k.visibility)
                          .arg(scene.me)
                          .arg(scene.bob));
        } else {
            EXPECT_TRUE(plugin.calls.isEmpty()) << plugin.calls.join('|').toStdString();
        }
        if (k.report) {
            EXPECT_TRUE(host->hasLogLine(k.report));
        }
        // A fresh Host for each case keeps scenes, records and failures from carrying over. The
        // function table the plugin calls through is then taken from the new host.
        host.reset();
        host = std::make_unique<Host>();
        ts3Functions = host->functions();
    }
}

TEST_F(PluginBaseTest, TalkEventsTellWhetherTheyConcernTheOwnClient) {
    auto scene = host->buildDefaultScene();
    plugin.handleTalkStatusChange(scene.connection, STATUS_TALKING, 0, scene.me);
    plugin.handleTalkStatusChange(scene.connection, STATUS_TALKING, 1, scene.alice);
    EXPECT_EQ(plugin.calls.join('|'),
              QString("talk(%1,1,0,%2,1)|talk(%1,1,1,%3,0)").arg(scene.connection).arg(scene.me).arg(scene.alice));
    // After the own client starts talking, isMeTalking reports the connection it talks on.
    EXPECT_EQ(plugin.talkers()->isMeTalking(), scene.connection);
}

// The exported entry points driven by the simulator, as the client drives the library.
class EntryPointTest : public SimulatedClientTest {};

// A second registration before init builds the new root object first and destroys the old one after.
TEST_F(EntryPointTest, ASecondRegistrationBuildsTheNewRootBeforeTheOldOneGoes) {
    std::string error;
    ASSERT_TRUE(host->attachPlugin(tandrel::host::linkedPluginEntryPoints(), &error)) << error;
    host->setFunctionPointers();
    host->registerPluginId("first");
    const int live = Plugin_Base::liveCount();
    // The peak is reset after the first root exists, so it measures only what the second
    // registration does.
    Plugin_Base::resetPeakLiveCount();
    host->registerPluginId("second");
    EXPECT_EQ(Plugin_Base::liveCount(), live) << "the old root object went";
    // A peak of live + 1 shows both roots existed at once, with the old one destroyed only after
    // the new one was built.
    EXPECT_EQ(Plugin_Base::peakLiveCount(), live + 1) << "the new root object existed before the old one went";
    // The linked root's init returns 0, unlike RecordingPlugin's 7.
    EXPECT_EQ(host->initPlugin(), 0);
    host->shutdownPlugin();
}

TEST_F(EntryPointTest, ConstantsAndLifecycle) {
    std::string error;
    ASSERT_TRUE(host->attachPlugin(tandrel::host::linkedPluginEntryPoints(), &error)) << error;
    host->buildDefaultScene();
    ASSERT_TRUE(host->startPlugin("first", &error)) << error;

    const auto info = host->pluginInfo();
    EXPECT_EQ(info.name, "Tandrel");
    EXPECT_EQ(info.infoTitle, "Tandrel");
    EXPECT_EQ(info.version, "1.1.1");
    EXPECT_EQ(info.apiVersion, 26);
    EXPECT_EQ(info.description, "Features:\n- Tandrel\n- Radio FX\n");
    EXPECT_EQ(info.commandKeyword, "radio");
    EXPECT_EQ(info.offersConfigure, 0);
    EXPECT_EQ(ts3plugin_name(), ts3plugin_infoTitle());
    // Any command text, empty or not, returns 0.
    EXPECT_EQ(host->sendCommand(1, ""), 0);
    EXPECT_EQ(host->sendCommand(1, "anything at all"), 0);
    EXPECT_EQ(host->sendServerError(1, "boom", 1, "rc", "extra"), 0);
    ts3plugin_freeMemory(nullptr);

    // An id registered while the plugin runs (some clients register only after init) goes to the
    // running root object; a second init changes nothing.
    host->registerPluginId("second");
    EXPECT_EQ(host->initPlugin(), 0);
    host->shutdownPlugin();
    // Registration after shutdown creates a fresh root object.
    host->registerPluginId("third");
    EXPECT_EQ(host->initPlugin(), 0);
    host->shutdownPlugin();

    int inits = 0;
    for (const auto& text : host->logTexts()) inits += text == "init done";
    EXPECT_EQ(inits, 2);
}

TEST_F(MenuClickTest, AMenuClickIsAnnouncedAndRefreshesTheInfoFrame) {
    auto scene = host->buildDefaultScene();
    // Signal argument 2 carries the menu item id and argument 3 the selected item id, as checked
    // below.
    QSignalSpy clicks(root.contextMenu(), &TSContextMenu::FireContextMenuEvent);
    Provider provider("x", true);
    root.infoData()->RegisterProvider(&provider, true, 1);
    char* text = nullptr;
    // The client shows a server's frame with the connection as the item id.
    root.infoData()->onInfoData(scene.connection, scene.connection, PLUGIN_SERVER, &text);
    // The text handed back is released with std::free.
    std::free(text);

    root.handleMenuItemEvent(scene.connection, PLUGIN_MENU_TYPE_GLOBAL, 3, 77);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks[0][2].toInt(), 3);
    EXPECT_EQ(clicks[0][3].toULongLong(), 77u);
    // A global item refreshes as a server item: the server's frame shown is refreshed.
    ASSERT_EQ(host->infoUpdateRequests().size(), 1u);
    EXPECT_EQ(host->infoUpdateRequests()[0].itemType, PLUGIN_SERVER);
    EXPECT_EQ(host->infoUpdateRequests()[0].itemId, scene.connection);
    // Records are cleared, so the next checks count only refresh requests made after this point.
    host->clearRecords();

    text = nullptr;
    root.infoData()->onInfoData(scene.connection, scene.alice, PLUGIN_CLIENT, &text);
    std::free(text);
    // With a client's frame shown, a global item refreshes nothing; that client's item does.
    root.handleMenuItemEvent(scene.connection, PLUGIN_MENU_TYPE_GLOBAL, 3, 0);
    // The shown frame is a client's, so a global click has no server frame to refresh.
    EXPECT_TRUE(host->infoUpdateRequests().empty());
    root.handleMenuItemEvent(scene.connection, PLUGIN_MENU_TYPE_CLIENT, 1, scene.alice);
    ASSERT_EQ(host->infoUpdateRequests().size(), 1u);
    EXPECT_EQ(host->infoUpdateRequests()[0].itemType, PLUGIN_CLIENT);
    EXPECT_EQ(host->infoUpdateRequests()[0].itemId, scene.alice);
}

#include "test_plugin_base.moc"
