// The client functions of the simulator answer like the client: results, error codes, memory.
#include "tests/host/host_fixture.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <variant>

namespace tandrel::host::test {
namespace {

// Copies ids up to the 0 terminator, then frees the list through the client so memory tracking
// stays balanced. The list must be non-null and 0-terminated.
std::vector<anyID> takeList(const TS3Functions& f, anyID* list) {
    std::vector<anyID> ids;
    for (size_t i = 0; list[i] != 0; ++i) ids.push_back(list[i]);
    f.freeMemory(list);
    return ids;
}

std::string takeString(const TS3Functions& f, char* text) {
    // The text is copied before the free, since the pointer is invalid afterwards.
    std::string copy = text;
    f.freeMemory(text);
    return copy;
}

TEST_F(HostTest, RecordHoldsTheModelledFunctionsAtTheClientsSlotsAndTrapsEverywhereElse) {
    const ClientFunctionRecord& record = host.functionRecord();
    // Checked only where function pointers are 8 bytes: 230 slots times 8 bytes is 1840.
    static_assert(sizeof(void (*)()) != 8 || sizeof(ClientFunctionRecord) == 1840, "230 slots, 1840 bytes");
    std::set<int> modelled;
    for (const std::string& name : Host::functionNames()) {
        // Every modelled name must map to a real slot (not -1) that holds a working entry rather
        // than a trap.
        const int slot = clientFunctionSlot(name);
        ASSERT_GE(slot, 0) << name;
        modelled.insert(slot);
        EXPECT_FALSE(isTrap(record, static_cast<size_t>(slot))) << name;
    }
    // 37 modelled functions; each of the other 193 slots must hold a trap.
    EXPECT_EQ(modelled.size(), 37u);
    for (size_t slot = 0; slot < kClientFunctionSlots; ++slot) {
        if (!modelled.count(static_cast<int>(slot))) {
            EXPECT_TRUE(isTrap(record, slot)) << "slot " << slot << " " << clientFunctionName(slot);
        }
    }
}

TEST_F(HostTest, ACallThroughAnUnmodelledSlotIsAFaultAndReturnsAnError) {
    // Collects the faults reported while it is in scope.
    ScopedFaultCollector collector;
    using Spawn = unsigned int (*)(int, uint64*);
    uint64 handler = 0;
    // Slot 2 and slot 229, the first and last checked here, are called through the signatures of
    // the client functions kept at those slots.
    const auto spawn = reinterpret_cast<Spawn>(host.functionRecord().entries[2]);
    EXPECT_EQ(spawn(0, &handler), kErrorUndefined);
    using Last = unsigned int (*)(uint64, const char*);
    EXPECT_EQ(reinterpret_cast<Last>(host.functionRecord().entries[229])(1, "x"), kErrorUndefined);
    const auto faults = collector.faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0], "client function slot 2 (spawnNewServerConnectionHandler) called");
    EXPECT_EQ(faults[1], "client function slot 229 (getChannelGroupNameByID) called");
    // Each trap call is both a collected fault and a plugin problem, two of each.
    EXPECT_EQ(host.pluginProblems().size(), 2u);
}

TEST_F(HostTest, FailedCallsLeaveGarbageInTheirOutParameters) {
    int status = 0;
    anyID id = 0;
    uint64 channel = 0;
    char* text = nullptr;
    anyID* list = nullptr;
    // Each call below fails on an unknown id and must still write a non-zero value into its out
    // parameter.
    EXPECT_NE(f.getConnectionStatus(999, &status), kErrorOk);
    EXPECT_NE(status, 0);
    EXPECT_NE(f.getClientID(999, &id), kErrorOk);
    EXPECT_NE(id, 0);
    EXPECT_NE(f.getChannelOfClient(scene.connection, 999, &channel), kErrorOk);
    EXPECT_NE(channel, 0u);
    EXPECT_NE(f.getClientVariableAsString(scene.connection, 999, CLIENT_NICKNAME, &text), kErrorOk);
    EXPECT_NE(text, nullptr);
    EXPECT_NE(f.getClientList(999, &list), kErrorOk);
    EXPECT_NE(list, nullptr);
    // The garbage pointer was never allocated by the client, so freeing it fails.
    EXPECT_NE(f.freeMemory(text), kErrorOk) << "garbage was never handed out";
    // Clears the bad free just recorded, so TearDown's memory check passes.
    host.resetMemoryTracking();
}

// Error codes for unknown ids and for a connection that is not established.
class ErrorCodeTest : public HostTest {
protected:
    // A second connection that is still establishing, with a channel and an own client, to
    // contrast with the established scene connection.
    void SetUp() override {
        establishing = host.addConnection("Establishing", STATUS_CONNECTION_ESTABLISHING);
        const uint64 channel = host.addChannel(establishing, "Lobby");
        host.addOwnClient(establishing, "Me", channel);
    }
    uint64 establishing = 0;
};

