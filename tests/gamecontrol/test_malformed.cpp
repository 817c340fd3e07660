// Malformed requests end with the HTTP library's answer to an exception of the JSON library:
// status 500, no body, and the exception's message in "EXCEPTION_WHAT". Nothing reaches the client.
#include "tests/gamecontrol/gamecontrol_fixture.h"

namespace {

// Rows whose request fails only after a client call set noClientCall to false, which skips the
// check that the client saw no call.
struct MalformedCase {
    std::string name;
    std::string path;
    std::string body;
    std::string what;          // the start of, or a text within, the message
    bool noClientCall = true;  // the request failed before its first client call
};

// Wraps inner in depth opening and depth closing brackets: Nested(2, "x") is "[[x]]", and without
// inner text it gives empty arrays nested depth levels deep.
std::string Nested(int depth, const std::string& inner = "") {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

class MalformedRequests : public GameControlTest {};

// Every row must come back as status 500 with an empty body and an EXCEPTION_WHAT header starting
// with the row's text; rows give only a prefix where the kind of error is all that matters. Key
// reads differ by key: some missing keys read as null and fail as a type error, and others fail
// with out_of_range 403 naming the key. Reading a key of a non-object raises type_error 304 or
// 305.
TEST_F(MalformedRequests, AreAnsweredWithTheJsonLibrarysMessage) {
    const std::string position = "\"Position\":{\"x\":0,\"y\":0,\"z\":0}";
    const std::string alice = std::to_string(scene.alice);
    // The depth rows count the outer array as level one. After the four characters "[{}," the 64th
    // bracket of Nested(64) opens level 65 at column 68. A bare Nested(200000) fails at column 65,
    // where its 65th bracket opens level 65.
    const std::vector<MalformedCase> cases = {
        {"not JSON", "/getChannelName", "channel 1",
         "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
         "invalid literal; last read: 'c'"},
        {"empty body", "/getChannelName", "", "[json.exception.parse_error.101]"},
        {"trailing text", "/getChannelName", "[{\"ChannelID\":1}] x", "[json.exception.parse_error.101]"},
        {"a comment", "/getChannelName", "[{\"ChannelID\":1}] // one", "[json.exception.parse_error.101]"},
        {"ill-formed UTF-8", "/setClientNickname", "[{\"ClientNickname\":\"\xff\"}]",
         "[json.exception.parse_error.101]"},
        {"an object instead of an array", "/getChannelName", "{\"ChannelID\":1}",
         "[json.exception.type_error.305] cannot use operator[] with a numeric argument with object"},
        {"a number instead of an array", "/initialize", "7",
         "[json.exception.type_error.305] cannot use operator[] with a numeric argument with number"},
        {"parameters not an object", "/getClientNickname", "[5]",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with number"},
        {"missing key reads as null", "/getClientNickname", "[{}]",
         "[json.exception.type_error.302] type must be number, but is null"},
        {"empty array reads as null", "/getChannelClientList", "[]",
         "[json.exception.type_error.302] type must be number, but is null"},
        {"null body reads as null", "/getChannelOfClient", "null",
         "[json.exception.type_error.302] type must be number, but is null"},
        {"id as a string", "/getClientNickname", "[{\"ClientID\":\"1\"}]",
         "[json.exception.type_error.302] type must be number, but is string"},
        {"channel id as a boolean", "/getChannelName", "[{\"ChannelID\":true}]",
         "[json.exception.type_error.302] type must be number, but is boolean"},
        {"password as a number", "/setSelfChannel", "[{\"ChannelID\":1,\"ChannelPassword\":5}]",
         "[json.exception.type_error.302] type must be string, but is number"},
        {"nickname missing", "/setClientNickname", "[{}]",
         "[json.exception.type_error.302] type must be string, but is null"},
        {"timeout as a string", "/initialize",
         "[{\"ConnectionID\":1,\"DefaultChannelID\":1,\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":\"9\"}]",
         "[json.exception.type_error.302] type must be number, but is string"},
        {"ids as a single number", "/setClientsMuted", "[{\"ClientIDs\":" + alice + "}]",
         "[json.exception.type_error.302] type must be array, but is number"},
        {"an id in the list as a string", "/setClientsUnmuted", "[{\"ClientIDs\":[" + alice + ",\"2\"]}]",
         "[json.exception.type_error.302] type must be number, but is string"},
        {"priority flag missing", "/setSelfAsPrioritySpeaker", "[{}]",
         "[json.exception.out_of_range.403] key 'SelfIsPrioritySpeaker' not found"},
        {"priority flag as a number", "/setSelfAsPrioritySpeaker", "[{\"SelfIsPrioritySpeaker\":1}]",
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {"priority parameters missing", "/setSelfAsPrioritySpeaker", "[]",
         "[json.exception.type_error.304] cannot use at() with null"},
        {"3D settings not an object", "/3DSync", "[{\"Settings\":5}]",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with number"},
        {"3D settings incomplete", "/3DSync", "[{\"Settings\":{\"DistanceFactor\":1}}]",
         "[json.exception.type_error.302] type must be number, but is null"},
        {"listener vector incomplete", "/3DSync",
         "[{\"Listener\":{\"Position\":{\"x\":0,\"y\":0},\"Forward\":{\"x\":0,\"y\":0,\"z\":1},\"Up\":{\"x\":0,\"y\":1,"
         "\"z\":0}}}]",
         "[json.exception.out_of_range.403] key 'z' not found"},
        {"remote client not an object", "/3DSync", "[{\"RemoteClients\":[7]}]",
         "[json.exception.type_error.304] cannot use at() with number"},
        {"remote clients as a string", "/3DSync", "[{\"RemoteClients\":\"all\"}]",
         "[json.exception.type_error.304] cannot use at() with string"},
        {"remote client without id", "/3DSync", "[{\"RemoteClients\":[{" + position + "}]}]",
         "[json.exception.out_of_range.403] key 'ClientID' not found"},
        {"remote client without position", "/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + alice + "}]}]",
         "[json.exception.out_of_range.403] key 'Position' not found"},
        {"radio effect without Enabled", "/3DSync",
         "[{\"RemoteClients\":[{\"ClientID\":" + alice + "," + position + ",\"RadioFX\":{\"Fudge\":1}}]}]",
         "[json.exception.type_error.302] type must be boolean, but is null", false},
        {"radio range too short", "/3DSync",
         "[{\"RemoteClients\":[{\"ClientID\":" + alice + "," + position +
             ",\"RadioFX\":{\"Enabled\":true,\"FrequencyRangeIn\":[300]}}]}]",
         "[json.exception.out_of_range.401] array index 1 is out of range", false},
        {"radio range not an array", "/3DSync",
         "[{\"RemoteClients\":[{\"ClientID\":" + alice + "," + position +
             ",\"RadioFX\":{\"Enabled\":true,\"FrequencyRangeOut\":{\"lo\":1,\"hi\":2}}}]}]",
         "[json.exception.type_error.304] cannot use at() with object", false},
        {"ring modulator without mix", "/3DSync",
         "[{\"RemoteClients\":[{\"ClientID\":" + alice + "," + position +
             ",\"RadioFX\":{\"Enabled\":true,\"RingModulator\":{\"Frequency\":40}}}]}]",
         "[json.exception.type_error.302] type must be number, but is null", false},
        {"radio number as a boolean", "/3DSync",
         "[{\"RemoteClients\":[{\"ClientID\":" + alice + "," + position +
             ",\"RadioFX\":{\"Enabled\":true,\"Fudge\":true}}]}]",
         "[json.exception.type_error.302] type must be number, but is boolean", false},
        {"nested deeper than 64 levels", "/3DSync", "[{}," + Nested(64) + "]",
         "[json.exception.parse_error.101] parse error at line 1, column 68: syntax error while parsing value - "
         "nesting depth exceeds 64"},
        {"nested very deep", "/getChannelName", Nested(200000),
         "[json.exception.parse_error.101] parse error at line 1, column 65: syntax error while parsing value - "
         "nesting depth exceeds 64"},
    };
    // Assign runs once before all rows, so each row meets the same prepared state.
    Assign();
    for (const MalformedCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Clearing the records before each request makes ClientCallsWithoutLogging count only the
        // calls of this row's request.
        host->clearRecords();
        auto res = Post(row.path, row.body);
        // ASSERT ends the test at the first row that gets no answer at all, since the checks below
        // read the response.
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 500);
        EXPECT_EQ(res->body, "");
        const std::string what = res->get_header_value("EXCEPTION_WHAT");
        // Only the part of the header as long as the row's text is compared; a missing header
        // reads as empty and fails the comparison.
        EXPECT_EQ(what.substr(0, row.what.size()), row.what);
        if (row.noClientCall) {
            EXPECT_EQ(ClientCallsWithoutLogging(), 0u);
        }
    }
}

