// Scene files: what a valid scene becomes, and where and why a bad one is refused.
#include "host/host.h"
#include "tools/scene.h"
#include "tools/wav_file.h"

#include <QSettings>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tandrel::tools {
namespace {

// Searches only the given level of the channel tree, not the children. Returns null when no
// channel has the name.
const SceneChannel* channelNamed(const std::vector<SceneChannel>& list, const std::string& name) {
    for (const SceneChannel& c : list)
        if (c.name == name) return &c;
    return nullptr;
}

// Parses text that should be valid. On failure the EXPECT records the error formatted with "scene"
// as the file name, and the scene is still returned so the test goes on.
Scene parseOk(const std::string& text, const std::string& baseDir = ".") {
    Scene scene;
    SceneError error;
    EXPECT_TRUE(parseScene(text, baseDir, scene, error)) << error.format("scene");
    return scene;
}

TEST(Scene, BuiltInSceneHasTalkersInTheOwnChannel) {
    // defaultSceneText() is the built-in scene.
    const Scene scene = parseOk(defaultSceneText());
    ASSERT_EQ(scene.servers.size(), 1u);
    const SceneServer& server = scene.servers[0];
    EXPECT_TRUE(server.current);
    EXPECT_EQ(server.name, "Tandrel Test Server");
    const SceneChannel* briefing = channelNamed(server.channels, "Briefing");
    ASSERT_NE(briefing, nullptr);
    EXPECT_EQ(briefing->password, "secret");
    ASSERT_EQ(server.clients.size(), 6u);
    EXPECT_TRUE(server.clients[0].own);
    EXPECT_TRUE(server.clients[5].query);
    for (anyID id = 1; id <= 6; ++id) EXPECT_NE(server.client(id), nullptr) << "ids are handed out from 1 in order";
    // A game client picks the first other member of its channel: it must be someone who talks.
    EXPECT_EQ(server.clients[1].nickname, "Alice");
    EXPECT_EQ(server.clients[1].channel, server.clients[0].channel);

    ASSERT_EQ(scene.talk.size(), 3u);
    EXPECT_DOUBLE_EQ(scene.repeat, 12);
    EXPECT_TRUE(scene.talk[2].whisper);
    for (const SceneTalk& talk : scene.talk) {
        ASSERT_TRUE(talk.voice);
        // Voices are held at 48000 samples per second, so a 2.5 s talk needs at least 120000
        // samples.
        EXPECT_GE(talk.voice->size(), static_cast<size_t>(talk.duration * 48000)) << "the voice lasts the talk";
    }
    // The first two talks belong to different talkers, so their voices must differ.
    EXPECT_NE(scene.talk[0].voiceText, scene.talk[1].voiceText) << "talkers get voices of their own";
}

TEST(Scene, ExampleFileIsValid) {
    Scene scene;
    SceneError error;
    // TANDREL_SOURCE_DIR is pasted onto the path by string-literal concatenation.
    ASSERT_TRUE(loadSceneFile(TANDREL_SOURCE_DIR "/examples/scene.json", scene, error)) << error.format("scene.json");
    ASSERT_EQ(scene.servers.size(), 2u);
    EXPECT_TRUE(scene.servers[0].current);
    EXPECT_FALSE(scene.servers[1].current);
    // The path of channel 12 in the example file, with names joined by slashes.
    EXPECT_EQ(scene.servers[0].channelPathText(12), "Match/Blue Team");
}

// Channels A and C are given ids 2 and 1, so B takes the lowest id left, 3, and D takes 4. Client
// Me is given 2, so X takes the lowest free id, 1, while Y keeps 1000. A server without a name
// gets "Tandrel Test Server", and a file without "talk" has no talks.
TEST(Scene, IdsGivenAndHandedOut) {
    const Scene scene = parseOk(R"({"servers": [{
        "channels": [{"name": "A", "id": 2}, {"name": "B", "channels": [{"name": "C", "id": 1}, {"name": "D"}]}],
        "clients": [{"nickname": "Me", "channel": "B/D", "own": true, "id": 2},
                    {"nickname": "X", "channel": ["B", "C"]},
                    {"nickname": "Y", "channel": "A", "id": 1000, "inputMuted": true}]}]})");
    const SceneServer& server = scene.servers[0];
    const SceneChannel* b = channelNamed(server.channels, "B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, 3u) << "the lowest id not given to another channel";
    EXPECT_EQ(channelNamed(b->children, "D")->id, 4u);
    EXPECT_EQ(server.clients[0].channel, 4u);
    EXPECT_EQ(server.clients[1].channel, 1u) << "a path given as a list of names";
    EXPECT_EQ(server.clients[1].id, 1) << "the lowest free client id";
    EXPECT_EQ(server.clients[2].id, 1000);
    EXPECT_TRUE(server.clients[2].inputMuted);
    EXPECT_EQ(server.name, "Tandrel Test Server");
    EXPECT_TRUE(scene.talk.empty());
}