TEST_F(ErrorCodeTest, UnknownIdsAndUnestablishedConnectionsGiveDistinctCodes) {
    const uint64 c = scene.connection;
    const uint64 unknownConnection = 99;
    const anyID unknownClient = 999;
    const uint64 unknownChannel = 999;
    anyID id = 0;
    int value = 0;
    uint64 number = 0;
    char* text = nullptr;
    anyID* list = nullptr;
    const TS3_VECTOR position{1, 2, 3};
    struct Case {
        const char* what;
        std::function<unsigned int()> call;
        unsigned int expected;
    };
    // Each case captures the shared out parameters by reference, so the loop resets them before
    // every call.
    const std::vector<Case> cases = {
        {"getClientID, unknown connection", [&] { return f.getClientID(unknownConnection, &id); },
         kErrorConnectionInvalidId},
        {"getClientID, connection 0", [&] { return f.getClientID(0, &id); }, kErrorConnectionInvalidId},
        {"getClientID, establishing", [&] { return f.getClientID(establishing, &id); }, kErrorNotConnected},
        {"getConnectionStatus, unknown", [&] { return f.getConnectionStatus(unknownConnection, &value); },
         kErrorConnectionInvalidId},
        {"getConnectionStatus, establishing", [&] { return f.getConnectionStatus(establishing, &value); }, kErrorOk},
        {"getClientVariableAsInt, unknown client",
         [&] { return f.getClientVariableAsInt(c, unknownClient, CLIENT_TYPE, &value); }, kErrorClientInvalidId},
        {"getClientVariableAsInt, unknown flag", [&] { return f.getClientVariableAsInt(c, scene.alice, 99, &value); },
         kErrorParameterInvalid},
        {"getClientVariableAsString, establishing",
         [&] { return f.getClientVariableAsString(establishing, 1, CLIENT_NICKNAME, &text); }, kErrorNotConnected},
        {"getChannelOfClient, unknown client", [&] { return f.getChannelOfClient(c, unknownClient, &number); },
         kErrorClientInvalidId},
        {"getChannelClientList, unknown channel", [&] { return f.getChannelClientList(c, unknownChannel, &list); },
         kErrorChannelInvalidId},
        {"getChannelVariableAsString, unknown channel",
         [&] { return f.getChannelVariableAsString(c, unknownChannel, CHANNEL_NAME, &text); }, kErrorChannelInvalidId},
        {"getParentChannelOfChannel, unknown channel",
         [&] { return f.getParentChannelOfChannel(c, unknownChannel, &number); }, kErrorChannelInvalidId},
        {"getClientList, establishing", [&] { return f.getClientList(establishing, &list); }, kErrorNotConnected},
        {"getServerVariableAsString, establishing",
         [&] { return f.getServerVariableAsString(establishing, VIRTUALSERVER_NAME, &text); }, kErrorNotConnected},
        {"getServerVariableAsUInt64, unknown flag", [&] { return f.getServerVariableAsUInt64(c, 27, &number); },
         kErrorParameterInvalid},
        {"getConnectionVariableAsUInt64, unknown client",
         [&] { return f.getConnectionVariableAsUInt64(c, unknownClient, CONNECTION_SERVER_PORT, &number); },
         kErrorClientInvalidId},
        {"requestClientMove, establishing", [&] { return f.requestClientMove(establishing, 1, 1, "", nullptr); },
         kErrorNotConnected},
        {"channelset3DAttributes, unknown client",
         [&] { return f.channelset3DAttributes(c, unknownClient, &position); }, kErrorClientInvalidId},
        {"setClientVolumeModifier, establishing", [&] { return f.setClientVolumeModifier(establishing, 1, 0.5f); },
         kErrorNotConnected},
        {"systemset3DSettings, unknown connection", [&] { return f.systemset3DSettings(unknownConnection, 1, 1); },
         kErrorConnectionInvalidId},
        {"playWaveFile, unknown connection", [&] { return f.playWaveFile(unknownConnection, "/x.wav"); },
         kErrorConnectionInvalidId},
        {"getClientID, null result", [&] { return f.getClientID(c, nullptr); }, kErrorParameterInvalid},
    };
    for (const Case& test : cases) {
        text = nullptr;
        list = nullptr;
        EXPECT_EQ(test.call(), test.expected) << test.what;
    }
    // None of the failing calls may leave an allocation behind.
    EXPECT_EQ(host.outstandingAllocations(), 0u) << "a failing call hands nothing out";
}

