/*
 * Tests three registries against a simulated client. TSServersInfo keeps a TSServerInfo per
 * connection and builds group lists from entry events closed by a finished event. TSContextMenu
 * collects menu items and a plugin icon until onInitMenus hands them to the client as heap arrays.
 * TSInfoData asks registered providers, in priority order, for the text of the info frame.
 * BareRoot gives the menu and info registries their parent, plugin id and translator, and the
 * tests release what the registries hand out with std::free.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTextStream>

#include <cstdlib>
#include <string>

#include "tests/simulated_client_fixture.h"
#include "ts/translator.h"
#include "ts/ts_context_menu.h"
#include "ts/ts_info_data.h"
#include "ts/ts_interfaces.h"
#include "ts/ts_servers_info.h"

using tandrel::host::GroupEntry;

namespace {

// The least a root object is to the registries: their parent, with the plugin's id and translator.
class BareRoot : public QObject, public PluginRootInterface {
    Q_OBJECT
    Q_INTERFACES(PluginRootInterface)
public:
    // Each accessor returns a member that the root itself owns, so both registries live exactly as
    // long as the root.
    const char* pluginId() const override { return "bare"; }
    Translator* translator() override { return &m_translator; }
    TSContextMenu* contextMenu() override { return &m_menu; }
    TSInfoData* infoData() override { return &m_info; }

private:
    // Each member is built with the root as its parent; the translator also gets the name
    // "plugin".
    Translator m_translator{this, QStringLiteral("plugin")};
    TSContextMenu m_menu{this};
    TSInfoData m_info{this};
};

// An info-frame provider that writes a fixed text (or nothing).
class Provider : public QObject, public InfoDataInterface {
    Q_OBJECT
    Q_INTERFACES(InfoDataInterface)
public:
    Provider(QString text, bool result) : text(std::move(text)), result(result) {}
    // Records the own id it was given and writes its text whatever it returns, so the info tests
    // can check both the id passed in and how the result shapes the joined output.
    bool onInfoData(uint64, uint64, PluginItemType, uint64 own, QTextStream& data) override {
        lastOwn = own;
        data << text;
        return result;
    }
    QString text;
    bool result;
    uint64 lastOwn = 0;
};

// A QObject without InfoDataInterface, which RegisterProvider must reject.
class NotAProvider : public QObject {};

using GroupMap = QMap<uint64, QString>;
// Builds a group map from a braced list so it can be compared with signal arguments.
GroupMap groups(std::initializer_list<std::pair<const uint64, QString>> list) { return GroupMap(list); }

// Frees each item up to the null terminator, then the array and the icon; a null item array skips
// the loop.
void freeMenus(PluginMenuItem** items, char* icon) {
    for (PluginMenuItem** it = items; it && *it; ++it) std::free(*it);
    std::free(items);
    std::free(icon);
}

}  // namespace

class ServersInfoTest : public SimulatedClientTest {
protected:
    // A fresh cache for each test, so no connection is known until a test looks one up or sends an
    // event.
    TSServersInfo cache;
};

// Channel group entries whose type argument is 0 are dropped. The finished event makes the
// connection's TSServerInfo emit channelGroupListUpdated, with the map as the second argument.
TEST_F(ServersInfoTest, ChannelGroupListsKeepOnlyRegularGroups) {
    const uint64 c = host->addConnection("S");
    QSignalSpy channelLists(cache.get_server_info(c, true), &TSServerInfo::channelGroupListUpdated);
    QSignalSpy serverLists(&cache, &TSServersInfo::serverGroupListUpdated);

    cache.onChannelGroupListEvent(c, 1, "Template", 0, 0, 0);
    cache.onChannelGroupListEvent(c, 5, "Channel Admin", 1, 0, 0);
    cache.onChannelGroupListEvent(c, 8, "Guest", 1, 0, 0);
    cache.onChannelGroupListFinishedEvent(c);
    ASSERT_EQ(channelLists.count(), 1);
    EXPECT_EQ(channelLists[0][1].value<GroupMap>(), groups({{5, "Channel Admin"}, {8, "Guest"}}));

    // A list without a regular group opens nothing: the previous map comes again.
    cache.onChannelGroupListEvent(c, 2, "Template only", 0, 0, 0);
    cache.onChannelGroupListFinishedEvent(c);
    ASSERT_EQ(channelLists.count(), 2);
    EXPECT_EQ(channelLists[1][1].value<GroupMap>(), groups({{5, "Channel Admin"}, {8, "Guest"}}));

    // Server group lists keep every type and are re-emitted by the cache; channel lists are not.
    cache.onServerGroupListEvent(c, 1, "Template", 0, 0, 0);
    cache.onServerGroupListEvent(c, 6, "Admin", 1, 0, 0);
    cache.onServerGroupListFinishedEvent(c);
    ASSERT_EQ(serverLists.count(), 1);
    EXPECT_EQ(serverLists[0][0].toULongLong(), c);
    EXPECT_EQ(serverLists[0][1].value<GroupMap>(), groups({{1, "Template"}, {6, "Admin"}}));
}

// Entries gather until a finished event, even across what was meant as two lists. After a finished
// event the next list starts empty, so 9 alone is emitted.
TEST_F(ServersInfoTest, AListThatNeverEndsMergesWithTheNext) {
    const uint64 c = host->addConnection("S");
    QSignalSpy serverLists(&cache, &TSServersInfo::serverGroupListUpdated);
    cache.onServerGroupListEvent(c, 1, "A", 1, 0, 0);
    cache.onServerGroupListEvent(c, 2, "B", 1, 0, 0);  // no finished event
    cache.onServerGroupListEvent(c, 3, "C", 1, 0, 0);
    cache.onServerGroupListFinishedEvent(c);
    ASSERT_EQ(serverLists.count(), 1);
    EXPECT_EQ(serverLists[0][1].value<GroupMap>(), groups({{1, "A"}, {2, "B"}, {3, "C"}}));

    cache.onServerGroupListEvent(c, 9, "Fresh", 1, 0, 0);
    cache.onServerGroupListFinishedEvent(c);
    EXPECT_EQ(serverLists[1][1].value<GroupMap>(), groups({{9, "Fresh"}}));
}

// A finished event for a connection that was never looked up logs "not found" and emits nothing.
// Each status change emits connectStatusChanged, and status 0 deletes the server info only through
// the event loop. The next lookup without create fails; with create it returns a new object whose
// group list is empty.
TEST_F(ServersInfoTest, UnknownConnectionsAndDisconnects) {
    const uint64 c = host->addConnection("S");
    QSignalSpy serverLists(&cache, &TSServersInfo::serverGroupListUpdated);
    QSignalSpy statuses(&cache, &TSServersInfo::connectStatusChanged);

    cache.onServerGroupListFinishedEvent(c);  // never sent an entry, never looked up
    EXPECT_TRUE(host->hasLogLine("(TSServersInfo::get_server_info): server_connection_id not found."));
    EXPECT_EQ(serverLists.count(), 0);

    TSServerInfo* info = cache.get_server_info(c, true);
    QPointer<TSServerInfo> guard(info);
    info->onServerGroupListEvent(1, "A", 1);
    for (int status : {1, 2, 3, 4, 0}) cache.onConnectStatusChanged(c, status, 0);
    EXPECT_EQ(statuses.count(), 5);
    ASSERT_TRUE(guard);  // deferred
    // Runs the pending deleteLater, after which the guard is null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);

    host->clearRecords();
    EXPECT_EQ(cache.get_server_info(c, false), nullptr);
    EXPECT_TRUE(host->hasLogLine("(TSServersInfo::get_server_info): server_connection_id not found."));
    TSServerInfo* fresh = cache.get_server_info(c, true);
    ASSERT_NE(fresh, nullptr);
    QSignalSpy freshLists(fresh, &TSServerInfo::serverGroupListUpdated);
    fresh->onServerGroupListFinishedEvent();
    EXPECT_TRUE(freshLists[0][1].value<GroupMap>().isEmpty());
}

// Getters ask the host on each call, so a rename shows at once. find_server_by_unique_id returns
// the matching connection or 0, and creates the server info of the connection it finds. A failing
// host call gives a null name and a log line but no error sound.
TEST_F(ServersInfoTest, GettersAskTheClientEachTime) {
    const uint64 a = host->addConnection("Alpha");
    host->setServerUniqueId(a, "uid-alpha=");
    host->setDefaultChannelGroup(a, 11);
    const uint64 b = host->addConnection("Beta");
    host->setServerUniqueId(b, "uid-beta=");

    TSServerInfo* info = cache.get_server_info(a, true);
    EXPECT_EQ(info->getName(), "Alpha");
    EXPECT_EQ(info->property("uniqueId").toString(), "uid-alpha=");
    EXPECT_EQ(info->getDefaultChannelGroup(), 11u);
    host->setServerName(a, "Alpha renamed");
    EXPECT_EQ(info->getName(), "Alpha renamed");

    EXPECT_EQ(cache.find_server_by_unique_id("uid-beta="), b);
    EXPECT_EQ(cache.find_server_by_unique_id("nobody"), 0u);
    EXPECT_NE(cache.get_server_info(b, false), nullptr);  // the lookup created it

    host->failFunction("getServerVariableAsString", tandrel::host::kErrorNotConnected);
    host->clearRecords();
    EXPECT_TRUE(info->getName().isNull());
    EXPECT_TRUE(host->hasLogLine("(TSServerInfo::getName())"));
    EXPECT_TRUE(host->waveFiles().empty());  // silent
}

class ContextMenuTest : public SimulatedClientTest {
protected:
    BareRoot root;
};

// Ids are handed out from 0 in order of registration, and a text of 200 characters arrives cut to
// 127. The array ends with a null entry, and the icon is passed with it. After onInitMenus,
// registering returns -1 and setting the icon returns false.
TEST_F(ContextMenuTest, ItemsAreHandedOverOnceWithTerminatorAndIcon) {
    TSContextMenu* menu = root.contextMenu();
    QSignalSpy initialized(menu, &TSContextMenu::MenusInitialized);
    EXPECT_TRUE(menu->SetPluginIcon("vel_16x16.png"));
    EXPECT_EQ(menu->RegisterMenuItem(PLUGIN_MENU_TYPE_GLOBAL, "First", "a.png"), 0);
    EXPECT_EQ(menu->RegisterMenuItem(PLUGIN_MENU_TYPE_CLIENT, QString(200, QLatin1Char('x')), "b.png"), 1);

    PluginMenuItem** items = nullptr;
    char* icon = nullptr;
    menu->onInitMenus(&items, &icon);
    ASSERT_NE(items, nullptr);
    ASSERT_NE(items[0], nullptr);
    ASSERT_NE(items[1], nullptr);
    EXPECT_EQ(items[2], nullptr);
    EXPECT_EQ(items[0]->type, PLUGIN_MENU_TYPE_GLOBAL);
    EXPECT_STREQ(items[0]->text, "First");
    EXPECT_STREQ(items[0]->icon, "a.png");
    EXPECT_EQ(items[1]->id, 1);
    EXPECT_EQ(std::string(items[1]->text), std::string(127, 'x'));
    EXPECT_STREQ(icon, "vel_16x16.png");
    EXPECT_EQ(initialized.count(), 1);
    freeMenus(items, icon);

    EXPECT_EQ(menu->RegisterMenuItem(PLUGIN_MENU_TYPE_GLOBAL, "Late", "c.png"), -1);
    EXPECT_FALSE(menu->SetPluginIcon("other.png"));
}

// Even without items the client gets an array holding only the terminator, and MenusInitialized
// still fires once.
TEST_F(ContextMenuTest, NoItemsGivesOnlyTheTerminator) {
    TSContextMenu* menu = root.contextMenu();
    QSignalSpy initialized(menu, &TSContextMenu::MenusInitialized);
    PluginMenuItem** items = nullptr;
    char* icon = nullptr;
    menu->onInitMenus(&items, &icon);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[0], nullptr);
    EXPECT_EQ(icon, nullptr);  // no plugin icon: left untouched
    EXPECT_EQ(initialized.count(), 1);
    freeMenus(items, icon);
}

class InfoDataTest : public SimulatedClientTest {
protected:
    std::string info(uint64 connection, uint64 id, PluginItemType type) {
        char* text = nullptr;
        root.infoData()->onInfoData(connection, id, type, &text);
        if (!text) return "<none>";
        std::string result(text);
        std::free(text);
        return result;
    }
    BareRoot root;
};

// Lower priority numbers write first; registering a provider again keeps its first priority. An
// object without the interface and a null pointer are rejected. The joined output is
// "first.\nsecond.\nignored". The own id passed to providers is the own client for a client item,
// the own client's channel for a channel item and 0 for a server item. Registering with false
// removes the provider.
TEST_F(InfoDataTest, ProvidersWriteInPriorityOrder) {
    auto scene = host->buildDefaultScene();
    Provider second("second", true), first("first", true), silent("ignored", false);
    NotAProvider stranger;
    TSInfoData* data = root.infoData();
    EXPECT_TRUE(data->RegisterProvider(&second, true, 2));
    EXPECT_TRUE(data->RegisterProvider(&first, true, 1));
    EXPECT_TRUE(data->RegisterProvider(&first, true, 5));  // already there: stays at 1
    EXPECT_TRUE(data->RegisterProvider(&silent, true, 3));
    EXPECT_FALSE(data->RegisterProvider(&stranger, true, 1));
    EXPECT_FALSE(data->RegisterProvider(nullptr, true, 1));

    EXPECT_EQ(info(scene.connection, scene.alice, PLUGIN_CLIENT), "first.\nsecond.\nignored");
    EXPECT_EQ(first.lastOwn, scene.me);
    info(scene.connection, scene.lobby, PLUGIN_CHANNEL);
    EXPECT_EQ(first.lastOwn, scene.lobby);  // the own client's channel
    info(scene.connection, 0, PLUGIN_SERVER);
    EXPECT_EQ(first.lastOwn, 0u);

    EXPECT_TRUE(data->RegisterProvider(&first, false, 0));
    EXPECT_EQ(info(scene.connection, scene.alice, PLUGIN_CLIENT), "second.\nignored");
}

// 255 characters pass unchanged with no log line. Longer text is trimmed of surrounding spaces,
// cut to 255 and logged, without a sound. Empty text leaves no text at all.
TEST_F(InfoDataTest, TextLengthBoundary) {
    auto scene = host->buildDefaultScene();
    Provider provider("", false);
    root.infoData()->RegisterProvider(&provider, true, 1);

    provider.text = QString(255, QLatin1Char('a'));
    EXPECT_EQ(info(scene.connection, 0, PLUGIN_SERVER), std::string(255, 'a'));
    EXPECT_FALSE(host->hasLogLine("Infodata too long for teamspeak. Shortening."));

    provider.text = QString("   ") + QString(300, QLatin1Char('b')) + "   ";
    EXPECT_EQ(info(scene.connection, 0, PLUGIN_SERVER), std::string(255, 'b'));
    EXPECT_TRUE(host->hasLogLine("Infodata too long for teamspeak. Shortening."));
    EXPECT_TRUE(host->waveFiles().empty());

    provider.text = "";
    EXPECT_EQ(info(scene.connection, 0, PLUGIN_SERVER), "<none>");
}

// When the own client id cannot be read because the connection is not connected, no text is
// produced and nothing is logged; any other error is logged.
TEST_F(InfoDataTest, QuietWhenNotConnected) {
    auto scene = host->buildDefaultScene();
    Provider provider("x", true);
    root.infoData()->RegisterProvider(&provider, true, 1);
    host->failFunction("getClientID", tandrel::host::kErrorNotConnected);
    EXPECT_EQ(info(scene.connection, scene.lobby, PLUGIN_CHANNEL), "<none>");
    EXPECT_TRUE(host->logLines().empty());

    host->failFunction("getClientID", tandrel::host::kErrorClientInvalidId);
    EXPECT_EQ(info(scene.connection, scene.lobby, PLUGIN_CHANNEL), "<none>");
    EXPECT_TRUE(host->hasLogLine("(TSInfoData::onInfoData)"));
}

// RequestUpdate asks the client only when the connection, id and item type match the item last
// shown, so another client or a channel with the same id asks nothing. RequestSelfUpdate asks only
// while the own client is shown.
TEST_F(InfoDataTest, RequestUpdateOnlyForTheShownItem) {
    auto scene = host->buildDefaultScene();
    Provider provider("x", true);
    root.infoData()->RegisterProvider(&provider, true, 1);
    info(scene.connection, scene.alice, PLUGIN_CLIENT);

    root.infoData()->RequestUpdate(scene.connection, scene.bob);            // another client
    root.infoData()->RequestUpdate(scene.connection, uint64(scene.alice));  // a channel with that id
    EXPECT_TRUE(host->infoUpdateRequests().empty());
    root.infoData()->RequestUpdate(scene.connection, scene.alice);
    ASSERT_EQ(host->infoUpdateRequests().size(), 1u);

    host->clearRecords();
    root.infoData()->RequestSelfUpdate();  // the shown client is not the own one
    EXPECT_TRUE(host->infoUpdateRequests().empty());
    info(scene.connection, scene.me, PLUGIN_CLIENT);
    root.infoData()->RequestSelfUpdate();
    ASSERT_EQ(host->infoUpdateRequests().size(), 1u);
    EXPECT_EQ(host->infoUpdateRequests()[0].itemId, scene.me);

    // A server item refreshes whatever server item is shown.
    info(scene.connection, 9, PLUGIN_SERVER);
    host->clearRecords();
    // Without an id, RequestUpdate refreshes the server item last shown, here id 9.
    root.infoData()->RequestUpdate(scene.connection);
    ASSERT_EQ(host->infoUpdateRequests().size(), 1u);
    EXPECT_EQ(host->infoUpdateRequests()[0].itemId, 9u);
}

#include "test_ts_registries.moc"