// buildScene returns the connection ids in server order. The server marked current becomes the
// host's current connection, and "connected": false leaves it disconnected.
TEST(Scene, BuildsTheServersInTheSimulator) {
    const Scene scene = parseOk(R"({"servers": [
        {"name": "One", "channels": [{"name": "Lobby"}, {"name": "Secret", "password": "pw"}],
         "clients": [{"nickname": "Me", "channel": "Lobby", "own": true}, {"nickname": "Q", "channel": "Lobby", "query": true}]},
        {"name": "Two", "current": true, "connected": false, "address": "10.0.0.1", "port": 1234,
         "channels": [{"name": "Hall"}], "clients": [{"nickname": "Me2", "channel": "Hall", "own": true, "id": 5}]}]})");
    host::Host host;
    const std::vector<uint64> connections = buildScene(scene, host);
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(host.currentConnection(), connections[1]);
    EXPECT_EQ(host.connectionStatus(connections[0]), STATUS_CONNECTION_ESTABLISHED);
    EXPECT_EQ(host.connectionStatus(connections[1]), STATUS_DISCONNECTED);
    EXPECT_EQ(host.connection(connections[1])->serverAddress, "10.0.0.1");
    EXPECT_EQ(host.connection(connections[1])->serverPort, 1234u);
    EXPECT_EQ(host.ownClientId(connections[1]), 5);
    const uint64 secret = host.channelByPath(connections[0], {"Secret"});
    ASSERT_NE(secret, 0u);
    EXPECT_EQ(host.channel(connections[0], secret)->password, "pw");
    // On server One, Me takes id 1 and Q takes 2, so client 2 is the query client, with type 1.
    EXPECT_EQ(host.client(connections[0], 2)->type, 1) << "a query client";
}

// Writes one second of a 300 Hz tone as 44.1 kHz stereo WAV. The scene then uses it twice: once
// for a talk without a duration, and once for a 5 s talk.
TEST(Scene, VoiceFromAWavFileIsResampledAndSetsTheDuration) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Audio stereo;
    stereo.sampleRate = 44100;
    stereo.channels = 2;
    for (int i = 0; i < 44100; ++i) {
        // An amplitude of 8000 stays well inside the range of short.
        const auto v = static_cast<short>(8000 * std::sin(2 * M_PI * 300 * i / 44100.0));
        // Stereo samples are interleaved, so each frame pushes the same value twice.
        stereo.samples.push_back(v);
        stereo.samples.push_back(v);
    }
    ASSERT_TRUE(writeWav(folder.filePath("hello.wav").toStdString(), stereo, nullptr));
    const Scene scene = parseOk(R"({"servers": [{"channels": [{"name": "L"}],
        "clients": [{"nickname": "Me", "channel": "L", "own": true}, {"nickname": "A", "channel": "L"}]}],
        "talk": [{"client": "A", "at": 0, "voice": "hello.wav"}, {"client": 2, "at": 2, "duration": 5, "voice": "hello.wav"}]})",
                                folder.path().toStdString());
    ASSERT_EQ(scene.talk.size(), 2u);
    EXPECT_NEAR(scene.talk[0].duration, 1.0, 1e-3) << "a file's talk lasts as long as the file";
    EXPECT_GE(scene.talk[0].voice->size(), 48000u) << "resampled to 48 kHz";
    EXPECT_DOUBLE_EQ(scene.talk[1].duration, 5.0);
    EXPECT_GE(scene.talk[1].voice->size(), 5u * 48000u) << "silence after the file's end";
    // At 4 s the file has ended, so sample 4 * 48000 must be silence.
    EXPECT_EQ((*scene.talk[1].voice)[4 * 48000], 0);
}