TEST_F(HostTest, ErrorMessagesExistForEveryCodeAndFailForUnknownOnes) {
    // Eleven codes; the set below proves they are distinct and the texts that each has its own
    // message.
    const std::vector<unsigned int> codes = {
        kErrorClientInvalidId,  kErrorChannelAlreadyIn,       kErrorChannelMaxClients,
        kErrorChannelInvalidId, kErrorChannelInvalidPassword, kErrorConnectionInvalidId,
        kErrorParameterInvalid, kErrorNotConnected,           kErrorUndefined,
        kErrorOkNoUpdate,       kErrorConnectionLost};
    std::set<unsigned int> distinctCodes(codes.begin(), codes.end());
    EXPECT_EQ(distinctCodes.size(), codes.size());
    std::set<std::string> texts;
    for (unsigned int code : codes) {
        char* text = nullptr;
        ASSERT_EQ(f.getErrorMessage(code, &text), kErrorOk) << code;
        ASSERT_NE(text, nullptr);
        // takeString frees each message, so no allocation is outstanding at the end.
        texts.insert(takeString(f, text));
    }
    EXPECT_EQ(texts.size(), codes.size()) << "every code has its own text";
    EXPECT_EQ(kErrorNotConnected, 1794u);

    char* text = nullptr;
    // A code outside the list fails and, as the next check shows, allocates nothing.
    EXPECT_NE(f.getErrorMessage(0xBEEF, &text), kErrorOk);
    EXPECT_EQ(host.outstandingAllocations(), 0u);
}

TEST_F(HostTest, ChannelPathsResolveFromTheTop) {
    // The path runs from a top-level channel down, and an empty name ends it.
    const char* teamA[] = {"Game", "Team A", ""};
    uint64 channel = 0;
    // The function takes a char**, hence the const_cast on literal names.
    ASSERT_EQ(f.getChannelIDFromChannelNames(scene.connection, const_cast<char**>(teamA), &channel), kErrorOk);
    EXPECT_EQ(channel, scene.teamA);

    uint64 parent = 99;
    ASSERT_EQ(f.getParentChannelOfChannel(scene.connection, scene.teamA, &parent), kErrorOk);
    EXPECT_EQ(parent, scene.game);
    ASSERT_EQ(f.getParentChannelOfChannel(scene.connection, scene.game, &parent), kErrorOk);
    // A top-level channel has parent 0.
    EXPECT_EQ(parent, 0u);

    struct Case {
        std::vector<const char*> names;
        unsigned int expected;
    };
    const std::vector<Case> cases = {
        {{"Team A", ""}, kErrorChannelInvalidId},          // not a top-level channel
        {{"Game", "Team C", ""}, kErrorChannelInvalidId},  // no such child
        {{"", ""}, kErrorChannelInvalidId},                // no name at all
        {{"Lobby", ""}, kErrorOk},
        {{"Game", ""}, kErrorOk},
    };
    for (const Case& test : cases) {
        uint64 result = 0;
        EXPECT_EQ(f.getChannelIDFromChannelNames(scene.connection, const_cast<char**>(test.names.data()), &result),
                  test.expected)
            << test.names[0];
    }
}

TEST_F(HostTest, ClientListsAreZeroTerminatedAndMatchTheModel) {
    anyID* list = nullptr;
    ASSERT_EQ(f.getClientList(scene.connection, &list), kErrorOk);
    EXPECT_EQ(takeList(f, list),
              (std::vector<anyID>{scene.me, scene.alice, scene.bob, scene.carol, scene.dave, scene.query}));

    // A channel list holds only that channel's clients, in model order.
    ASSERT_EQ(f.getChannelClientList(scene.connection, scene.teamA, &list), kErrorOk);
    EXPECT_EQ(takeList(f, list), (std::vector<anyID>{scene.alice, scene.bob}));

    ASSERT_EQ(f.getChannelClientList(scene.connection, scene.briefing, &list), kErrorOk);
    // An empty channel still gives a list holding just the terminator, which takeList turns into
    // an empty vector.
    EXPECT_EQ(takeList(f, list), std::vector<anyID>{});

    uint64* connections = nullptr;
    ASSERT_EQ(f.getServerConnectionHandlerList(&connections), kErrorOk);
    // The connection list is 0-terminated as well, with one connection in the default scene.
    EXPECT_EQ(connections[0], scene.connection);
    EXPECT_EQ(connections[1], 0u);
    f.freeMemory(connections);
    EXPECT_EQ(f.getCurrentServerConnectionHandlerID(), scene.connection);
}

