// Loading and driving a plugin: the loader, the lifecycle, menus, the info frame and events.
#include "tests/host/host_fixture.h"

#include <thread>

namespace tandrel::host::test {
namespace {

using Lines = std::vector<std::string>;

// Substring test used for error messages and problem reports.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PluginLoader, RefusesALibraryLackingAnEntryPoint) {
    std::string error;
    // A failed load returns nullptr and explains itself in *error: the first missing entry point,
    // or "cannot load" followed by the path.
    EXPECT_EQ(PluginLibrary::load(TANDREL_BROKEN_PLUGIN_PATH, &error), nullptr);
    EXPECT_TRUE(contains(error, "ts3plugin_onChannelGroupListFinishedEvent")) << error;

    EXPECT_EQ(PluginLibrary::load("/nonexistent/plugin.so", &error), nullptr);
    EXPECT_TRUE(contains(error, "cannot load /nonexistent/plugin.so")) << error;

    auto library = PluginLibrary::load(TANDREL_TEST_PLUGIN_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    // An empty name means every entry point resolved.
    EXPECT_EQ(library->entryPoints().firstMissing(), "");
    // The plugin exports exactly this many ts3plugin_* functions.
    EXPECT_EQ(pluginEntryPointNames().size(), 30u);
}

TEST_F(HostTest, HostRefusesBrokenPluginsAndIncompleteEntryPoints) {
    std::string error;
    EXPECT_FALSE(host.loadPlugin(TANDREL_BROKEN_PLUGIN_PATH, &error));
    EXPECT_TRUE(contains(error, "ts3plugin_onChannelGroupListFinishedEvent")) << error;
    // A refused load leaves the host without a plugin.
    EXPECT_FALSE(host.hasPlugin());

    auto library = PluginLibrary::load(TANDREL_TEST_PLUGIN_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    // A copy of the resolved table with one pointer cleared: attachPlugin must check each entry
    // and name the empty one.
    PluginEntryPoints incomplete = library->entryPoints();
    incomplete.infoData = nullptr;
    EXPECT_FALSE(host.attachPlugin(incomplete, &error));
    EXPECT_TRUE(contains(error, "ts3plugin_infoData")) << error;

    // Entry points given by the caller drive the same lifecycle as a loaded library.
    ASSERT_TRUE(host.attachPlugin(library->entryPoints(), &error)) << error;
    ASSERT_TRUE(host.startPlugin("attached", &error)) << error;
    EXPECT_TRUE(host.hasLogLine("init done"));
    host.unloadPlugin();
    // Unloading ends with the plugin's shutdown entry point.
    EXPECT_EQ(host.pluginCalls().back(), "ts3plugin_shutdown");
}

TEST_F(PluginTest, LifecycleRunsInTheClientsOrder) {
    start();
    // The registered id is the fixture's default one; connection 1 is reported in status 4, the
    // same status the connect walk below ends at as STATUS_CONNECTION_ESTABLISHED.
    EXPECT_EQ(journal(), (Lines{"setFunctionPointers", "registerPluginID tandrel_test_plugin_id", "init",
                                "connection 1 status 4", "initMenus"}));
    // Only the first twelve recorded calls are compared, since more may follow them.
    const Lines calls = host.pluginCalls();
    const Lines expectedStart = {"ts3plugin_name",
                                 "ts3plugin_version",
                                 "ts3plugin_apiVersion",
                                 "ts3plugin_author",
                                 "ts3plugin_description",
                                 "ts3plugin_infoTitle",
                                 "ts3plugin_commandKeyword",
                                 "ts3plugin_offersConfigure",
                                 "ts3plugin_setFunctionPointers",
                                 "ts3plugin_registerPluginID",
                                 "ts3plugin_init",
                                 "ts3plugin_initMenus"};
    ASSERT_GE(calls.size(), expectedStart.size());
    // Cast to long for the iterator arithmetic.
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + static_cast<long>(expectedStart.size())), expectedStart);
    EXPECT_EQ(host.pluginInfo().name, "TestPlugin");
    EXPECT_EQ(host.pluginInfo().apiVersion, PLUGIN_API_VERSION);
    EXPECT_TRUE(host.pluginRunning());
    const auto lines = host.logLines();
    // Journal entries are not log lines: only the plugin's two logMessage calls appear.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "init");
    EXPECT_EQ(lines[1].text, "init done");
    EXPECT_EQ(lines[1].channel, "TestPlugin");
    EXPECT_EQ(lines[1].level, LogLevel_INFO);