// One invalid scene with where its error must point: line, column, JSON path, and a fragment of
// the message.
struct BadScene {
    const char* name;
    const char* text;
    int line;
    int column;  // 0: not checked
    const char* path;
    const char* message;  // a part of the message
};

// Each refusal names the line, the JSON path and the reason.
const BadScene kBadScenes[] = {
    {"empty file", "", 1, 1, "", "not valid JSON"},
    // The parser names the last character it read: the end of the unexpected "channels".
    {"missing comma", "{\n  \"servers\": [\n    {\"name\": \"S\" \"channels\": []}\n  ]\n}", 3, 27, "",
     "not valid JSON"},
    {"trailing text", "{\"servers\": []}\nextra", 2, 0, "", "not valid JSON"},
    {"comment", "{\n  // a comment\n  \"servers\": []\n}", 2, 0, "", "not valid JSON"},
    {"repeated key", "{\"servers\": [],\n \"servers\": []}", 2, 2, "/servers", "appears twice"},
    {"no servers", "{\n  \"talk\": []\n}", 1, 1, "", "\"servers\" is missing"},
    {"unknown top-level key", "{\"servers\": [], \"talks\": []}", 1, 17, "/talks", "unknown key \"talks\""},
    {"servers not a list", "{\"servers\": {}}", 1, 0, "/servers", "at least one server"},
    {"misspelt password",
     "{\"servers\": [{\n  \"channels\": [\n    {\"name\": \"Lobby\"},\n    {\"name\": \"B\", \"pasword\": \"x\"}\n  "
     "],\n"
     "  \"clients\": []}]}",
     4, 19, "/servers/0/channels/1/pasword", "unknown key \"pasword\""},
    {"port as text", "{\"servers\": [{\"port\": \"9987\", \"channels\": [{\"name\": \"L\"}], \"clients\": []}]}", 1, 0,
     "/servers/0/port", "must be a number, not string"},
    {"port out of range", "{\"servers\": [{\"port\": 70000, \"channels\": [{\"name\": \"L\"}], \"clients\": []}]}", 1,
     0, "/servers/0/port", "between 1 and 65535"},
    {"no channels", "{\"servers\": [{\"clients\": []}]}", 1, 0, "/servers/0", "\"channels\" is missing"},
    {"twin channels", "{\"servers\": [{\"channels\": [{\"name\": \"L\"}, {\"name\": \"L\"}], \"clients\": []}]}", 1, 0,
     "/servers/0/channels/1/name", "two channels here are called \"L\""},
    {"channel id twice",
     "{\"servers\": [{\"channels\": [{\"name\": \"L\", \"id\": 3}, {\"name\": \"M\", \"channels\": [{\"name\": \"N\", "
     "\"id\": 3}]}], \"clients\": []}]}",
     1, 0, "/servers/0/channels/1/channels/0/id", "used twice"},
    {"unknown channel",
     "{\"servers\": [{\n\"channels\": [{\"name\": \"Game\", \"channels\": [{\"name\": \"Team A\"}]}],\n\"clients\": [\n"
     "  {\"nickname\": \"Me\", \"own\": true, \"channel\": \"Game/Team C\"}\n]}]}",
     4, 35, "/servers/0/clients/0/channel", "no channel \"Game/Team C\" on this server (there are: Game, Game/Team A)"},
    {"no own client",
     "{\"servers\": [{\"channels\": [{\"name\": \"L\"}], \"clients\": [{\"nickname\": \"A\", \"channel\": \"L\"}]}]}",
     1, 0, "/servers/0/clients", "no client has \"own\": true"},
    {"two own clients",
     "{\"servers\": [{\"channels\": [{\"name\": \"L\"}], \"clients\": [{\"nickname\": \"A\", \"channel\": \"L\", "
     "\"own\": "
     "true}, {\"nickname\": \"B\", \"channel\": \"L\", \"own\": true}]}]}",
     1, 0, "/servers/0/clients/1/own", "only one client can be the own client"},
    {"twin nicknames",
     "{\"servers\": [{\"channels\": [{\"name\": \"L\"}], \"clients\": [{\"nickname\": \"A\", \"channel\": \"L\", "
     "\"own\": "
     "true}, {\"nickname\": \"A\", \"channel\": \"L\"}]}]}",
     1, 0, "/servers/0/clients/1/nickname", "two clients on this server are called \"A\""},
    {"client id zero",
     "{\"servers\": [{\"channels\": [{\"name\": \"L\"}], \"clients\": [{\"nickname\": \"A\", \"channel\": \"L\", "
     "\"own\": "
     "true, \"id\": 0}]}]}",
     1, 0, "/servers/0/clients/0/id", "from 1 to 65535"},
    {"two current servers",
     "{\"servers\": [{\"name\": \"A\", \"current\": true, \"channels\": [{\"name\": \"L\"}], \"clients\": "
     "[{\"nickname\": "
     "\"M\", \"channel\": \"L\", \"own\": true}]}, {\"name\": \"B\", \"current\": true, \"channels\": [{\"name\": "
     "\"L\"}], "
     "\"clients\": [{\"nickname\": \"M\", \"channel\": \"L\", \"own\": true}]}]}",
     1, 0, "/servers/1/current", "only one server"},
};