TEST_F(HostTest, VariablesReadTheModel) {
    const uint64 c = scene.connection;
    host.setClientTalking(c, scene.alice, STATUS_TALKING, true);
    host.setClientOutputMuted(c, scene.bob, true);
    host.setClientInputMuted(c, scene.carol, true);
    host.setClientPrioritySpeaker(c, scene.dave, true);
    host.setDefaultChannelGroup(c, 42);
    host.setServerAddress(c, "10.0.0.7", 9988);

    struct IntCase {
        anyID client;
        size_t flag;
        int expected;
    };
    // Each case reads one flag set up above. Clients not touched read 0, and only the query client
    // has CLIENT_TYPE 1.
    const std::vector<IntCase> ints = {
        {scene.alice, CLIENT_FLAG_TALKING, 1}, {scene.bob, CLIENT_FLAG_TALKING, 0},
        {scene.carol, CLIENT_INPUT_MUTED, 1},  {scene.bob, CLIENT_INPUT_MUTED, 0},
        {scene.bob, CLIENT_OUTPUT_MUTED, 1},   {scene.query, CLIENT_TYPE, 1},
        {scene.alice, CLIENT_TYPE, 0},         {scene.dave, CLIENT_IS_PRIORITY_SPEAKER, 1},
    };
    for (const IntCase& test : ints) {
        int value = -1;
        ASSERT_EQ(f.getClientVariableAsInt(c, test.client, test.flag, &value), kErrorOk) << test.flag;
        EXPECT_EQ(value, test.expected) << "client " << test.client << " flag " << test.flag;
    }
    int whispering = 0;
    ASSERT_EQ(f.isWhispering(c, scene.alice, &whispering), kErrorOk);
    EXPECT_EQ(whispering, 1);
    int selfTalking = -1;
    ASSERT_EQ(f.getClientSelfVariableAsInt(c, CLIENT_FLAG_TALKING, &selfTalking), kErrorOk);
    // The own client was never set talking, so its self flag reads 0.
    EXPECT_EQ(selfTalking, 0);

    char* text = nullptr;
    ASSERT_EQ(f.getClientVariableAsString(c, scene.carol, CLIENT_NICKNAME, &text), kErrorOk);
    EXPECT_EQ(takeString(f, text), "Carol");
    ASSERT_EQ(f.getChannelVariableAsString(c, scene.teamB, CHANNEL_NAME, &text), kErrorOk);
    EXPECT_EQ(takeString(f, text), "Team B");
    ASSERT_EQ(f.getServerVariableAsString(c, VIRTUALSERVER_NAME, &text), kErrorOk);
    EXPECT_EQ(takeString(f, text), "Tandrel Test Server");
    ASSERT_EQ(f.getServerVariableAsString(c, VIRTUALSERVER_UNIQUE_IDENTIFIER, &text), kErrorOk);
    EXPECT_EQ(takeString(f, text), host.connection(c)->serverUniqueId);
    ASSERT_EQ(f.getConnectionVariableAsString(c, scene.me, CONNECTION_SERVER_IP, &text), kErrorOk);
    EXPECT_EQ(takeString(f, text), "10.0.0.7");
    uint64 number = 0;
    ASSERT_EQ(f.getConnectionVariableAsUInt64(c, scene.me, CONNECTION_SERVER_PORT, &number), kErrorOk);
    EXPECT_EQ(number, 9988u);
    ASSERT_EQ(f.getServerVariableAsUInt64(c, VIRTUALSERVER_DEFAULT_CHANNEL_GROUP, &number), kErrorOk);
    EXPECT_EQ(number, 42u);
    anyID me = 0;
    ASSERT_EQ(f.getClientID(c, &me), kErrorOk);
    EXPECT_EQ(me, scene.me);
}

TEST_F(HostTest, LeaksAndBadFreesAreDetected) {
    anyID* list = nullptr;
    ASSERT_EQ(f.getClientList(scene.connection, &list), kErrorOk);
    // One list outstanding, and the problem report names the function that handed it out.
    EXPECT_EQ(host.outstandingAllocations(), 1u);
    EXPECT_NE(host.memoryProblems().find("getClientList"), std::string::npos) << host.memoryProblems();

    EXPECT_EQ(f.freeMemory(list), kErrorOk);
    EXPECT_EQ(host.outstandingAllocations(), 0u);
    EXPECT_EQ(host.memoryProblems(), "");

    // Freeing the same pointer again counts as both a bad free and a double free.
    EXPECT_NE(f.freeMemory(list), kErrorOk) << "double free";
    EXPECT_EQ(host.badFrees(), 1u);
    EXPECT_EQ(host.doubleFrees(), 1u);

    int foreign = 0;
    // A pointer the client never handed out counts only as a bad free.
    EXPECT_NE(f.freeMemory(&foreign), kErrorOk) << "pointer the client never handed out";
    EXPECT_EQ(host.badFrees(), 2u);
    EXPECT_EQ(host.doubleFrees(), 1u);
    // Freeing null succeeds and is not counted.
    EXPECT_EQ(f.freeMemory(nullptr), kErrorOk);
    EXPECT_NE(host.memoryProblems(), "");

    // Clears the recorded problems, so TearDown's check passes.
    host.resetMemoryTracking();
    EXPECT_EQ(host.memoryProblems(), "");
}

TEST_F(HostTest, FoldersEndWithSlashAndAreCopiedSafely) {
    char path[TS3_PATH_BUFSZ];
    f.getConfigPath(path, sizeof path);
    const std::string config = path;
    f.getResourcesPath(path, sizeof path);
    const std::string resources = path;
    EXPECT_EQ(config, host.configPath());
    EXPECT_EQ(resources, host.resourcesPath());
    EXPECT_NE(config, resources);
    EXPECT_EQ(config.back(), '/');
    EXPECT_TRUE(QDir(QString::fromStdString(config)).exists());

    char small[9];
    std::memset(small, '#', sizeof small);
    // Worked case: size 8 gives 7 path characters plus the terminator, and small[8] keeps its '#'.
    f.getConfigPath(small, 8);
    EXPECT_EQ(std::string(small), config.substr(0, 7));
    EXPECT_EQ(small[8], '#') << "nothing written past the given size";

    host.setConfigPath("/tmp/elsewhere");
    f.getConfigPath(path, sizeof path);
    // A path given without a trailing slash is read back with one.
    EXPECT_STREQ(path, "/tmp/elsewhere/");
}