    host.shutdownPlugin();
    EXPECT_EQ(journal().back(), "shutdown");
    EXPECT_FALSE(host.pluginRunning());
    // After shutdown the host refuses the talk event and does not call the plugin, so the journal
    // still ends with "shutdown".
    EXPECT_FALSE(host.setTalkStatus(scene.connection, scene.alice, STATUS_TALKING)) << "no event after shutdown";
    EXPECT_EQ(journal().back(), "shutdown");
}

TEST_F(PluginTest, FailingInitStopsBeforeTheMenusAndEvents) {
    // The plugin's init returns 1; startPlugin must report that value, skip ts3plugin_initMenus
    // and leave the menus unclickable.
    setInitResult(1);
    std::string error;
    EXPECT_FALSE(host.startPlugin(kDefaultPluginId, &error));
    EXPECT_TRUE(contains(error, "ts3plugin_init failed with 1")) << error;
    EXPECT_FALSE(journalHas("initMenus"));
    EXPECT_FALSE(host.pluginRunning());
    EXPECT_FALSE(host.clickMenuItem(scene.connection, PLUGIN_MENU_TYPE_GLOBAL, 0, 0));
}

TEST_F(PluginTest, MenusAreCollectedCheckedAndGivenBack) {
    start();
    const auto items = host.menuItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].type, PLUGIN_MENU_TYPE_GLOBAL);
    EXPECT_EQ(items[0].id, 0);
    EXPECT_EQ(items[0].text, "Settings");
    EXPECT_EQ(items[0].icon, "gear.png");
    EXPECT_EQ(items[1].type, PLUGIN_MENU_TYPE_CLIENT);
    // Menu text is kept as raw bytes and must equal the UTF-8 the plugin gave.
    EXPECT_EQ(items[1].text,
              "Toggle \xC3\xA9"
              "cho")
        << "read as UTF-8";
    EXPECT_EQ(host.pluginIcon(), "plugin.png");
    EXPECT_TRUE(host.pluginProblems().empty());
    // Four allocations: both items, the array that holds them and the icon; equal frees show each
    // went back.
    EXPECT_EQ(allocations(), 4) << "two items, the array, the icon";
    EXPECT_EQ(frees(), allocations()) << "everything went back through ts3plugin_freeMemory";
}

TEST_F(PluginTest, UnterminatedMenuTextIsReported) {
    setMenuMode(1);
    start();
    const auto problems = host.pluginProblems();
    ASSERT_EQ(problems.size(), 1u);
    // The report names the item and the 128-byte limit; the kept text is the first 127 bytes, 127
    // 'y'.
    EXPECT_TRUE(contains(problems[0], "menu item 1: text not zero-terminated within 128 bytes")) << problems[0];
    EXPECT_EQ(host.menuItems().at(1).text, std::string(127, 'y'));
    EXPECT_EQ(frees(), allocations());
}

TEST_F(PluginTest, NoMenuItemsGiveAnEmptyListAndNoIcon) {
    setMenuMode(2);
    start();
    EXPECT_TRUE(host.menuItems().empty());
    EXPECT_EQ(host.pluginIcon(), "");
    // Mode 2 allocates only the list array, so one free is expected.
    EXPECT_EQ(frees(), 1);
}

