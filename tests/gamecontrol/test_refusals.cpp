// Requests from web pages, under a foreign host name, or with oversized bodies are refused and
// change nothing; nothing smuggled inside a refused body ever runs.
#include "gamecontrol/request_guard.h"
#include "tests/gamecontrol/gamecontrol_fixture.h"

namespace {

class Refusals : public GameControlTest {
protected:
    // The same body goes out in every row: a one-element array whose ClientIDs list holds only
    // Alice, so a request that got through shows up as exactly one recorded mute request.
    std::string MuteBody() const { return "[{\"ClientIDs\":[" + std::to_string(scene.alice) + "]}]"; }
};

// Each row sends that mute to /setClientsMuted with extra headers. A 200 row must reach the client
// once. A 403 row must answer with the JSON refusal and reach no client function.
TEST_F(Refusals, BrowserHeadersAndForeignHostsAreRefused) {
    struct Case {
        std::string name;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"a game's request", {}, 200},
        {"Origin of a web page", {{"Origin", "http://evil.example"}}, 403},
        {"Origin null (sandboxed frame, file page)", {{"Origin", "null"}}, 403},
        {"Origin of the server itself", {{"Origin", "http://127.0.0.1:60080"}}, 403},
        {"Sec-Fetch-Site", {{"Sec-Fetch-Site", "same-origin"}}, 403},
        {"Sec-Fetch-Mode in lower case", {{"sec-fetch-mode", "no-cors"}}, 403},
        {"Sec-Fetch-Dest alone", {{"Sec-Fetch-Dest", "empty"}}, 403},
        {"foreign host (DNS rebinding)", {{"Host", "evil.example:60080"}}, 403},
        {"host that only starts like loopback", {{"Host", "127.0.0.1.evil.example"}}, 403},
        {"another loopback address", {{"Host", "127.0.0.2"}}, 403},
        {"empty host", {{"Host", ""}}, 403},
        {"localhost", {{"Host", "localhost"}}, 200},
        {"LOCALHOST with a port", {{"Host", "LOCALHOST:60080"}}, 200},
        {"IPv6 loopback", {{"Host", "[::1]:1234"}}, 200},
    };
    Assign();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Records are cleared for each row, so the mute count and the client-call count describe
        // this row only.
        host->clearRecords();
        auto res = Post("/setClientsMuted", MuteBody(), row.headers);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, row.status);
        if (row.status == 403) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
            EXPECT_EQ(res->body.rfind("[{\"Reason\":\"", 0), 0u) << res->body;
            EXPECT_NE(res->body.find("\"Status\":\"Forbidden\"}]"), std::string::npos) << res->body;
            // A refused request is answered before any route runs, so ClientCallsWithoutLogging
            // stays at zero.
            EXPECT_EQ(ClientCallsWithoutLogging(), 0u);
        } else {
            EXPECT_EQ(host->muteRequests().size(), 1u);
        }
    }
}

TEST(LoopbackHost, AcceptsOnlyTheLoopbackNamesWithAnOptionalPort) {
    struct Case {
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:60080", true},
        {"localhost", true},
        {"LocalHost:1", true},
        {"[::1]", true},
        {"[::1]:60080", true},
        {"localhost:", true},
        {"127.0.0.1:123456", false},
        {"localhost:80x", false},
        {"localhost.", false},
        {"localhost:80:80", false},
        {"[::1", false},
        {"[::2]", false},
        {"::1", false},
        {"127.1", false},
        {"", false},
        {" localhost", false},
        {"localhost.evil", false},
        {"xlocalhost", false},
        {"0.0.0.0", false},
    };
    for (const Case& row : cases) EXPECT_EQ(gamecontrol::IsLoopbackHost(row.host), row.accepted) << row.host;
}

// HTTP/1.0 lets a request leave out Host, and these bytes carry none, so the guard must refuse a
// missing Host and not only a wrong one. The first 12 bytes of the reply hold the version and the
// status code.
TEST_F(Refusals, ARequestWithoutHostHeaderIsRefused) {
    Assign();
    const std::string reply = RawExchange(port, "POST /ping HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 403") << reply;
}