// What the plugin reads of the client's folders: the settings database and a sound pack.
TEST_F(HostTest, ClientFoldersHoldTheSettingsDatabaseAndSoundPacks) {
    std::string error;
    ASSERT_TRUE(host.prepareClientFolders(&error)) << error;
    // Writes the settings database with one Application row and one Notifications row.
    ASSERT_TRUE(writeSettingsDb(host.configPath(), {{"Language", "de_DE"}}, {{"Other", "x"}}, &error)) << error;

    std::vector<std::string> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test_reader"));
        db.setDatabaseName(QString::fromStdString(host.configPath()) + "settings.db");
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char* table : {"Application", "Notifications"}) {
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT key, value FROM %1 ORDER BY key").arg(table)));
            while (q.next())
                rows.push_back(std::string(table) + ":" + q.value(0).toString().toStdString() + "=" +
                               q.value(1).toString().toStdString());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test_reader"));
    // The SoundPack row is in the table although this call did not pass it.
    EXPECT_EQ(rows, (std::vector<std::string>{"Application:Language=de_DE", "Notifications:Other=x",
                                              "Notifications:SoundPack=default"}))
        << "a key given again replaces its row";

    const QString pack = QString::fromStdString(host.resourcesPath()) + "sound/default/";
    QFile ini(pack + "settings.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll().toStdString(), "[soundfiles]\nSERVER_ERROR = play(\"error.wav\")\n");
    QFile wav(pack + "error.wav");
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray data = wav.readAll();
    // Worked size: 10 ms at 48 kHz is 480 samples of 2 bytes, 960 bytes after a 44-byte header.
    EXPECT_EQ(data.size(), 44 + 960) << "a header and 10 ms of 16-bit mono samples at 48 kHz";
    // The RIFF tag is at offset 0, and "WAVEfmt " at offset 8 after the 4-byte size field.
    EXPECT_TRUE(data.startsWith("RIFF") && data.mid(8, 8) == "WAVEfmt ");

    // A folder that cannot be written is an error, not a silent success.
    const std::string missing = host.configPath() + "no/such/folder/";
    // A folder that does not exist makes the write fail, and the error names the database file.
    EXPECT_FALSE(writeSettingsDb(missing, {{"Language", "en_US"}}, {}, &error));
    EXPECT_NE(error.find("settings.db"), std::string::npos) << error;
    QFile blocker(QString::fromStdString(host.resourcesPath()) + "sound/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the pack's folder would go
    blocker.close();
    // A file standing where the pack's folder would go makes the pack write fail, and the error
    // names the pack.
    EXPECT_FALSE(writeSoundPack(host.resourcesPath(), "blocked", "[soundfiles]\n", {}, &error));
    EXPECT_NE(error.find("blocked"), std::string::npos) << error;
}

TEST(HostLifetime, TemporaryFoldersAreRemovedWithTheHost) {
    std::string config;
    {
        Host host;
        config = host.configPath();
        ASSERT_TRUE(QDir(QString::fromStdString(config)).exists());
        // A living Host registers itself as current, and its destruction removes both the folders
        // and the registration.
        EXPECT_EQ(Host::current(), &host);
    }
    EXPECT_FALSE(QDir(QString::fromStdString(config)).exists());
    EXPECT_EQ(Host::current(), nullptr);
}

TEST_F(HostTest, NicknameIsStagedUntilFlushed) {
    const uint64 c = scene.connection;
    // A self nickname is only staged: the model keeps "Me" until the flush.
    ASSERT_EQ(f.setClientSelfVariableAsString(c, CLIENT_NICKNAME, "Neo"), kErrorOk);
    EXPECT_EQ(host.client(c, scene.me)->nickname, "Me");
    EXPECT_TRUE(host.connection(c)->hasPendingNickname);

    ASSERT_EQ(f.flushClientSelfUpdates(c, nullptr), kErrorOk);
    EXPECT_EQ(host.client(c, scene.me)->nickname, "Neo");
    EXPECT_FALSE(host.connection(c)->hasPendingNickname);

    // A flag the string setter does not take is refused, yet it is still recorded, giving two
    // recorded sets.
    EXPECT_EQ(f.setClientSelfVariableAsString(c, CLIENT_FLAG_TALKING, "1"), kErrorParameterInvalid);
    ASSERT_EQ(host.selfVariableSets().size(), 2u);
    EXPECT_EQ(host.selfVariableSets()[0].value, "Neo");

    ASSERT_EQ(f.setClientSelfVariableAsInt(c, CLIENT_IS_PRIORITY_SPEAKER, 1), kErrorOk);
    // Integer self variables are staged too and reach the model only at the flush.
    EXPECT_FALSE(host.client(c, scene.me)->prioritySpeaker) << "self variables wait for the flush";
    ASSERT_EQ(f.flushClientSelfUpdates(c, nullptr), kErrorOk);
    EXPECT_TRUE(host.client(c, scene.me)->prioritySpeaker);

    // A flush with nothing staged gives kErrorOkNoUpdate, and so does one whose staged values
    // equal the current ones.
    EXPECT_EQ(f.flushClientSelfUpdates(c, nullptr), kErrorOkNoUpdate) << "nothing staged";
    ASSERT_EQ(f.setClientSelfVariableAsString(c, CLIENT_NICKNAME, "Neo"), kErrorOk);
    ASSERT_EQ(f.setClientSelfVariableAsInt(c, CLIENT_IS_PRIORITY_SPEAKER, 1), kErrorOk);
    EXPECT_EQ(f.flushClientSelfUpdates(c, nullptr), kErrorOkNoUpdate) << "the values it has already are no update";
}

TEST_F(HostTest, InjectedFailuresComeOnceOrUntilCleared) {
    anyID id = 0;
    // A count of 1 makes the failure come once; without a count it lasts until cleared.
    host.failFunction("getClientID", 1234, 1);
    EXPECT_EQ(f.getClientID(scene.connection, &id), 1234u);
    EXPECT_NE(id, 0) << "a failing call leaves garbage in its result";
    EXPECT_EQ(f.getClientID(scene.connection, &id), kErrorOk);

    host.failFunction("getClientID", kErrorConnectionInvalidId);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.getClientID(scene.connection, &id), kErrorConnectionInvalidId);
    host.clearFailure("getClientID");
    EXPECT_EQ(f.getClientID(scene.connection, &id), kErrorOk);

    host.failFunction("printMessage", 1);
    host.failFunction("getCurrentServerConnectionHandlerID", 1);
    // A failing printMessage drops its line, and a failing getCurrentServerConnectionHandlerID
    // returns 0.
    f.printMessage(scene.connection, "lost", PLUGIN_MESSAGE_TARGET_SERVER);
    EXPECT_TRUE(host.chatLines().empty());
    EXPECT_EQ(f.getCurrentServerConnectionHandlerID(), 0u);
    host.clearFailures();
    f.printMessage(scene.connection, "seen", PLUGIN_MESSAGE_TARGET_SERVER);
    ASSERT_EQ(host.chatLines().size(), 1u);
    EXPECT_EQ(host.chatLines()[0].text, "seen");

    // An unknown function name throws instead of being ignored.
    EXPECT_THROW(host.failFunction("getClientIDs", 1), std::invalid_argument);
    // Worked count: 2 calls, then 3 in the loop, then 1 after clearing, 6 calls to getClientID in
    // all.
    EXPECT_EQ(host.callCount("getClientID"), 6u);
}

TEST_F(HostTest, MuteRequestsSetTheFlagsOfTheListUpToItsTerminatorWhenTheServerAnswers) {
    const uint64 c = scene.connection;
    // The list ends at its first 0, so only alice is sent and bob after the terminator is not.
    const anyID muted[] = {scene.alice, 0, scene.bob};
    ASSERT_EQ(f.requestMuteClients(c, muted, nullptr), kErrorOk);
    const anyID unknown[] = {scene.bob, 999, 0};
    // The call only sends the request; the unknown id makes the server refuse the whole request,
    // so bob stays unmuted.
    EXPECT_EQ(f.requestMuteClients(c, unknown, nullptr), kErrorOk) << "sent; the server refuses it later";
    // Delivers the server's answers, which is when the flags change.
    ASSERT_TRUE(host.processEvents());
    EXPECT_TRUE(host.client(c, scene.alice)->mutedByMe);
    EXPECT_FALSE(host.client(c, scene.bob)->mutedByMe) << "a refused request changes nothing";

    const anyID unmuted[] = {scene.alice, 0};
    ASSERT_EQ(f.requestUnmuteClients(c, unmuted, nullptr), kErrorOk);
    const anyID empty[] = {0};
    // A list holding only the terminator is sent as an empty request and succeeds.
    EXPECT_EQ(f.requestMuteClients(c, empty, nullptr), kErrorOk);
    ASSERT_TRUE(host.processEvents());
    EXPECT_FALSE(host.client(c, scene.alice)->mutedByMe);

    const auto requests = host.muteRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].clients, std::vector<anyID>{scene.alice});
    EXPECT_TRUE(requests[0].mute);
    EXPECT_EQ(requests[1].result, kErrorOk);
    // result is the call's return at send time, while outcome() is the server's later answer.
    EXPECT_EQ(requests[1].outcome(), kErrorClientInvalidId);
    EXPECT_FALSE(requests[2].mute);
    EXPECT_TRUE(requests[3].clients.empty());
    EXPECT_EQ(requests[3].outcome(), kErrorOk);
}

