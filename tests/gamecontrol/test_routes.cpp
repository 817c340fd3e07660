// Every route's reply for a well-formed request, byte for byte, and what it did to the client.
#include <regex>

#include "tests/gamecontrol/gamecontrol_fixture.h"
#include "ts/plugin_info.h"

namespace {

// N renders an id in decimal, for building request bodies and expected replies.
std::string N(uint64 value) { return std::to_string(value); }

// One route call with the exact reply body it must get. prepare runs after records are cleared and
// before the post; check runs after the main thread has processed events.
struct RouteCase {
    std::string name;
    std::string path;
    std::string body;
    std::string reply;
    std::function<void()> prepare;  // changes to the scene before the request
    std::function<void()> check;    // what the request must have changed
};

class RouteReplies : public GameControlTest {};

// Rows run in order against one scene. Each must get status 200, an application/json Content-Type
// and its exact reply, and setters answer the literal null.
TEST_F(RouteReplies, WellFormedRequestsGetTheirRepliesByteForByte) {
    const uint64 c = scene.connection;
    // A fixed server address gives /getCurrentServer a known ServerIP and ServerPort to answer.
    host->setServerAddress(c, "192.0.2.10", 9987);
    // Besides plain replies, the rows pin how ids are read: 65536 + me wraps to me in 16 bits,
    // true reads as 1, carol.9 is cut to carol, and elements after the first in the body array are
    // ignored.
    const std::vector<RouteCase> cases = {
        {"ping", "/ping", "", "[[\"pong\"]]", nullptr, nullptr},
        {"ping ignores its body", "/ping", "not json at all", "[[\"pong\"]]", nullptr, nullptr},
        {"current server", "/getCurrentServer", "",
         "[{\"ConnectionID\":" + N(c) + ",\"ServerIP\":\"192.0.2.10\",\"ServerPort\":9987}]", nullptr, nullptr},
        {"own id", "/getSelfClientID", "", "[{\"SelfClientID\":" + N(scene.me) + "}]", nullptr, nullptr},
        {"nickname of another client", "/getClientNickname", "[{\"ClientID\":" + N(scene.alice) + "}]",
         "[{\"ClientNickname\":\"Alice\"}]", nullptr, nullptr},
        {"nickname with non-ASCII characters stays raw UTF-8", "/getClientNickname",
         "[{\"ClientID\":" + N(scene.bob) + "}]", "[{\"ClientNickname\":\"Bøb \xe2\x9c\x93\"}]",
         [&] { host->setClientNickname(c, scene.bob, "Bøb \xe2\x9c\x93"); }, nullptr},
        {"mute flags are numbers", "/getClientIOMuteStatus", "[{\"ClientID\":" + N(scene.alice) + "}]",
         "[{\"IsInputMuted\":0,\"IsOutputMuted\":1}]", [&] { host->setClientOutputMuted(c, scene.alice, true); },
         nullptr},
        {"channel of a client", "/getChannelOfClient", "[{\"ClientID\":" + N(scene.carol) + "}]",
         "[{\"ClientChannelID\":" + N(scene.teamB) + "}]", nullptr, nullptr},
        {"channel name is under Value", "/getChannelName", "[{\"ChannelID\":" + N(scene.teamA) + "}]",
         "[{\"Value\":\"Team A\"}]", nullptr, nullptr},
        {"channel members in the client's order", "/getChannelClientList", "[{\"ChannelID\":" + N(scene.teamA) + "}]",
         "[{\"ChannelClientList\":[" + N(scene.alice) + "," + N(scene.bob) + "]}]", nullptr, nullptr},
        {"empty channel", "/getChannelClientList", "[{\"ChannelID\":" + N(scene.briefing) + "}]",
         "[{\"ChannelClientList\":[]}]", nullptr, nullptr},
        {"nobody talks", "/getClientsTalking", "", "[{\"ClientIDsTalking\":[]}]", nullptr, nullptr},
        {"only the own client talks", "/getClientsTalking", "", "[{\"ClientIDsTalking\":[" + N(scene.me) + "]}]",
         [&] { host->setClientTalking(c, scene.me, STATUS_TALKING); }, nullptr},
        {"talkers of other channels do not count", "/getClientsTalking", "",
         "[{\"ClientIDsTalking\":[" + N(scene.query) + "]}]",
         [&] {
             // The query client shares the own client's channel and Alice does not, so only the
             // query client's id comes back.
             host->setClientTalking(c, scene.query, STATUS_TALKING);
             host->setClientTalking(c, scene.alice, STATUS_TALKING);
         },
         nullptr},
        {"set nickname", "/setClientNickname", "[{\"ClientNickname\":\"Zoë\"}]", "null", nullptr,
         [&] { EXPECT_EQ(host->client(c, scene.me)->nickname, "Zoë"); }},
        {"the nickname the client has already is a success", "/setClientNickname", "[{\"ClientNickname\":\"Me\"}]",
         "null", nullptr, [&] { EXPECT_EQ(host->client(c, scene.me)->nickname, "Me"); }},
        {"priority speaker it has already", "/setSelfAsPrioritySpeaker", "[{\"SelfIsPrioritySpeaker\":false}]", "null",
         nullptr, [&] { EXPECT_FALSE(host->client(c, scene.me)->prioritySpeaker); }},
        {"move into a channel with its password", "/setSelfChannel",
         "[{\"ChannelID\":" + N(scene.briefing) + ",\"ChannelPassword\":\"secret\"}]", "null", nullptr,
         [&] {
             // One move request carries the channel and the password unchanged, and after events
             // are processed the own client sits in the briefing channel.
             ASSERT_EQ(host->moveRequests().size(), 1u);
             EXPECT_EQ(host->moveRequests()[0].channel, scene.briefing);
             EXPECT_EQ(host->moveRequests()[0].password, "secret");
             EXPECT_EQ(host->client(c, scene.me)->channel, scene.briefing);
         }},
        {"move into the own channel requests nothing", "/setSelfChannel",
         "[{\"ChannelID\":" + N(scene.lobby) + ",\"ChannelPassword\":\"\"}]", "null", nullptr,
         [&] { EXPECT_TRUE(host->moveRequests().empty()); }},
        {"mute", "/setClientsMuted", "[{\"ClientIDs\":[" + N(scene.alice) + "," + N(scene.bob) + "]}]", "null", nullptr,
         [&] {
             // Both ids go out in one request, in body order.
             ASSERT_EQ(host->muteRequests().size(), 1u);
             EXPECT_TRUE(host->muteRequests()[0].mute);
             EXPECT_EQ(host->muteRequests()[0].clients, (std::vector<anyID>{scene.alice, scene.bob}));
             EXPECT_TRUE(host->client(c, scene.alice)->mutedByMe);
         }},
        {"a 0 in the list ends it", "/setClientsMuted",
         "[{\"ClientIDs\":[" + N(scene.carol) + ",0," + N(scene.dave) + "]}]", "null", nullptr,
         [&] {
             // Client id lists are zero-terminated for the client, so the 0 cuts the list short
             // and Dave is never sent.
             ASSERT_EQ(host->muteRequests().size(), 1u);
             EXPECT_EQ(host->muteRequests()[0].clients, std::vector<anyID>{scene.carol});
         }},
        {"empty list", "/setClientsMuted", "[{\"ClientIDs\":[]}]", "null", nullptr,
         [&] {
             // An empty list still makes one mute request, with no clients in it.
             ASSERT_EQ(host->muteRequests().size(), 1u);
             EXPECT_TRUE(host->muteRequests()[0].clients.empty());
         }},
        {"unmute", "/setClientsUnmuted", "[{\"ClientIDs\":[" + N(scene.alice) + "]}]", "null",
         [&] {
             // Alice is muted through the function table first, with the list's terminating 0, so
             // the unmute has a mute to undo.
             ts3Functions.requestMuteClients(c, std::vector<anyID>{scene.alice, 0}.data(), nullptr);
         },
         [&] {
             // back() is the unmute, because the mute made in the prepare step is recorded too.
             EXPECT_FALSE(host->muteRequests().back().mute);
             EXPECT_FALSE(host->client(c, scene.alice)->mutedByMe);
         }},
        {"priority speaker on", "/setSelfAsPrioritySpeaker", "[{\"SelfIsPrioritySpeaker\":true}]", "null", nullptr,
         [&] {
             // The route sets the flag and then flushes self updates exactly once.
             EXPECT_TRUE(host->client(c, scene.me)->prioritySpeaker) << "the route flushes what it set";
             EXPECT_EQ(host->callCount("flushClientSelfUpdates"), 1u);
         }},
        {"priority speaker off", "/setSelfAsPrioritySpeaker", "[{\"SelfIsPrioritySpeaker\":false}]", "null",
         [&] { host->setClientPrioritySpeaker(c, scene.me, true); },
         [&] { EXPECT_FALSE(host->client(c, scene.me)->prioritySpeaker); }},
        {"client id wraps to 16 bits", "/getClientNickname", "[{\"ClientID\":" + N(65536 + scene.me) + "}]",
         "[{\"ClientNickname\":\"Me\"}]", nullptr, nullptr},
        {"client id true is 1", "/getClientNickname", "[{\"ClientID\":true}]",
         "[{\"ClientNickname\":\"" + host->client(c, 1)->nickname + "\"}]", nullptr, nullptr},
        {"client id fraction is truncated", "/getChannelOfClient", "[{\"ClientID\":" + N(scene.carol) + ".9}]",
         "[{\"ClientChannelID\":" + N(scene.teamB) + "}]", nullptr, nullptr},
        {"further body elements are ignored", "/getChannelName",
         "[{\"ChannelID\":" + N(scene.afk) + "}, 1, {\"x\": [2]}]", "[{\"Value\":\"AFK\"}]", nullptr, nullptr},
        {"3D sync with everything", "/3DSync",
         "[{\"Settings\":{\"DistanceFactor\":1.5,\"RolloffScale\":0.5},"
         "\"Listener\":{\"Position\":{\"x\":1,\"y\":2,\"z\":3},\"Forward\":{\"x\":0,\"y\":0,\"z\":1},"
         "\"Up\":{\"x\":0,\"y\":1,\"z\":0}},"
         "\"RemoteClients\":[{\"ClientID\":" +
             N(scene.alice) +
             ",\"Position\":{\"x\":4,\"y\":5,\"z\":6},\"Volume\":-3,"
             "\"RadioFX\":{\"Enabled\":true}}]}]",
         "null", nullptr,
         [&] {
             // A full 3DSync makes four client calls in body order: settings, listener, Alice's
             // position, then her volume. Her RadioFX object leaves an entry in the plugin rather
             // than making a client call.
             const auto calls = host->calls3D();
             ASSERT_EQ(calls.size(), 4u);
             EXPECT_EQ(calls[0].kind, tandrel::host::Call3D::Settings);
             EXPECT_EQ(calls[0].distanceFactor, 1.5f);
             EXPECT_EQ(calls[0].rolloffScale, 0.5f);
             EXPECT_EQ(calls[1].kind, tandrel::host::Call3D::Listener);
             EXPECT_EQ(calls[1].position.z, 3.0f);
             EXPECT_EQ(calls[1].forward.z, 1.0f);
             EXPECT_EQ(calls[1].up.y, 1.0f);
             EXPECT_EQ(calls[2].kind, tandrel::host::Call3D::ClientPosition);
             EXPECT_EQ(calls[2].client, scene.alice);
             EXPECT_EQ(calls[2].position.x, 4.0f);
             EXPECT_EQ(calls[3].kind, tandrel::host::Call3D::VolumeModifier);
             EXPECT_EQ(calls[3].volume, -3.0f);
             EXPECT_TRUE(tandrel->HasRadioFXEntry(scene.alice));
         }},
    };
    // Assign runs once before the rows. Without it, the routes ask about connection zero, as
    // BeforeInitializeTheRoutesAskAboutConnectionZero shows.
    Assign();
    for (const RouteCase& row : cases) {
        SCOPED_TRACE(row.name);
        host->clearRecords();
        // prepare runs after clearRecords, so the client calls it makes, such as the unmute row's
        // mute, are still recorded for check.
        if (row.prepare) row.prepare();
        auto res = Post(row.path, row.body);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, row.reply);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        // The server answers requests later, on the main thread.
        host->processEvents();
        if (row.check) row.check();
        // Undo what the row changed that later rows read.
        host->setClientTalking(c, scene.me, STATUS_NOT_TALKING);
        host->setClientTalking(c, scene.query, STATUS_NOT_TALKING);
        host->setClientTalking(c, scene.alice, STATUS_NOT_TALKING);
        host->setClientChannel(c, scene.me, scene.lobby);
        // Me is the nickname later rows expect, for example the row that sets the name the client
        // already has.
        host->setClientNickname(c, scene.me, "Me");
    }
}