TEST_F(PluginTest, InfoTextIsCheckedDecodedAndReleased) {
    start();
    // Counted after start, so the menu frees are excluded.
    const int before = frees();
    struct Case {
        uint64 item;
        PluginItemType type;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {1, PLUGIN_CLIENT,
         std::string("Gr\xC3\xBC\xC3\x9F"
                     "e")},                 // UTF-8, as the client reads it
        {2, PLUGIN_CHANNEL, std::nullopt},  // the plugin gives no text
        {7, PLUGIN_SERVER, std::string("item 0 7")},
        {3, PLUGIN_CLIENT, std::nullopt},  // not terminated within 256 bytes
    };
    for (const Case& test : cases)
        EXPECT_EQ(host.requestInfoData(scene.connection, test.item, test.type), test.expected) << test.item;
    const auto problems = host.pluginProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(contains(problems[0], "info text not zero-terminated within 256 bytes")) << problems[0];
    // Three frees: items 1, 7 and 3; item 2 handed back nullptr, which the plugin does not count.
    EXPECT_EQ(frees() - before, 3) << "every text went back through ts3plugin_freeMemory";
    // Connection 1, item 7, type 0 for PLUGIN_SERVER.
    EXPECT_TRUE(journalHas("infoData 1 7 0"));
    const auto requests = host.infoDataRequests();
    // Every request is recorded in order, including those without text, so index 2 is item 7.
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[2].itemId, 7u);
    EXPECT_EQ(requests[2].text, std::optional<std::string>("item 0 7"));
}

TEST_F(PluginTest, TextsThatAreNotUtf8AndUnsetOutParametersAreFaults) {
    start();
    // Collects faults only while it is alive; they come in the order of the calls.
    ScopedFaultCollector collector;
    host.requestInfoData(scene.connection, 4, PLUGIN_CLIENT);  // Latin-1 text
    host.requestInfoData(scene.connection, 5, PLUGIN_CLIENT);  // *data left as the client passed it
    const auto faults = collector.faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_TRUE(contains(faults[0], "info text is not valid UTF-8")) << faults[0];
    EXPECT_TRUE(contains(faults[1], "ts3plugin_infoData left *data unset")) << faults[1];
}

TEST_F(HostTest, Utf8IsCheckedStrictly) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"ASCII", "plain", true},
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x80\xA6", true},
        {"four-byte", "\xF0\x9F\x93\xBB", true},
        {"Latin-1 byte", "\xE9", false},
        {"stray continuation", "\x80", false},
        {"cut off", "ab\xE2\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    // Strict checking rejects a lone high byte, a stray continuation, a sequence cut short, an
    // overlong encoding, a surrogate and a code point past U+10FFFF.
    for (const Case& test : cases) EXPECT_EQ(isValidUtf8(test.text.data(), test.text.size()), test.valid) << test.what;
}