// Nested(62) around an object puts it at level 64, exactly the limit, so the parse succeeds and
// /3DSync answers 200 with body "null".
TEST_F(MalformedRequests, DepthOf64IsAccepted) {
    Assign();
    // The outer array is the first level.
    auto res = Post("/3DSync", "[{}," + Nested(62, "{\"a\":1}") + "]");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "null");
}

// The body names a newly added connection, a number where the password string belongs, and a
// watchdog timeout of 0. A store made before the failing password read would show as radio
// settings found for the second connection or as a watchdog log line.
TEST_F(MalformedRequests, AMalformedInitializeChangesNothingAndStartsNoWatchdog) {
    Assign();
    const uint64 second = host->addConnection("Second Server");
    auto res =
        Post("/initialize", "[{\"ConnectionID\":" + std::to_string(second) +
                                ",\"DefaultChannelID\":77,\"DefaultChannelPassword\":5,\"PingWatchdogTimeout\":0}]");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 500);
    // Every key is read before anything is stored: the routes still act on the first connection,
    // and no watchdog with timeout 0 fires.
    EXPECT_TRUE(tandrel->GetRadioFXSettings(scene.connection, scene.alice));
    // Settings found only for the first connection show the routes were not moved to the second.
    EXPECT_FALSE(tandrel->GetRadioFXSettings(second, scene.alice));
    // Waiting 1.5 seconds leaves a watchdog started with timeout 0 time to fire and log before the
    // checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(host->hasLogLine("Ping Watchdog timeout"));
    EXPECT_FALSE(host->hasLogLine("game session ended"));
}

// The client hands back a nickname with byte 0xFF at index 2. Writing it into the JSON answer
// raises type_error 316, which comes back as status 500 like a malformed request.
TEST_F(MalformedRequests, InvalidUtf8FromTheClientIsAnErrorNotACrash) {
    Assign();
    host->setClientNickname(scene.connection, scene.alice, "Al\xffice");
    auto res = Post("/getClientNickname", "[{\"ClientID\":" + std::to_string(scene.alice) + "}]");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->get_header_value("EXCEPTION_WHAT"),
              "[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xFF");
    // The nickname the client handed out was released all the same (checked in TearDown).
}

}  // namespace