// A second connection gets its own client with id 42. After /initialize names that connection,
// /getSelfClientID answers for it, while /getCurrentServer still reports the first connection.
TEST_F(RouteReplies, InitializeAnswersNullAndBindsTheRoutesToTheConnection) {
    const uint64 second = host->addConnection("Second Server");
    const uint64 lobby = host->addChannel(second, "Elsewhere");
    const anyID me = host->addOwnClient(second, "Other Me", lobby, 42);
    ASSERT_TRUE(Post("/ping"));
    auto res = Post("/initialize", "[{\"ConnectionID\":" + N(second) + ",\"DefaultChannelID\":" + N(lobby) +
                                       ",\"DefaultChannelPassword\":\"pw\",\"PingWatchdogTimeout\":86400}]");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "null");
    EXPECT_TRUE(host->hasLogLine("/initialize was called"));

    res = Post("/getSelfClientID");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "[{\"SelfClientID\":" + N(me) + "}]");
    // The current tab is still the first connection, whatever the game assigned.
    res = Post("/getCurrentServer");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    // Index 2 comes right after the leading [{, so ConnectionID must be the first field of the
    // reply.
    EXPECT_EQ(res->body.find("\"ConnectionID\":" + N(scene.connection) + ","), 2u);
}

// Without /initialize the routes ask the client about connection 0. The client rejects it with its
// invalid-id code, which comes back as a 400 carrying that code.
TEST_F(RouteReplies, BeforeInitializeTheRoutesAskAboutConnectionZero) {
    auto res = Post("/getSelfClientID");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "[{\"ErrNo\":" + N(tandrel::host::kErrorConnectionInvalidId) + ",\"Status\":\"TS3Error\"}]");
}