TEST_F(PluginTest, TheServerAnswersAMoveLaterAndRefusesItWithAnErrorEvent) {
    start();
    const uint64 c = scene.connection;
    // Filler sits in afk, and Full gets a limit of 0, so any move into it is refused as full.
    host.addClient(c, "Filler", scene.afk);
    host.addChannel(c, "Full", 0, "", 0);
    const uint64 full = host.channelByPath(c, {"Full"});
    host.setChannelMaxClients(c, full, 0);
    struct Case {
        const char* what;
        anyID client;
        uint64 channel;
        const char* password;
        unsigned int answer;
    };
    // The briefing password is "secret", used by the accepted move below; a null password is
    // refused like a wrong one.
    const std::vector<Case> refusals = {
        {"wrong password", scene.me, scene.briefing, "wrong", kErrorChannelInvalidPassword},
        {"null password", scene.me, scene.briefing, nullptr, kErrorChannelInvalidPassword},
        {"already there", scene.me, scene.lobby, "", kErrorChannelAlreadyIn},
        {"channel full", scene.me, full, "", kErrorChannelMaxClients},
        {"unknown channel", scene.me, 999, "", kErrorChannelInvalidId},
        {"unknown client", 999, scene.afk, "", kErrorClientInvalidId},
    };
    for (const Case& test : refusals) {
        // Cleared per case so the journal checks see only this case's events.
        clearJournal();
        // The call only queues the request; the refusal arrives as an error event when
        // processEvents runs, and no move event is sent.
        EXPECT_EQ(f.requestClientMove(c, test.client, test.channel, test.password, "rc"), kErrorOk)
            << test.what << ": the client only sends the request";
        ASSERT_TRUE(host.processEvents());
        EXPECT_TRUE(journalHas("onServerErrorEvent 1 " + std::to_string(test.answer))) << test.what;
        EXPECT_FALSE(journalMentions("onClientMove")) << test.what;
        // The latest move request records the server's answer as its serverResult.
        EXPECT_EQ(host.moveRequests().back().serverResult, std::optional<unsigned int>(test.answer)) << test.what;
    }
    EXPECT_EQ(host.client(c, scene.me)->channel, scene.lobby);

    clearJournal();
    ASSERT_EQ(f.requestClientMove(c, scene.me, scene.briefing, "secret", nullptr), kErrorOk);
    EXPECT_EQ(host.client(c, scene.me)->channel, scene.lobby) << "nothing changes before the server answers";
    // Until processEvents runs, the request has no server answer and the model is unchanged.
    EXPECT_FALSE(host.moveRequests().back().serverResult.has_value());
    ASSERT_TRUE(host.processEvents());
    EXPECT_EQ(host.client(c, scene.me)->channel, scene.briefing);
    // Visibility 1 followed by the empty move message, so the line ends in a space.
    EXPECT_TRUE(journalHas("onClientMoveEvent 1 " + std::to_string(scene.me) + " " + std::to_string(scene.lobby) + " " +
                           std::to_string(scene.briefing) + " 1 "));
    EXPECT_FALSE(journalMentions("onServerErrorEvent"));
    EXPECT_EQ(host.moveRequests().back().outcome(), kErrorOk);
}

TEST_F(PluginTest, MutesAreAnsweredLaterAndAListWithAnUnknownIdIsRefusedWhole) {
    start();
    const uint64 c = scene.connection;
    // Both id lists end with 0.
    const anyID good[] = {scene.alice, scene.bob, 0};
    const anyID bad[] = {scene.carol, 999, 0};
    EXPECT_EQ(f.requestMuteClients(c, good, nullptr), kErrorOk);
    // Both lists are accepted for sending; only the answers differ.
    EXPECT_EQ(f.requestMuteClients(c, bad, nullptr), kErrorOk);
    EXPECT_FALSE(host.client(c, scene.alice)->mutedByMe) << "nothing changes before the server answers";
    ASSERT_TRUE(host.processEvents());
    EXPECT_TRUE(host.client(c, scene.alice)->mutedByMe);
    EXPECT_TRUE(host.client(c, scene.bob)->mutedByMe);
    // Carol stays unmuted because her list also holds 999 and is refused as a whole, giving one
    // error event.
    EXPECT_FALSE(host.client(c, scene.carol)->mutedByMe);
    EXPECT_TRUE(journalHas("onServerErrorEvent 1 " + std::to_string(kErrorClientInvalidId)));
    // An unknown connection is refused at once and nothing is queued.
    EXPECT_EQ(f.requestMuteClients(777, good, nullptr), kErrorConnectionInvalidId) << "no connection: not sent";
}

