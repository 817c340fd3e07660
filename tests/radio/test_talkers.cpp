/*
 * Tests the Talkers tracker against a simulated client host. Talk status events for other clients
 * fill per-connection talker and whisperer maps, while the own client only moves a separate
 * isMeTalking flag. RefreshTalkers rebuilds that state from what the host reports,
 * DumpTalkStatusChanges replays the tracked state to a TalkInterface, and connection status
 * changes are re-emitted and clear the own talk when a connection closes. Each test gets a fresh
 * Host whose function table SetUp installs in the global ts3Functions, so every client call
 * Talkers makes reaches that host.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "host/host.h"
#include "ts/ts3_functions.h"
#include "radio/talk_interface.h"
#include "radio/talkers.h"

namespace {

// Records what a replay tells it.
class Listener : public QObject, public TalkInterface {
    Q_OBJECT
    Q_INTERFACES(TalkInterface)
public:
    // Packs each replayed call into one "connection:status:whisper:client:isMe" string, so a test
    // can compare the whole replay, in order, against a single joined expectation.
    bool onTalkStatusChanged(uint64 c, int status, bool whisper, anyID client, bool isMe) override {
        calls << QString("%1:%2:%3:%4:%5").arg(c).arg(status).arg(whisper).arg(client).arg(isMe);
        return true;
    }
    QStringList calls;
};

class TalkersTest : public ::testing::Test {
protected:
    // The host must exist before its function table goes into ts3Functions; the scene then
    // supplies the connection and the client IDs the tests use.
    void SetUp() override {
        host = std::make_unique<tandrel::host::Host>();
        ts3Functions = host->functions();
        scene = host->buildDefaultScene();
    }
    void TearDown() override {
        // Checked before the reset, because the report comes from the host that is about to be
        // destroyed.
        EXPECT_EQ(host->memoryProblems(), "");
        host.reset();
    }
    std::unique_ptr<tandrel::host::Host> host;
    tandrel::host::DefaultScene scene;
    Talkers talkers;
};

}  // namespace

// One client can sit in both maps at once, talking and whispering being tracked apart, and a
// repeated start adds no second entry. Events about other clients return false.
TEST_F(TalkersTest, MapsFollowTalkAndWhisperSeparately) {
    const uint64 c = scene.connection;
    EXPECT_FALSE(talkers.onTalkStatusChangeEvent(c, 1, 1, scene.alice));
    EXPECT_FALSE(talkers.onTalkStatusChangeEvent(c, 1, 0, scene.alice));
    EXPECT_FALSE(talkers.onTalkStatusChangeEvent(c, 1, 0, scene.alice));  // already tracked
    EXPECT_FALSE(talkers.onTalkStatusChangeEvent(c, 0, 0, scene.bob));    // never tracked
    EXPECT_FALSE(talkers.onTalkStatusChangeEvent(c, 2, 0, scene.carol));  // talking while disabled
    EXPECT_EQ(talkers.talkersMap().values(c), QList<anyID>{scene.alice});
    EXPECT_EQ(talkers.whisperersMap().values(c), QList<anyID>{scene.alice});

    // Ending the whisper removes Alice only from the whisperers; her talk entry stays, so the
    // talkers map still has one entry.
    talkers.onTalkStatusChangeEvent(c, 0, 1, scene.alice);
    EXPECT_TRUE(talkers.whisperersMap().isEmpty());
    EXPECT_EQ(talkers.talkersMap().size(), 1);
}

TEST_F(TalkersTest, OwnClientOnlyMovesTheOwnFlag) {
    const uint64 c = scene.connection;
    // Only the own client's event returns true. Status 1 sets isMeTalking to the connection ID,
    // which the Qt property shows as well, and status 2 sets it back to 0.
    EXPECT_TRUE(talkers.onTalkStatusChangeEvent(c, 1, 0, scene.me));
    EXPECT_EQ(talkers.isMeTalking(), c);
    EXPECT_EQ(talkers.property("isMeTalking").toULongLong(), c);
    EXPECT_TRUE(talkers.onTalkStatusChangeEvent(c, 2, 0, scene.me));
    EXPECT_EQ(talkers.isMeTalking(), 0u);
    EXPECT_TRUE(talkers.talkersMap().isEmpty());

    // With getClientID failing once, the handler cannot tell the own client from the others:
    // Alice's event is dropped and logged instead of being tracked.
    host->failFunction("getClientID", tandrel::host::kErrorNotConnected, 1);
    EXPECT_FALSE(talkers.onTalkStatusChangeEvent(c, 1, 0, scene.alice));
    EXPECT_TRUE(talkers.talkersMap().isEmpty());
    EXPECT_TRUE(host->hasLogLine("onTalkStatusChangeEvent"));
}

TEST_F(TalkersTest, RefreshReadsWhoTalksOnEstablishedConnections) {
    // The last argument decides the map: Alice, marked true, ends up among the whisperers, Bob
    // among the talkers, and the own client sets isMeTalking.
    host->setClientTalking(scene.connection, scene.alice, 1, true);
    host->setClientTalking(scene.connection, scene.bob, 1, false);
    host->setClientTalking(scene.connection, scene.me, 1, false);
    EXPECT_EQ(talkers.RefreshTalkers(scene.connection), 0u);
    EXPECT_EQ(talkers.whisperersMap().values(scene.connection), QList<anyID>{scene.alice});
    EXPECT_EQ(talkers.talkersMap().values(scene.connection), QList<anyID>{scene.bob});
    EXPECT_EQ(talkers.isMeTalking(), scene.connection);

    const uint64 connecting = host->addConnection("Later", STATUS_CONNECTING);
    // A connection that is still connecting is not read at all, so it gives 0 rather than an
    // error.
    EXPECT_EQ(talkers.RefreshTalkers(connecting), 0u);
    host->failFunction("getClientList", tandrel::host::kErrorNotConnected);
    // A failing client list is returned as its error code.
    EXPECT_EQ(talkers.RefreshTalkers(scene.connection), tandrel::host::kErrorNotConnected);
}

TEST_F(TalkersTest, ReplayGoesToTalkInterfacesOnly) {
    const uint64 c = scene.connection;
    talkers.onTalkStatusChangeEvent(c, 1, 0, scene.alice);
    talkers.onTalkStatusChangeEvent(c, 1, 0, scene.bob);
    talkers.onTalkStatusChangeEvent(c, 1, 1, scene.carol);
    talkers.onTalkStatusChangeEvent(c, 1, 1, scene.me);
    Listener listener;
    talkers.DumpTalkStatusChanges(&listener, 1);
    // Most recently added first within a connection, talkers before whisperers, the own client last.
    EXPECT_EQ(listener.calls.join(' '), QString("%1:1:0:%3:0 %1:1:0:%2:0 %1:1:1:%4:0 %1:1:1:%5:1")
                                            .arg(c)
                                            .arg(scene.alice)
                                            .arg(scene.bob)
                                            .arg(scene.carol)
                                            .arg(scene.me));

    // A QObject without TalkInterface and a null pointer both reach no listener; the refusal is
    // logged.
    QObject stranger;
    talkers.DumpTalkStatusChanges(&stranger, 1);
    talkers.DumpTalkStatusChanges(nullptr, 1);
    EXPECT_TRUE(host->hasLogLine("(Talkers) (DumpTalkStatusChange) Pointer doesn't implement TalkInterface"));
}

TEST_F(TalkersTest, EveryConnectionStatusIsReemitted) {
    QSignalSpy spy(&talkers, &Talkers::ConnectStatusChanged);
    // All four statuses are re-emitted, one signal each, with none filtered out.
    for (int s : {1, 2, 3, 4}) talkers.onConnectStatusChanged(scene.connection, s, 0);
    EXPECT_EQ(spy.count(), 4);
}

#include "test_talkers.moc"

TEST_F(TalkersTest, TheOwnTalkOfAConnectionThatClosesIsForgotten) {
    const uint64 c = scene.connection;
    ASSERT_TRUE(talkers.onTalkStatusChangeEvent(c, 1, 0, scene.me));
    ASSERT_EQ(talkers.isMeTalking(), c);
    // The host is put in the closed state first, so that anything Talkers asks about the
    // connection gets the answer of a closed one.
    host->setConnectionStatus(c, STATUS_DISCONNECTED);
    talkers.onConnectStatusChanged(c, STATUS_DISCONNECTED, 0);
    EXPECT_EQ(talkers.isMeTalking(), 0u);
    // A replay (each tab change makes one) reports no error about the closed connection.
    Listener listener;
    // Clears the host's log and chat records, so the checks below see only what the replay
    // produced.
    host->clearRecords();
    talkers.DumpTalkStatusChanges(&listener, 0);
    EXPECT_TRUE(listener.calls.isEmpty());
    EXPECT_FALSE(host->hasLogLine("DumpTalkStatusChanges"));
    EXPECT_TRUE(host->chatLines().empty()) << "no red line in the chat";
}