TEST_F(RouteReplies, PluginInfoNamesThisBuild) {
    auto res = Post("/getPluginInfo");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // The Build value must have the shape of a three-letter month, a day padded with a space, a
    // four-digit year, a dash and hh:mm:ss. The quadrupled backslashes match the JSON escape
    // backslash-n, and the dot in the version is escaped.
    const std::regex shape("\\[\\{\"Author\":\"" + std::string(plugin_info::kAuthor) +
                           "\",\"Build\":\"[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} - [0-9]{2}:[0-9]{2}:[0-9]{2}\","
                           "\"Description\":\"Features:\\\\n- Tandrel\\\\n- Radio "
                           "FX\\\\n\",\"Name\":\"Tandrel\",\"Version\":\"1\\.1\\.1\"\\}\\]");
    EXPECT_TRUE(std::regex_match(res->body, shape)) << res->body;
}

// A failing client call is answered with its code, and the route stops there.
struct FailureCase {
    std::string path;
    std::string body;
    std::string failing;  // client function made to fail
};

// Each row makes one named client function fail with kCode. The reply is always 400 with that code
// as a decimal ErrNo, and the route goes no further.
TEST_F(RouteReplies, AFailingClientCallIsAnsweredWithItsCode) {
    const std::string alice = N(scene.alice);
    const std::vector<FailureCase> cases = {
        {"/getCurrentServer", "", "getClientID"},
        {"/getCurrentServer", "", "getConnectionVariableAsString"},
        {"/getCurrentServer", "", "getConnectionVariableAsUInt64"},
        {"/setClientNickname", "[{\"ClientNickname\":\"x\"}]", "getClientID"},
        {"/setClientNickname", "[{\"ClientNickname\":\"x\"}]", "setClientSelfVariableAsString"},
        {"/setClientNickname", "[{\"ClientNickname\":\"x\"}]", "flushClientSelfUpdates"},
        {"/getClientNickname", "[{\"ClientID\":" + alice + "}]", "getClientVariableAsString"},
        {"/getClientIOMuteStatus", "[{\"ClientID\":" + alice + "}]", "getClientVariableAsInt"},
        {"/getChannelOfClient", "[{\"ClientID\":" + alice + "}]", "getChannelOfClient"},
        {"/setSelfChannel", "[{\"ChannelID\":" + N(scene.afk) + ",\"ChannelPassword\":\"\"}]", "getClientID"},
        {"/setSelfChannel", "[{\"ChannelID\":" + N(scene.afk) + ",\"ChannelPassword\":\"\"}]", "getChannelOfClient"},
        {"/setSelfChannel", "[{\"ChannelID\":" + N(scene.afk) + ",\"ChannelPassword\":\"\"}]", "requestClientMove"},
        {"/getSelfClientID", "", "getClientID"},
        {"/getChannelName", "[{\"ChannelID\":1}]", "getChannelVariableAsString"},
        {"/getChannelClientList", "[{\"ChannelID\":1}]", "getChannelClientList"},
        {"/setClientsMuted", "[{\"ClientIDs\":[" + alice + "]}]", "requestMuteClients"},
        {"/setClientsUnmuted", "[{\"ClientIDs\":[" + alice + "]}]", "requestUnmuteClients"},
        {"/getClientsTalking", "", "getClientID"},
        {"/getClientsTalking", "", "getChannelClientList"},
        {"/getClientsTalking", "", "getClientSelfVariableAsInt"},
        {"/setSelfAsPrioritySpeaker", "[{\"SelfIsPrioritySpeaker\":true}]", "setClientSelfVariableAsInt"},
        {"/3DSync", "[{\"Settings\":{\"DistanceFactor\":1,\"RolloffScale\":1}}]", "systemset3DSettings"},
        {"/3DSync",
         "[{\"Listener\":{\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"Forward\":{\"x\":0,\"y\":0,\"z\":1},"
         "\"Up\":{\"x\":0,\"y\":1,\"z\":0}}}]",
         "systemset3DListenerAttributes"},
        {"/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + alice + ",\"Position\":{\"x\":0,\"y\":0,\"z\":0}}]}]",
         "channelset3DAttributes"},
        {"/3DSync",
         "[{\"RemoteClients\":[{\"ClientID\":" + alice + ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"Volume\":1}]}]",
         "setClientVolumeModifier"},
    };
    Assign();
    // 0x0702 is 1794 in decimal, the number the expected reply carries.
    constexpr unsigned int kCode = 0x0702;
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.path + " with " + row.failing + " failing");
        host->clearRecords();
        host->failFunction(row.failing, kCode);
        auto res = Post(row.path, row.body);
        // Failures are cleared right after the post and before any assertion can leave the loop,
        // so later rows and the teardown see working functions.
        host->clearFailures();
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(res->body, "[{\"ErrNo\":1794,\"Status\":\"TS3Error\"}]");
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    }
}