TEST_F(PluginTest, MovesRequestedOnAWorkerThreadArriveOnTheMainThread) {
    start();
    const uint64 c = scene.connection;
    unsigned int result = 1;
    // The worker only queues the request; the callback waits for processEvents on the main thread.
    std::thread worker([&] { result = f.requestClientMove(c, scene.alice, scene.teamB, "", nullptr); });
    worker.join();
    ASSERT_EQ(result, kErrorOk);
    ASSERT_TRUE(host.processEvents());
    const std::string event = "onClientMoveMovedEvent 1 " + std::to_string(scene.alice) + " " +
                              std::to_string(scene.teamA) + " " + std::to_string(scene.teamB) + " 1 " +
                              std::to_string(scene.me) + " Me ";
    // Had the callback run on the worker, the plugin would have appended " [other thread]" to this
    // line; the mover is the own client "Me" and the message is empty.
    EXPECT_TRUE(journalHas(event)) << "moved by the own client, delivered on the main thread";

    // Talk events from another thread are queued the same way.
    std::thread talker([&] { host.setTalkStatus(c, scene.carol, STATUS_TALKING); });
    talker.join();
    ASSERT_TRUE(host.processEvents());
    EXPECT_TRUE(journalHas("onTalkStatusChangeEvent 1 1 0 " + std::to_string(scene.carol)));
}

TEST_F(PluginTest, FlushConfirmsTheNicknameWithASelfVariableEvent) {
    start();
    // The nickname is only set locally; the flush sends it, and the answer arrives through
    // processEvents.
    ASSERT_EQ(f.setClientSelfVariableAsString(scene.connection, CLIENT_NICKNAME, "Trinity"), kErrorOk);
    ASSERT_EQ(f.flushClientSelfUpdates(scene.connection, nullptr), kErrorOk);
    ASSERT_TRUE(host.processEvents());
    // Flag 1 for the nickname, old value "Me", new value "Trinity".
    EXPECT_TRUE(journalHas("onClientSelfVariableUpdateEvent 1 1 Me Trinity"));
}

TEST_F(PluginTest, ConnectionEventsWalkTheStatusesAndUpdateTheModel) {
    // Added before start, so init sees connection 2 in status 0.
    const uint64 second = host.addConnection("Second", STATUS_DISCONNECTED);
    const uint64 lobby = host.addChannel(second, "Lobby");
    const anyID me = host.addOwnClient(second, "Me2", lobby);
    const anyID other = host.addClient(second, "Other", lobby);
    start();
    EXPECT_TRUE(journalHas("connection 2 status 0"));

    ASSERT_TRUE(host.connect(second));
    const Lines all = journal();
    // Connecting emits four status events, 1 through 4, each with error 0; they are the last four
    // entries.
    const Lines walk(all.end() - 4, all.end());
    EXPECT_EQ(walk, (Lines{"onConnectStatusChangeEvent 2 1 0", "onConnectStatusChangeEvent 2 2 0",
                           "onConnectStatusChangeEvent 2 3 0", "onConnectStatusChangeEvent 2 4 0"}));
    EXPECT_EQ(host.connectionStatus(second), STATUS_CONNECTION_ESTABLISHED);

    // The extra true marks the talk as a received whisper, which the journal shows as the 1 before
    // the client id.
    ASSERT_TRUE(host.setTalkStatus(second, other, STATUS_TALKING, true));
    ASSERT_TRUE(host.setTalkStatus(second, me, STATUS_TALKING));
    EXPECT_EQ(host.client(second, other)->talkStatus, STATUS_TALKING);
    EXPECT_TRUE(host.client(second, other)->whispering);
    EXPECT_EQ(host.client(second, me)->talkStatus, STATUS_TALKING);
    EXPECT_TRUE(journalHas("onTalkStatusChangeEvent 2 1 1 " + std::to_string(other)));

    // Disconnecting with 5 reports status 0 with error 5, resets talk status and makes client
    // queries fail with kErrorNotConnected.
    ASSERT_TRUE(host.disconnect(second, 5));
    EXPECT_EQ(journal().back(), "onConnectStatusChangeEvent 2 0 5");
    EXPECT_EQ(host.client(second, other)->talkStatus, STATUS_NOT_TALKING);
    anyID id = 0;
    EXPECT_EQ(f.getClientID(second, &id), kErrorNotConnected);
}