TEST_F(HostTest, ThreeDimensionalCallsAreRecordedPerConnectionAndClient) {
    const uint64 c = scene.connection;
    const TS3_VECTOR position{1, 2, 3}, forward{0, 0, -1}, up{0, 1, 0}, alice{4, 5, 6};
    ASSERT_EQ(f.systemset3DSettings(c, 2.0f, 0.5f), kErrorOk);
    ASSERT_EQ(f.systemset3DListenerAttributes(c, &position, &forward, &up), kErrorOk);
    ASSERT_EQ(f.channelset3DAttributes(c, scene.alice, &alice), kErrorOk);
    ASSERT_EQ(f.setClientVolumeModifier(c, scene.alice, -6.0f), kErrorOk);

    // The 3D calls update the connection and client in the model and are also recorded in call
    // order.
    const ConnectionInfo info = *host.connection(c);
    EXPECT_TRUE(info.has3DSettings);
    EXPECT_FLOAT_EQ(info.distanceFactor, 2.0f);
    EXPECT_FLOAT_EQ(info.rolloffScale, 0.5f);
    EXPECT_FLOAT_EQ(info.listenerForward.z, -1.0f);
    const ClientInfo client = *host.client(c, scene.alice);
    EXPECT_TRUE(client.hasPosition);
    EXPECT_FLOAT_EQ(client.position.y, 5.0f);
    EXPECT_FLOAT_EQ(client.volumeModifier, -6.0f);

    const auto calls = host.calls3D();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, Call3D::Settings);
    EXPECT_EQ(calls[1].kind, Call3D::Listener);
    EXPECT_FLOAT_EQ(calls[1].position.x, 1.0f);
    EXPECT_EQ(calls[2].kind, Call3D::ClientPosition);
    EXPECT_EQ(calls[2].client, scene.alice);
    EXPECT_EQ(calls[3].kind, Call3D::VolumeModifier);
}