// Bob is removed before the sync, so the second position call fails. Alice's call, which
// succeeded, stays applied, Bob's failure code comes back as ErrNo, and Carol is never tried.
TEST_F(RouteReplies, ClientsBeforeAFailingOneStayApplied) {
    Assign();
    host->removeClient(scene.connection, scene.bob);
    host->clearRecords();
    const std::string body = "[{\"RemoteClients\":[{\"ClientID\":" + N(scene.alice) +
                             ",\"Position\":{\"x\":1,\"y\":0,\"z\":0}},{\"ClientID\":" + N(scene.bob) +
                             ",\"Position\":{\"x\":2,\"y\":0,\"z\":0}},{\"ClientID\":" + N(scene.carol) +
                             ",\"Position\":{\"x\":3,\"y\":0,\"z\":0}}]}]";
    auto res = Post("/3DSync", body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "[{\"ErrNo\":512,\"Status\":\"TS3Error\"}]");
    const auto calls = host->calls3D();
    // Only two calls are recorded: Alice's with result 0 and Bob's failing one.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].client, scene.alice);
    EXPECT_EQ(calls[0].result, 0u);
    EXPECT_EQ(calls[1].client, scene.bob);
    // Carol has no position, since the route stopped at Bob.
    EXPECT_FALSE(host->client(scene.connection, scene.carol)->hasPosition);
}