TEST_F(PluginTest, ClientEventsFollowTheModel) {
    start();
    const uint64 c = scene.connection;
    const std::string lobby = std::to_string(scene.lobby);
    const anyID eve = host.clientConnects(c, "Eve", scene.lobby);
    // A connecting client moves in from channel 0 with visibility 0 and an empty message.
    EXPECT_EQ(journal().back(), "onClientMoveEvent 1 " + std::to_string(eve) + " 0 " + lobby + " 0 ");
    ASSERT_TRUE(host.moveClient(c, eve, scene.afk));
    EXPECT_EQ(host.client(c, eve)->channel, scene.afk);
    ASSERT_TRUE(host.moveClientBy(c, scene.bob, scene.lobby, scene.alice, "go"));
    // Bob goes from teamA to the lobby, moved by Alice with message "go".
    EXPECT_EQ(journal().back(), "onClientMoveMovedEvent 1 " + std::to_string(scene.bob) + " " +
                                    std::to_string(scene.teamA) + " " + lobby + " 1 " + std::to_string(scene.alice) +
                                    " Alice go");
    ASSERT_TRUE(host.clientDisconnects(c, eve, "bye"));
    EXPECT_EQ(journal().back(),
              "onClientMoveEvent 1 " + std::to_string(eve) + " " + std::to_string(scene.afk) + " 0 2 bye");
    EXPECT_FALSE(host.client(c, eve).has_value());
    ASSERT_TRUE(host.clientTimesOut(c, scene.dave));
    EXPECT_EQ(journal().back(), "onClientMoveTimeoutEvent 1 " + std::to_string(scene.dave) + " " +
                                    std::to_string(scene.afk) + " 0 2 connection lost");
    EXPECT_FALSE(host.client(c, scene.dave).has_value());
}

TEST_F(PluginTest, GroupListsMenuClicksAndTabsReachThePlugin) {
    start();
    const uint64 c = scene.connection;
    ASSERT_TRUE(host.sendServerGroupList(c, {{6, "Server Admin", 1, 0, 1}, {8, "Guest", 1, 0, 1}}));
    ASSERT_TRUE(host.sendChannelGroupList(c, {{5, "Channel Admin", 1, 0, 1}}));
    const Lines all = journal();
    // Each group list is followed by its finished event, in the order the lists were sent.
    EXPECT_EQ(Lines(all.end() - 5, all.end()),
              (Lines{"onServerGroupListEvent 1 6 Server Admin 1", "onServerGroupListEvent 1 8 Guest 1",
                     "onServerGroupListFinishedEvent 1", "onChannelGroupListEvent 1 5 Channel Admin 1",
                     "onChannelGroupListFinishedEvent 1"}));

    ASSERT_TRUE(host.clickMenuItem(c, PLUGIN_MENU_TYPE_CLIENT, 1, scene.alice));
    // The plugin's click handler calls back into the client, so one info update request and one
    // menu-enable call are recorded, the latter under the default plugin id.
    EXPECT_EQ(journal().back(), "onMenuItemEvent 1 2 1 " + std::to_string(scene.alice));
    ASSERT_EQ(host.infoUpdateRequests().size(), 1u);
    EXPECT_EQ(host.infoUpdateRequests()[0].itemType, PLUGIN_CLIENT);
    ASSERT_EQ(host.menuEnableCalls().size(), 1u);
    EXPECT_EQ(host.menuEnableCalls()[0].pluginId, kDefaultPluginId);

    const uint64 second = host.addConnection("Second");
    // Switching tabs calls currentServerConnectionChanged and changes what the client reports as
    // current.
    ASSERT_TRUE(host.setCurrentTab(second));
    EXPECT_EQ(journal().back(), "currentServerConnectionChanged 2");
    EXPECT_EQ(f.getCurrentServerConnectionHandlerID(), second);

    // Both calls return the plugin's own return value, 0 in either case.
    EXPECT_EQ(host.sendCommand(c, "hello"), 0);
    EXPECT_EQ(host.sendServerError(c, "oops", 5), 0);
    EXPECT_EQ(journal().back(), "onServerErrorEvent 1 5");
}

}  // namespace
}  // namespace tandrel::host::test