const char* const kOneServer =
    "{\"servers\": [{\"channels\": [{\"name\": \"L\"}], \"clients\": [\n"
    "  {\"nickname\": \"Me\", \"channel\": \"L\", \"own\": true},\n"
    "  {\"nickname\": \"A\", \"channel\": \"L\"},\n"
    "  {\"nickname\": \"Q\", \"channel\": \"L\", \"query\": true}]}],\n";

// One invalid talk section, to be appended to kOneServer.
struct BadTalk {
    const char* name;
    const char* talk;  // the rest of the file after kOneServer: line 5 on
    int line;
    const char* path;
    const char* message;
};

// Overlap: A talks from 0 s to 2 s, then starts again at 1 s. Past the repeat: starting at 4 s and
// lasting 2 s ends at 6 s, beyond a repeat of 5 s.
const BadTalk kBadTalks[] = {
    {"unknown client", "\"talk\": [{\"client\": \"Zed\", \"at\": 0}]}", 5, "/talk/0/client", "no client \"Zed\""},
    {"unknown client id", "\"talk\": [{\"client\": 9, \"at\": 0}]}", 5, "/talk/0/client", "no client 9"},
    {"query client", "\"talk\": [{\"client\": \"Q\", \"at\": 0}]}", 5, "/talk/0/client", "query clients do not talk"},
    {"no start", "\"talk\": [{\"client\": \"A\"}]}", 5, "/talk/0", "\"at\" is missing"},
    {"negative start", "\"talk\": [{\"client\": \"A\", \"at\": -1}]}", 5, "/talk/0/at", "between 0 and 3600"},
    {"zero duration", "\"talk\": [{\"client\": \"A\", \"at\": 0, \"duration\": 0}]}", 5, "/talk/0/duration",
     "between 0.01 and 3600"},
    {"overlap", "\"talk\": [{\"client\": \"A\", \"at\": 0, \"duration\": 2},\n {\"client\": \"A\", \"at\": 1}]}", 6,
     "/talk/1", "\"A\" talks already then (/talk/0, 0 s to 2 s)"},
    {"past the repeat", "\"repeat\": 5,\n\"talk\": [{\"client\": \"A\", \"at\": 4, \"duration\": 2}]}", 6, "/talk/0",
     "after the script starts again"},
    {"missing voice file", "\"talk\": [{\"client\": \"A\", \"at\": 0, \"voice\": \"nowhere.wav\"}]}", 5,
     "/talk/0/voice", "cannot open"},
    {"pitch beside a file", "\"talk\": [{\"client\": \"A\", \"at\": 0, \"voice\": \"x.wav\", \"pitch\": 100}]}", 5,
     "/talk/0/pitch", "built-in voice only"},
    {"pitch too high", "\"talk\": [{\"client\": \"A\", \"at\": 0, \"pitch\": 1000}]}", 5, "/talk/0/pitch",
     "between 50 and 500"},
    {"whisper as text", "\"talk\": [{\"client\": \"A\", \"at\": 0, \"whisper\": \"yes\"}]}", 5, "/talk/0/whisper",
     "must be true or false"},
    {"unknown server", "\"talk\": [{\"client\": \"A\", \"server\": \"Other\", \"at\": 0}]}", 5, "/talk/0/server",
     "no server called \"Other\""},
};