// setClientNickname stages the name and then flushes. With the flush failing, the staged value
// Later is recorded, but the client's nickname stays Me.
TEST_F(RouteReplies, NicknameSetBeforeAFailingFlushStaysStaged) {
    Assign();
    host->failFunction("flushClientSelfUpdates", 0x0702);
    auto res = Post("/setClientNickname", "[{\"ClientNickname\":\"Later\"}]");
    host->clearFailures();
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400);
    ASSERT_EQ(host->selfVariableSets().size(), 1u);
    EXPECT_EQ(host->selfVariableSets()[0].value, "Later");
    EXPECT_EQ(host->client(scene.connection, scene.me)->nickname, "Me");
}

// The body holds 160 clients with a position and a volume each, which is over 8 KiB, and it is
// sent under three Content-Types, one of them empty.
TEST_F(RouteReplies, TheContentTypeIsNotLookedAt) {
    Assign();
    // curl -d sends form data's type; the library would refuse such bodies over 8 KiB.
    std::string clients;
    for (int i = 0; i < 160; ++i) {
        clients += std::string(i ? "," : "") + "{\"ClientID\":" + N(scene.alice) +
                   ",\"Position\":{\"x\":" + std::to_string(i) + ",\"y\":0,\"z\":0},\"Volume\":-1}";
    }
    const std::string body = "[{\"RemoteClients\":[" + clients + "]}]";
    ASSERT_GT(body.size(), 8192u);
    for (const char* type : {"application/x-www-form-urlencoded", "text/plain", ""}) {
        SCOPED_TRACE(type);
        host->clearRecords();
        auto res = client->Post("/3DSync", body, type);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        // 160 clients with 2 calls each gives 320.
        EXPECT_EQ(host->calls3D().size(), 320u);
    }
}

// Only POST on exact, case-sensitive paths is routed, and a query string is ignored. GET, PUT,
// DELETE, OPTIONS, upper-case letters, a trailing slash or an unknown path get 404, while the
// unknown method BREW gets 400.
TEST_F(RouteReplies, WrongMethodsAndUnknownPathsAreNotFound) {
    struct Case {
        std::string method, path;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "/ping", 404},      {"PUT", "/ping", 404},     {"DELETE", "/3DSync", 404},
        {"POST", "/PING", 404},     {"POST", "/ping/", 404},   {"POST", "/nothing", 404},
        {"POST", "/ping?x=1", 200}, {"OPTIONS", "/ping", 404}, {"BREW", "/ping", 400},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.method + " " + row.path);
        const std::string reply =
            RawExchange(port, row.method + " " + row.path +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << reply;
        if (row.status != 200) {
            // Every reply that is not 200 declares an empty body with Content-Length 0.
            EXPECT_NE(reply.find("Content-Length: 0\r\n"), std::string::npos) << reply;
        }
    }
}

}  // namespace