TEST_F(Refusals, BodiesOverOneMebibyteAreRefused) {
    Assign();
    const std::string mute = MuteBody();
    // Exactly the limit still runs.
    std::string body = mute + std::string(gamecontrol::kMaxBodyBytes - mute.size(), ' ');
    auto res = Post("/setClientsMuted", body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(host->muteRequests().size(), 1u);

    host->clearRecords();
    // One more blank makes limit + 1 bytes, which must get 413 with an empty body and no route
    // call.
    body.push_back(' ');
    res = Post("/setClientsMuted", body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(ClientCallsWithoutLogging(), 0u);

    // The connection is still in step: the next request runs normally.
    res = Post("/ping");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "[[\"pong\"]]");
}

// Chunked framing carries no Content-Length, so the limit can only be applied while the body is
// read. The provider sends the mute first, then 64 KiB blocks of blanks.
TEST_F(Refusals, ChunkedBodiesOverOneMebibyteAreRefused) {
    Assign();
    const std::string mute = MuteBody();
    size_t sent = 0;
    auto res = client->Post(
        "/setClientsMuted",
        [&](size_t, httplib::DataSink& sink) {
            if (sent == 0) {
                sink.write(mute.data(), mute.size());
                sent = mute.size();
                return true;
            }
            // With a one-mebibyte limit, 32 blank blocks take sent past 2 MiB, and the next call
            // ends the body, so the upload is twice the limit.
            if (sent > 2 * gamecontrol::kMaxBodyBytes) {
                sink.done();
                return true;
            }
            const std::string blanks(64 * 1024, ' ');
            sent += blanks.size();
            // sink.write reports false once the connection can no longer be written, which ends
            // the upload.
            return sink.write(blanks.data(), blanks.size());
        },
        "application/json");
    // The server closes the connection after its answer, since the rest of the body is unread; a
    // sender still writing may see that close before the answer.
    if (res) {
        EXPECT_EQ(res->status, 413);
    }
    EXPECT_EQ(ClientCallsWithoutLogging(), 0u);

    // After closing the refused request's connection, the server still answers a new request.
    auto next = Post("/ping");
    ASSERT_TRUE(next) << httplib::to_string(next.error());
    EXPECT_EQ(next->body, "[[\"pong\"]]");
}

TEST_F(Refusals, ARequestSmuggledInARefusedBodyNeverRuns) {
    Assign();
    const std::string mute = MuteBody();
    // smuggled is a complete mute request. If a refused body were left unread on the connection,
    // those bytes would be parsed as a second request and would mute Alice.
    const std::string smuggled =
        "POST /setClientsMuted HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(mute.size()) +
        "\r\n\r\n" + mute;
    struct Case {
        std::string name;
        std::string request;
        std::string status;
    };
    // The last row's body is not chunk framing at all, because it starts with POST rather than a
    // hex size, so the path alone has to decide the 404.
    const std::vector<Case> cases = {
        {"body of a request from a web page",
         "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n"
         "Content-Length: " +
             std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         "HTTP/1.1 403"},
        {"body under a foreign host name",
         "POST /3DSync HTTP/1.1\r\nHost: evil.example\r\nContent-Length: " + std::to_string(smuggled.size()) +
             "\r\n\r\n" + smuggled,
         "HTTP/1.1 403"},
        {"oversized body",
         "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(gamecontrol::kMaxBodyBytes + 1) +
             "\r\n\r\n" + smuggled + std::string(gamecontrol::kMaxBodyBytes + 1 - smuggled.size(), ' '),
         "HTTP/1.1 413"},
        {"chunked body of a request from a web page",
         "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [&] {
                 char size[16];
                 std::snprintf(size, sizeof(size), "%zx", smuggled.size());
                 return std::string(size) + "\r\n" + smuggled + "\r\n0\r\n\r\n";
             }(),
         "HTTP/1.1 403"},
        {"body sent to an unknown path",
         "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled, "HTTP/1.1 404"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        host->clearRecords();
        const std::string reply = RawExchange(port, row.request);
        EXPECT_EQ(reply.substr(0, 12), row.status) << reply;
        // One answer only: the smuggled request was never read as a request.
        EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
        // No row leaves a mute request behind, whatever status it got.
        EXPECT_TRUE(host->muteRequests().empty());
    }
}

}  // namespace