// Each refusal is checked for line, column where one is given, path and message. repeat is set to
// 42 before parsing, and must still be 42 after a refusal.
TEST(Scene, BadFilesAreRefusedWithLineAndReason) {
    for (const BadScene& bad : kBadScenes) {
        Scene scene;
        scene.repeat = 42;  // must stay untouched
        SceneError error;
        EXPECT_FALSE(parseScene(bad.text, ".", scene, error)) << bad.name;
        EXPECT_EQ(error.line, bad.line) << bad.name << ": " << error.format("f");
        if (bad.column) {
            EXPECT_EQ(error.column, bad.column) << bad.name << ": " << error.format("f");
        }
        EXPECT_EQ(error.path, bad.path) << bad.name;
        EXPECT_NE(error.message.find(bad.message), std::string::npos) << bad.name << ": " << error.message;
        EXPECT_DOUBLE_EQ(scene.repeat, 42) << bad.name;
    }
    for (const BadTalk& bad : kBadTalks) {
        Scene scene;
        SceneError error;
        // kOneServer supplies valid servers, so an empty servers list afterwards shows that valid
        // parts are not kept when a later part is refused.
        EXPECT_FALSE(parseScene(std::string(kOneServer) + bad.talk, ".", scene, error)) << bad.name;
        EXPECT_EQ(error.line, bad.line) << bad.name << ": " << error.format("f");
        EXPECT_EQ(error.path, bad.path) << bad.name;
        EXPECT_NE(error.message.find(bad.message), std::string::npos) << bad.name << ": " << error.message;
        EXPECT_TRUE(scene.servers.empty()) << bad.name;
    }
}

// The format is file:line:column: path: message. A column of 0 and an empty path are both left
// out.
TEST(Scene, ErrorsReadLikeACompilersMessage) {
    SceneError error;
    error.line = 12;
    error.column = 7;
    error.path = "/servers/0/port";
    error.message = "must be a number, not string";
    EXPECT_EQ(error.format("game.json"), "game.json:12:7: /servers/0/port: must be a number, not string");
    error.path.clear();
    error.column = 0;
    EXPECT_EQ(error.format("game.json"), "game.json:12: must be a number, not string");
}

// A scene without "presets" gets all three presets at the defaults. A scene naming only Whisper
// writes only Whisper, so HomeTab's keys stay absent.
TEST(Scene, PresetsOfTheSimulatedUserGoIntoThePluginsSettingsFile) {
    const char* const server =
        R"({"servers": [{"channels": [{"name": "L"}], "clients": [{"nickname": "Me", "channel": "L", "own": true}]}])";
    const Scene audible = parseOk(std::string(server) + "}");
    ASSERT_EQ(audible.presets.size(), 3u) << "all three on, so that the effect is heard before a game binds";
    for (const ScenePreset& preset : audible.presets)
        EXPECT_EQ(preset.values.toJson(), RadioPreset::defaults().toJson()) << preset.name;

    const Scene scene = parseOk(
        std::string(server) +
        R"(, "presets": {"Whisper": {"Enabled": true, "Fudge": 9, "RingModulator": {"Frequency": 40, "Mix": 0.5}}}})");
    ASSERT_EQ(scene.presets.size(), 1u);
    QTemporaryDir folder;
    std::string error;
    ASSERT_TRUE(writePresetsFile(scene, folder.path().toStdString() + "/", "Tandrel", &error)) << error;
    QSettings ini(folder.filePath("tandrel_plugin.ini"), QSettings::IniFormat);
    EXPECT_TRUE(ini.value("Radio/Whisper/enabled").toBool());
    EXPECT_DOUBLE_EQ(ini.value("Radio/Whisper/fudge").toDouble(), 9);
    EXPECT_DOUBLE_EQ(ini.value("Radio/Whisper/RingMod/rm_mix").toDouble(), 0.5);
    // The earlier write left HomeTab's keys absent; this write gives Home its keys under the group
    // HomeTab.
    EXPECT_FALSE(ini.contains("Radio/HomeTab/enabled")) << "a preset not named starts as after a fresh install";

    ASSERT_TRUE(writePresetsFile(audible, folder.path().toStdString() + "/", "Tandrel", &error)) << error;
    QSettings again(folder.filePath("tandrel_plugin.ini"), QSettings::IniFormat);
    EXPECT_DOUBLE_EQ(again.value("Radio/HomeTab/o_freq_hi").toDouble(), 3000) << "Home is kept as HomeTab";

    Scene bad;
    SceneError why;
    // "Shout" is not a preset name, so it is refused at the preset's path.
    EXPECT_FALSE(parseScene(std::string(server) + R"(, "presets": {"Shout": {"Enabled": true}}})", ".", bad, why));
    EXPECT_EQ(why.path, "/presets/Shout");
    // A preset value is refused with the preset parser's own message, and the path names the
    // preset.
    EXPECT_FALSE(parseScene(std::string(server) + R"(, "presets": {"Home": {"Enabled": 1}}})", ".", bad, why));
    EXPECT_EQ(why.path, "/presets/Home");
    EXPECT_NE(why.message.find("\"Enabled\" must be true or false"), std::string::npos) << why.message;
}

