/*
 * Tests the plugin's logging, client settings database and helper functions against a simulated
 * client host that records log lines, chat lines, played wave files and info-update requests.
 * Before opening the ClientSettingsDb singleton, a test writes a settings.db into the host's
 * config folder and, where a sound is expected, a sound pack settings.ini under the resources
 * folder; the database is opened only after those files exist. Each test then calls TSLogging,
 * ClientSettingsDb or TSHelpers and checks what the host recorded. The remaining tests cover
 * channel paths, folder paths, query-client checks, main-window lookup and cutting UTF-8 text to a
 * byte limit.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMainWindow>
#include <QRegularExpression>

#include <memory>

#include "tests/simulated_client_fixture.h"
#include "tests/plugin/settings_db_fixture.h"
#include "ts/client_settings_db.h"
#include "ts/ts_helpers.h"
#include "ts/ts_logging.h"

using tandrel::host::kErrorChannelInvalidId;

namespace {

class LoggingTest : public SimulatedClientTest {
protected:
    // The singleton is opened on the host's config folder, so tests write settings.db there first;
    // opening with no file only logs errors, as the last database test shows.
    void openDb() { ClientSettingsDb::instance()->open(QString::fromStdString(host->configPath())); }
    // Creates the pack folder as needed and writes the given bytes as its settings.ini, which the
    // error sound lookup reads for its SERVER_ERROR entry.
    void writeSoundPack(const QString& pack, const QByteArray& ini) {
        // The host paths already end in a separator, as the expected wave path in the first test
        // also assumes.
        const QString folder = QString::fromStdString(host->resourcesPath()) + "sound/" + pack;
        QDir().mkpath(folder);
        QFile file(folder + "/settings.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
};

}  // namespace

// Checks the full path of one error: a log line at error level on channel "Tandrel" reading
// message, ": " and the error text; one chat line to target 0 with a red timestamp; and the
// SERVER_ERROR sound of the pack named in the settings database.
TEST_F(LoggingTest, ReportErrorLogsPrintsARedLineAndPlaysTheErrorSound) {
    auto scene = host->buildDefaultScene();
    // The first list holds rows such as Language, the second the SoundPack row, here naming the
    // pack written on the next line.
    writeClientSettingsDb(QString::fromStdString(host->configPath()), {}, {{"SoundPack", "default_speech"}});
    writeSoundPack("default_speech", "[soundfiles]\nSERVER_ERROR = play(\"error.wav\")\n");
    openDb();

    TSLogging::ReportError("Something failed", scene.connection, kErrorChannelInvalidId);

    const auto logs = host->logLines();
    ASSERT_FALSE(logs.empty());
    const std::string expected = std::string("Something failed: ") + tandrel::host::errorText(kErrorChannelInvalidId);
    EXPECT_EQ(logs.back().text, expected);
    EXPECT_EQ(logs.back().level, LogLevel_ERROR);
    EXPECT_EQ(logs.back().channel, "Tandrel");
    EXPECT_EQ(logs.back().connection, scene.connection);

    const auto chat = host->chatLines();
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].connection, scene.connection);
    EXPECT_EQ(chat[0].target, 0);
    // A red hh:mm:ss timestamp, a transparent underscore and "Tandrel: ", followed by the message
    // captured in group 1.
    const QRegularExpression line(
        R"(^\[color=red\]\d\d:\d\d:\d\d\[/color\]\[color=transparent\]_\[/color\]: Tandrel: (.*)$)");
    const auto match = line.match(QString::fromStdString(chat[0].text));
    ASSERT_TRUE(match.hasMatch()) << chat[0].text;
    EXPECT_EQ(match.captured(1).toStdString(), expected);

    const auto waves = host->waveFiles();
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_EQ(waves[0].path, host->resourcesPath() + "sound/default_speech/error.wav");
}

// ReportError is called with connection 0, so the chat line and sound depend on the host's current
// connection. Code 0 and an unknown code both leave the logged text as the bare message. Without
// an open tab the error is only logged. A silent report still prints but plays nothing.
TEST_F(LoggingTest, ReportErrorVariants) {
    struct Case {
        const char* what;
        bool tabOpen;
        unsigned int code;
        bool silent;
        const char* logged;
        size_t chatLines;
    };
    const Case cases[] = {
        {"code 0 appends nothing", true, 0, false, "boom", 1},
        {"unknown code appends nothing", true, 0xBEEF, false, "boom", 1},
        {"no tab: logged only", false, 0, false, "boom", 0},
        {"silent still prints", true, 0, true, "boom", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        host->clearRecords();
        // Resets the current connection so that a case without a tab sees none open, even after an
        // earlier case added one.
        host->setCurrentConnection(0);
        uint64 c = 0;
        if (k.tabOpen) {
            c = host->addConnection("S");
            host->setCurrentConnection(c);
        }
        // Settings and pack are rewritten and the database reopened in every case, so each case
        // starts from the same files.
        writeClientSettingsDb(QString::fromStdString(host->configPath()), {}, {{"SoundPack", "p"}});
        writeSoundPack("p", "[soundfiles]\nSERVER_ERROR=play(\"e.wav\")\n");
        openDb();
        TSLogging::ReportError("boom", 0, k.code, k.silent);
        ASSERT_FALSE(host->logLines().empty());
        EXPECT_EQ(host->logLines().back().text, k.logged);
        EXPECT_EQ(host->chatLines().size(), k.chatLines);
        // A sound is expected only when a tab is open and the report is not silent.
        EXPECT_EQ(host->waveFiles().size(), (k.tabOpen && !k.silent) ? 1u : 0u);
    }
}

// Covers three ways the sound can be missing; none of them plays a wave. Only a missing SoundPack
// row logs a warning, whose text starts with "TSLogging::PlayErrorSound:". A missing pack folder
// or a missing SERVER_ERROR key gives no warning at all.
TEST_F(LoggingTest, MissingSoundEntriesPlayNothingAndSayLittle) {
    struct Case {
        const char* what;
        bool soundPackRow;
        QByteArray ini;       // empty: no settings.ini at all
        const char* warning;  // expected level-2 log text start, or nullptr
    };
    const Case cases[] = {
        {"no sound pack entry", false, "", "TSLogging::PlayErrorSound:"},
        {"unknown sound pack folder", true, "", nullptr},
        {"no SERVER_ERROR key", true, "[soundfiles]\nOTHER=play(\"x.wav\")\n", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new host per case, so the warnings counted below come from this case only.
        host.reset();
        host = std::make_unique<tandrel::host::Host>();
        // Points the global function table at the new host so that the code under test calls it.
        ts3Functions = host->functions();
        const uint64 c = host->addConnection("S");
        writeClientSettingsDb(QString::fromStdString(host->configPath()), {},
                              k.soundPackRow ? std::vector<std::pair<QString, QString>>{{"SoundPack", "pack"}}
                                             : std::vector<std::pair<QString, QString>>{});
        // An empty ini means no settings.ini is written, so the pack folder does not exist.
        if (!k.ini.isEmpty()) writeSoundPack("pack", k.ini);
        openDb();
        TSLogging::ReportError("boom", c);
        EXPECT_TRUE(host->waveFiles().empty());
        int warnings = 0;
        for (const auto& l : host->logLines())
            if (l.level == LogLevel_WARNING) {
                ++warnings;
                if (k.warning) {
                    // rfind with position 0 matches only at the start, so this is a prefix check.
                    EXPECT_EQ(l.text.rfind(k.warning, 0), 0u) << l.text;
                }
            }
        EXPECT_EQ(warnings, k.warning ? 1 : 0);
    }
}

// failFunction makes playWaveFile return the given code. A code the host knows is logged as "Error
// playing error sound: " followed by its error text; the unknown code gives the fixed text ending
// in a period.
TEST_F(LoggingTest, PlayFailureIsLoggedAsAWarning) {
    const uint64 c = host->addConnection("S");
    writeClientSettingsDb(QString::fromStdString(host->configPath()), {}, {{"SoundPack", "p"}});
    writeSoundPack("p", "[soundfiles]\nSERVER_ERROR=play(\"e.wav\")\n");
    openDb();
    host->failFunction("playWaveFile", tandrel::host::kErrorParameterInvalid);
    TSLogging::ReportError("boom", c);
    EXPECT_TRUE(host->hasLogLine(std::string("Error playing error sound: ") +
                                 tandrel::host::errorText(tandrel::host::kErrorParameterInvalid)));
    host->failFunction("playWaveFile", 0xBEEF);
    TSLogging::ReportError("boom", c);
    EXPECT_TRUE(host->hasLogLine("Error playing error sound."));
}

// Reuses openDb from LoggingTest for the database tests.
class SettingsDbTest : public LoggingTest {};

// GetLanguage returns true with the stored value, and TSHelpers::GetLanguage gives the same.
// Without a SoundPack row, GetSoundPack returns false and sets a custom error: driver text naming
// the step, database text "Unknown Custom Error", type NoError and native code "-1".
TEST_F(SettingsDbTest, LanguageAndSoundPack) {
    writeClientSettingsDb(QString::fromStdString(host->configPath()), {{"Language", "de_DE"}}, {});
    openDb();
    QString value;
    EXPECT_TRUE(ClientSettingsDb::instance()->GetLanguage(value));
    EXPECT_EQ(value, "de_DE");
    EXPECT_EQ(TSHelpers::GetLanguage(), "de_DE");

    EXPECT_FALSE(ClientSettingsDb::instance()->GetSoundPack(value));
    const QSqlError error = ClientSettingsDb::instance()->lastError();
    EXPECT_EQ(error.driverText(), "(GetSoundPack) Unknown error.");
    EXPECT_EQ(error.databaseText(), "Unknown Custom Error");
    EXPECT_EQ(error.type(), QSqlError::NoError);
    EXPECT_EQ(error.nativeErrorCode(), "-1");
}

// An empty Language value still returns true, with the system locale name in its place.
TEST_F(SettingsDbTest, NoLanguageEntryGivesTheSystemLocale) {
    writeClientSettingsDb(QString::fromStdString(host->configPath()), {{"Language", ""}}, {});
    openDb();
    QString value;
    EXPECT_TRUE(ClientSettingsDb::instance()->GetLanguage(value));
    EXPECT_EQ(value, QLocale::system().name());
}

// A failed exec returns false, sets a driver text prefixed with the step "(q_query.exec()) " and
// leaves the output value as it was.
TEST_F(SettingsDbTest, QueryFailuresCarryTheirStep) {
    writeClientSettingsDb(QString::fromStdString(host->configPath()), {}, {});
    openDb();
    QString value = "untouched";
    EXPECT_FALSE(ClientSettingsDb::instance()->QueryValue("SELECT value FROM NoSuchTable", value, true));
    EXPECT_TRUE(ClientSettingsDb::instance()->lastError().driverText().startsWith("(q_query.exec()) "));
    EXPECT_EQ(value, "untouched");

    // A successful query leaves the last error as it was.
    EXPECT_TRUE(ClientSettingsDb::instance()->QueryValue("SELECT value FROM Application", value, true));
    // The query finds no value here, yet it succeeds and sets the output to an empty string.
    EXPECT_EQ(value, "");
    EXPECT_TRUE(ClientSettingsDb::instance()->lastError().driverText().startsWith("(q_query.exec()) "));
}

// Opening without settings.db neither creates nor writes the file; it logs both lines. GetLanguage
// then fails but still fills in the system locale, while TSHelpers::GetLanguage returns a null
// string.
TEST_F(SettingsDbTest, TheClientsDatabaseIsNeverCreatedOrWritten) {
    openDb();  // no settings.db in the folder
    EXPECT_FALSE(QFile::exists(QString::fromStdString(host->configPath()) + "settings.db"));
    EXPECT_TRUE(host->hasLogLine("does not exist."));
    EXPECT_TRUE(host->hasLogLine("Error loading settings.db; aborting init"));
    QString value;
    EXPECT_FALSE(ClientSettingsDb::instance()->GetLanguage(value));
    EXPECT_EQ(value, QLocale::system().name());
    EXPECT_TRUE(TSHelpers::GetLanguage().isNull());
}

class HelpersTest : public SimulatedClientTest {};

// A path joins channel names from the top down with "__CH_DELIM__". A non-ASCII name survives the
// round trip, and a partial path resolves to the channel it ends on.
TEST_F(HelpersTest, ChannelPathRoundTripOnThreeLevels) {
    const uint64 c = host->addConnection("S");
    const uint64 a = host->addChannel(c, "Game");
    const uint64 b = host->addChannel(c, "Team A", a);
    const uint64 d = host->addChannel(c, "Squad Ünicode", b);

    EXPECT_EQ(TSHelpers::GetChannelPath(c, a), "Game");
    const QString path = TSHelpers::GetChannelPath(c, d);
    EXPECT_EQ(path, QString::fromUtf8("Game__CH_DELIM__Team A__CH_DELIM__Squad Ünicode"));
    EXPECT_EQ(TSHelpers::GetChannelIDFromPath(c, path), d);
    EXPECT_EQ(TSHelpers::GetChannelIDFromPath(c, "Game__CH_DELIM__Team A"), b);
}

// An unknown channel id gives a null path and an unknown path gives id 0; each failure logs a line
// naming its function.
TEST_F(HelpersTest, ChannelPathFailures) {
    const uint64 c = host->addConnection("S");
    EXPECT_TRUE(TSHelpers::GetChannelPath(c, 999).isNull());
    EXPECT_TRUE(host->hasLogLine("(GetChannelPath) Error getting channel id from channel names."));
    EXPECT_EQ(TSHelpers::GetChannelIDFromPath(c, "Nowhere__CH_DELIM__Else"), 0u);
    EXPECT_TRUE(host->hasLogLine("(GetChannelIDFromPath) Error getting channel id from channel names."));
}

// The settings file is tandrel_plugin.ini inside the config folder.
TEST_F(HelpersTest, FoldersAndSettingsFile) {
    EXPECT_EQ(TSHelpers::ConfigFolder().toStdString(), host->configPath());
    EXPECT_EQ(TSHelpers::SettingsFilePath().toStdString(), host->configPath() + "tandrel_plugin.ini");
}

// Returns 1 for a query client and 0 for a normal one. An unknown client id also gives 0, but logs
// an error.
TEST_F(HelpersTest, QueryClientCheck) {
    auto scene = host->buildDefaultScene();
    EXPECT_EQ(TSHelpers::IsQueryClient(scene.connection, scene.query), 1);
    EXPECT_EQ(TSHelpers::IsQueryClient(scene.connection, scene.alice), 0);
    EXPECT_EQ(TSHelpers::IsQueryClient(scene.connection, 4242), 0);
    EXPECT_TRUE(host->hasLogLine("Error checking if client is query."));
}

// Both no titled window and two titled windows give nullptr with the same log line. A QMainWindow
// without a title is not counted, so exactly one titled window is returned.
TEST_F(HelpersTest, FindMainWindowNeedsExactlyOneCandidate) {
    host->addConnection("S");
    EXPECT_EQ(TSHelpers::FindMainWindow(), nullptr);
    EXPECT_TRUE(host->hasLogLine("Too many candidates for MainWindow. Report to the plugin developer."));

    auto untitled = std::make_unique<QMainWindow>();  // no title: not a candidate
    auto main = std::make_unique<QMainWindow>();
    main->setWindowTitle("TeamSpeak 3");
    EXPECT_EQ(TSHelpers::FindMainWindow(), main.get());

    auto second = std::make_unique<QMainWindow>();
    second->setWindowTitle("Another");
    // Clears the records so that the check below sees a line logged by this call.
    host->clearRecords();
    EXPECT_EQ(TSHelpers::FindMainWindow(), nullptr);
    EXPECT_TRUE(host->hasLogLine("Too many candidates for MainWindow. Report to the plugin developer."));
}

// The client reads texts as UTF-8 in fixed byte buffers: a cut never splits a character.
TEST(Utf8Prefix, CutsAtCharacterBoundaries) {
    struct Case {
        const char* what;
        QString text;
        int maxBytes;
        QByteArray expected;
    };
    // With a limit of 5 bytes, two characters take bytes 1 to 4 and the fifth byte would start the
    // third character, so only 4 bytes are kept.
    const QString umlauts = QString::fromUtf8("\xC3\xBC\xC3\xBC\xC3\xBC");  // three two-byte characters
    // With a limit of 4 bytes, "a" takes byte 1 but the four-byte character would need bytes 2 to
    // 5, so only "a" is kept.
    const QString radio = QString::fromUtf8("a\xF0\x9F\x93\xBB");           // ASCII and a four-byte character
    const std::vector<Case> cases = {
        {"fits", umlauts, 6, umlauts.toUtf8()},
        {"cut between characters", umlauts, 4, QByteArray("\xC3\xBC\xC3\xBC")},
        {"cut inside a character backs off", umlauts, 5, QByteArray("\xC3\xBC\xC3\xBC")},
        {"cut inside a four-byte character", radio, 4, QByteArray("a")},
        {"nothing fits", umlauts, 1, QByteArray()},
    };
    for (const Case& c : cases) EXPECT_EQ(TSHelpers::Utf8Prefix(c.text, c.maxBytes), c.expected) << c.what;
}
