// No peer on this machine can keep the game's requests from being answered: idle kept-alive
// connections, header tricklers and a flood of refused requests together leave the workers free.
#include "tests/gamecontrol/attackers.h"
#include "tests/gamecontrol/gamecontrol_fixture.h"

namespace {

class Denial : public GameControlTest {};

TEST_F(Denial, AGamesPingIsAnsweredWhileIdleTricklingAndRefusedPeersAreHeld) {
    Attackers attackers(port, 64, 16, 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let every kind get going
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A game on a fresh connection, waiting no longer than the watchdog's unit of one second.
        httplib::Client game("127.0.0.1", port);
        game.set_connection_timeout(1, 0);
        game.set_read_timeout(1, 0);
        auto res = game.Post("/ping", "", "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->body, "[[\"pong\"]]");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(attackers.refusedAnswers(), 0) << "the flood was answered, with refusals";
}

TEST_F(Denial, ARefusedRequestClosesItsConnection) {
    httplib::Client browser("127.0.0.1", port);
    browser.set_keep_alive(true);
    auto res = browser.Post("/ping", {{"Origin", "http://evil.example"}}, "", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->get_header_value("Connection"), "close");
    res = browser.Post("/nowhere", "", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->get_header_value("Connection"), "close");
    // A failing client call is an answer, not a refusal: the game's connection stays.
    auto ok = Post("/getClientNickname", "[{\"ClientID\":999}]");
    ASSERT_TRUE(ok) << httplib::to_string(ok.error());
    EXPECT_EQ(ok->status, 400);
    EXPECT_EQ(ok->get_header_value("Connection"), "");
}

TEST_F(Denial, AHeaderThatTricklesLongerThanTheDeadlineIsCut) {
    Attackers none(port, 0, 0, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string head = "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 111111111111111111111111111111111\r\n";
    bool cut = false;
    // One byte every 100 ms restarts no timer: the whole head must arrive within the deadline.
    for (size_t i = 0; i < head.size(); ++i) {
        if (::send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char byte;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
            cut = true;
            break;
        }
    }
    ::close(fd);
    EXPECT_TRUE(cut) << "a head sent over " << head.size() * 100 << " ms was taken";
}

}  // namespace