TEST_F(HostTest, LogChatAndWaveCallsAreRecorded) {
    f.logMessage("hello", LogLevel_WARNING, "Tandrel", scene.connection);
    f.printMessage(scene.connection, "[color=red]x[/color]", PLUGIN_MESSAGE_TARGET_SERVER);
    EXPECT_EQ(f.playWaveFile(scene.connection, "/sounds/error.wav"), kErrorOk);
    f.requestInfoUpdate(scene.connection, PLUGIN_CLIENT, scene.alice);
    f.setPluginMenuEnabled("id", 3, 1);

    const auto lines = host.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "hello");
    EXPECT_EQ(lines[0].level, LogLevel_WARNING);
    EXPECT_EQ(lines[0].channel, "Tandrel");
    EXPECT_EQ(lines[0].connection, scene.connection);
    // hasLogLine matches a part of a line: "ell" is found in "hello".
    EXPECT_TRUE(host.hasLogLine("ell"));
    EXPECT_EQ(host.chatLines().at(0).target, PLUGIN_MESSAGE_TARGET_SERVER);
    EXPECT_EQ(host.waveFiles().at(0).path, "/sounds/error.wav");
    EXPECT_EQ(host.infoUpdateRequests().at(0).itemId, scene.alice);
    EXPECT_EQ(host.menuEnableCalls().at(0).menuId, 3);
}

// Worker threads call the client while the main thread changes the model (run under ThreadSanitizer).
TEST_F(HostTest, FunctionsAreSafeToCallFromManyThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        // Four workers read, free, set a position and log in a loop while the main thread adds and
        // removes a client.
        workers.emplace_back([&] {
            while (!stop.load()) {
                anyID* list = nullptr;
                if (f.getClientList(scene.connection, &list) == kErrorOk) f.freeMemory(list);
                char* name = nullptr;
                if (f.getClientVariableAsString(scene.connection, scene.alice, CLIENT_NICKNAME, &name) == kErrorOk)
                    f.freeMemory(name);
                const TS3_VECTOR position{1, 1, 1};
                // alice is never removed, so setting her position must never fail.
                if (f.channelset3DAttributes(scene.connection, scene.alice, &position) != kErrorOk) ++failures;
                f.logMessage("worker", LogLevel_DEBUG, "Tandrel", 0);
            }
        });
    }
    // Each round adds and removes one client and toggles alice's talking flag with i % 2.
    for (int i = 0; i < 2000; ++i) {
        const anyID extra = host.addClient(scene.connection, "Extra", scene.lobby);
        host.setClientTalking(scene.connection, scene.alice, i % 2);
        host.removeClient(scene.connection, extra);
    }
    stop = true;
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tandrel::host::test