// With two servers, each talk must name its server, by name or by index. Index 1 is B, which is
// not connected, so a talk there is refused. Talks come out sorted by start, and X on A keeps one
// voice across both talks.
TEST(Scene, SeveralServersNeedTheServerOfATalk) {
    const std::string servers = R"({"servers": [
        {"name": "A", "channels": [{"name": "L"}], "clients": [{"nickname": "Me", "channel": "L", "own": true}, {"nickname": "X", "channel": "L"}]},
        {"name": "B", "connected": false, "channels": [{"name": "L"}], "clients": [{"nickname": "Me", "channel": "L", "own": true}, {"nickname": "X", "channel": "L"}]}],
        )";
    Scene scene;
    SceneError error;
    EXPECT_FALSE(parseScene(servers + R"("talk": [{"client": "X", "at": 0}]})", ".", scene, error));
    EXPECT_NE(error.message.find("\"server\" is missing"), std::string::npos) << error.message;
    EXPECT_FALSE(parseScene(servers + R"("talk": [{"client": "X", "server": 1, "at": 0}]})", ".", scene, error));
    EXPECT_NE(error.message.find("is not connected"), std::string::npos) << error.message;
    scene = parseOk(servers +
                    R"("talk": [{"client": "X", "server": "A", "at": 3}, {"client": "X", "server": 0, "at": 0}]})");
    ASSERT_EQ(scene.talk.size(), 2u);
    EXPECT_DOUBLE_EQ(scene.talk[0].at, 0) << "sorted by start";
    EXPECT_EQ(scene.talk[0].voiceText, scene.talk[1].voiceText) << "one voice per talker";
}

}  // namespace
}  // namespace tandrel::tools

namespace tandrel::tools {
namespace {

// Damaged scene files are refused with a position inside the text, never accepted half-read.
TEST(Scene, DamagedFilesAreRefusedWithAPositionInside) {
    // 400 rounds apply one to three random edits to the built-in scene. Each edit either replaces
    // a character with one from an alphabet of JSON punctuation, digits, letters of the literals,
    // a newline and two non-ASCII bytes, or deletes 1 to 8 characters.
    const std::string good = defaultSceneText();
    uint32_t state = 777;
    // A linear congruential step with a fixed seed, using 32-bit unsigned wraparound, so every run
    // makes the same edits. Shifting by 8 drops the low bits, which repeat with short periods in
    // such a generator.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const std::string alphabet = "{}[]:,\"\\ 0123456789.-eEtruefalsn/\n\xC3\xA4";
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text = good;
        for (int edits = 1 + static_cast<int>(next() % 3); edits > 0; --edits) {
            const size_t at = next() % text.size();
            // std::string::erase shortens a count that runs past the end, so a deletion near the
            // end of the text is allowed.
            if (next() % 2) text[at] = alphabet[next() % alphabet.size()];
            else text.erase(at, 1 + next() % 8);
        }
        Scene scene;
        SceneError error;
        // Some edits leave valid JSON, for example a changed digit; those scenes are skipped.
        if (parseScene(text, ".", scene, error)) continue;
        ++refused;
        // The text's line count is its newlines plus one, so a position inside the text has a line
        // from 1 to that count.
        int lines = 1;
        for (char c : text) lines += c == '\n';
        EXPECT_GE(error.line, 1) << text;
        EXPECT_LE(error.line, lines) << text;
        EXPECT_FALSE(error.message.empty());
        EXPECT_TRUE(scene.servers.empty());
    }
    // More than half the rounds must be refused, so the checks inside the loop actually run.
    EXPECT_GT(refused, 200);
}

}  // namespace
}  // namespace tandrel::tools