namespace tandrel::host::test {
namespace {

// The action sink sees every change the plugin asks for once its outcome is known: at once for a
// failed call or a direct change, with the server's answer for a request, at the flush for a self
// variable; after the model has changed.
TEST_F(HostTest, ActionSinkReportsRequestsWithTheirOutcomes) {
    std::vector<ClientAction> actions;
    std::vector<std::thread::id> threads;
    uint64 channelSeen = 0;
    host.setActionSink([&](const ClientAction& action) {
        actions.push_back(action);
        threads.push_back(std::this_thread::get_id());
        // Reads the model inside the sink to show it has already changed when a move is reported.
        if (std::holds_alternative<MoveRequest>(action)) channelSeen = host.client(scene.connection, scene.me)->channel;
    });
    const uint64 c = scene.connection;
    // The worker's direct change is reported at once on its own thread. Its two moves are only
    // reported when the server's answers are processed.
    std::thread worker([&] {
        EXPECT_EQ(f.setClientVolumeModifier(c, scene.alice, -6.0f), kErrorOk);
        EXPECT_EQ(f.requestClientMove(c, scene.me, scene.briefing, "wrong", nullptr), kErrorOk);
        EXPECT_EQ(f.requestClientMove(c, scene.me, scene.afk, "", nullptr), kErrorOk);
    });
    worker.join();
    const TS3_VECTOR position{1, 2, 3};
    // A failing call is reported at once, with its error as the result.
    EXPECT_EQ(f.channelset3DAttributes(c, 999, &position), kErrorClientInvalidId);
    EXPECT_EQ(f.setClientSelfVariableAsInt(c, CLIENT_IS_PRIORITY_SPEAKER, 1), kErrorOk);
    // The self variable is reported at the flush, before the two moves, which wait for
    // processEvents.
    EXPECT_EQ(f.flushClientSelfUpdates(c, nullptr), kErrorOk);
    ASSERT_TRUE(host.processEvents());
    const anyID mute[] = {scene.alice, scene.bob, 0};
    // Without a sink the unmute request below is not reported.
    host.setActionSink(nullptr);
    f.requestUnmuteClients(c, mute, nullptr);
    ASSERT_TRUE(host.processEvents());

    // Worked order: volume, failed position, self variable, wrong-password move, afk move.
    ASSERT_EQ(actions.size(), 5u) << "nothing after the sink was removed";
    EXPECT_NE(threads[0], std::this_thread::get_id()) << "a direct change is reported on the plugin's thread";
    EXPECT_EQ(std::get<Call3D>(actions[0]).kind, Call3D::VolumeModifier);
    EXPECT_FLOAT_EQ(std::get<Call3D>(actions[0]).volume, -6.0f);
    EXPECT_EQ(std::get<Call3D>(actions[1]).result, kErrorClientInvalidId);
    EXPECT_EQ(std::get<SelfVariableSet>(actions[2]).flag, static_cast<size_t>(CLIENT_IS_PRIORITY_SPEAKER));
    EXPECT_EQ(std::get<MoveRequest>(actions[3]).outcome(), kErrorChannelInvalidPassword);
    EXPECT_EQ(std::get<MoveRequest>(actions[4]).channel, scene.afk);
    EXPECT_EQ(std::get<MoveRequest>(actions[4]).outcome(), kErrorOk);
    EXPECT_EQ(channelSeen, scene.afk) << "the model has changed when the sink is called";
    EXPECT_EQ(threads[4], std::this_thread::get_id()) << "the server's answer comes on the main thread";
}

}  // namespace
}  // namespace tandrel::host::test

namespace tandrel::host::test {
namespace {

TEST_F(HostTest, MainThreadFunctionsCalledElsewhereAreFaults) {
    ScopedFaultCollector collector;
    // The same call from the main thread is no fault.
    f.printMessage(scene.connection, "on main", PLUGIN_MESSAGE_TARGET_SERVER);
    std::thread worker([&] {
        f.printMessage(scene.connection, "from a worker", PLUGIN_MESSAGE_TARGET_SERVER);
        f.requestInfoUpdate(scene.connection, PLUGIN_CLIENT, scene.alice);
        f.setPluginMenuEnabled("id", 1, 0);
    });
    worker.join();
    EXPECT_EQ(collector.faults(), (std::vector<std::string>{
                                      "printMessage called off the client's main thread",
                                      "requestInfoUpdate called off the client's main thread",
                                      "setPluginMenuEnabled called off the client's main thread",
                                  }));
}

TEST_F(HostTest, LogAndChatLinesMustBeUtf8) {
    ScopedFaultCollector collector;
    // The first line is valid UTF-8. The lone byte \xE9 in the next two is a lead byte with no
    // continuation, so each gives a fault.
    f.logMessage("caf\xC3\xA9", LogLevel_INFO, "Tandrel", 0);
    f.logMessage("caf\xE9", LogLevel_INFO, "Tandrel", 0);
    f.printMessage(scene.connection, "caf\xE9", PLUGIN_MESSAGE_TARGET_SERVER);
    const auto faults = collector.faults();
    ASSERT_EQ(faults.size(), 2u);
    // Faults are matched by prefix, so only their opening text is checked.
    EXPECT_EQ(faults[0].rfind("log line is not valid UTF-8", 0), 0u) << faults[0];
    EXPECT_EQ(faults[1].rfind("chat line is not valid UTF-8", 0), 0u) << faults[1];
}

}  // namespace
}  // namespace tandrel::host::test
