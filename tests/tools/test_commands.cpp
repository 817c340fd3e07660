// The commands as a developer runs them: tandrel-render on a short test signal, tandrel-host with the
// real plugin library, a scene and a game that pushes radio parameters; their refusals.
#include "tests/tools/run_command.h"
#include "tools/wav_file.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace tandrel::tools::test {
namespace {

// The paths of the built programs come from compile definitions, so the tests run the binaries of
// the same build.
const std::string kRender = TANDREL_RENDER_EXECUTABLE;
const std::string kHost = TANDREL_HOST_EXECUTABLE;

// Shared by the render and host tests; its ranges come back in the summaries the programs print,
// such as "in 400-2800 Hz ... out 500-2500 Hz".
constexpr const char* kWalkieTalkie = R"({"Enabled": true, "FrequencyRangeIn": [400, 2800],
    "RingModulator": {"Frequency": 0, "Mix": 0}, "Fudge": 4, "FrequencyRangeOut": [500, 2500]})";

// EXPECT rather than ASSERT: a failed read is reported with the reader's error and yields an empty
// Audio, so the test goes on and fails on the comparisons that follow.
Audio read(const QString& path) {
    Audio audio;
    std::string error;
    EXPECT_TRUE(readWav(path.toStdString(), audio, &error)) << error;
    return audio;
}

class RenderTest : public ::testing::Test {
protected:
    QString file(const char* name) const { return folder.filePath(name); }
    CommandRun render(std::vector<std::string> args) const { return runCommand(kRender, std::move(args)); }
    // A fresh temporary folder per test, removed with the fixture, so no output file is carried
    // from one test to the next.
    QTemporaryDir folder;
};

TEST_F(RenderTest, EnabledPresetChangesTheVoiceAndKeepsItsLength) {
    // The spectrogram prefix "walkie" gives walkie-before.png and walkie-after.png, which are
    // checked below.
    const CommandRun run = render({"--input-test-signal", "--test-seconds", "1.234", "--save-input",
                                   file("in.wav").toStdString(), "--preset", kWalkieTalkie, "--spectrograms",
                                   file("walkie").toStdString(), file("out.wav").toStdString()});
    ASSERT_EQ(run.code(), 0) << run.output;
    EXPECT_TRUE(run.has("in 400-2800 Hz, ring modulator off, fudge 4, out 500-2500 Hz")) << run.output;
    const Audio in = read(file("in.wav"));
    const Audio out = read(file("out.wav"));
    EXPECT_EQ(out.sampleRate, 48000);
    EXPECT_EQ(out.channels, 1);
    // 1.234 s at 48000 Hz is 59232 frames. The output must have exactly that many, not a count
    // padded up to the processing block size.
    EXPECT_EQ(out.frames(), static_cast<size_t>(1.234 * 48000)) << "not rounded up to whole blocks";
    ASSERT_EQ(in.frames(), out.frames());
    EXPECT_NE(in.samples, out.samples);

    const QImage before(file("walkie-before.png"));
    const QImage after(file("walkie-after.png"));
    ASSERT_FALSE(before.isNull()) << run.output;
    ASSERT_FALSE(after.isNull());
    EXPECT_EQ(before.size(), after.size());
    EXPECT_NE(before, after);
}

TEST_F(RenderTest, DisabledPresetLeavesTheVoiceAsItIs) {
    // A stereo file at 44.1 kHz: resampled to what the voice client plays, then untouched.
    Audio stereo;
    stereo.sampleRate = 44100;
    stereo.channels = 2;
    // 22050 stereo frames at 44100 Hz, half a second, with a different sine on each channel.
    for (int i = 0; i < 44100 / 2; ++i) {
        stereo.samples.push_back(static_cast<short>(9000 * std::sin(i * 0.05)));
        stereo.samples.push_back(static_cast<short>(5000 * std::sin(i * 0.03)));
    }
    ASSERT_TRUE(writeWav(file("stereo.wav").toStdString(), stereo, nullptr));
    const CommandRun run =
        render({"--preset", R"({"Enabled": false, "Fudge": 20})", "--save-input", file("in.wav").toStdString(),
                file("stereo.wav").toStdString(), file("out.wav").toStdString()});
    ASSERT_EQ(run.code(), 0) << run.output;
    EXPECT_TRUE(run.has("resampled to 48000 Hz")) << run.output;
    const Audio in = read(file("in.wav"));
    const Audio out = read(file("out.wav"));
    EXPECT_EQ(in.sampleRate, 48000);
    EXPECT_EQ(out.channels, 2);
    // Half a second resampled to 48000 Hz: 22050 × 48000 / 44100 = 24000 frames.
    EXPECT_EQ(out.frames(), 24000u);
    // The preset is off, so its Fudge of 20 is ignored and the output matches the resampled input
    // sample for sample.
    EXPECT_EQ(in.samples, out.samples) << "a disabled preset changes nothing";

    // The stereo voice through an enabled preset keeps both channels apart.
    const CommandRun enabled =
        render({"--preset-name", "Whisper", file("in.wav").toStdString(), file("radio.wav").toStdString()});
    ASSERT_EQ(enabled.code(), 0) << enabled.output;
    const Audio radio = read(file("radio.wav"));
    ASSERT_EQ(radio.channels, 2);
    ASSERT_EQ(radio.frames(), in.frames());
    EXPECT_NE(radio.samples, in.samples);
    // The two input channels carry different sines. If the output were mixed down to one signal,
    // every frame would have equal left and right samples and this would stay false.
    bool channelsDiffer = false;
    for (size_t i = 0; i < radio.frames(); ++i)
        channelsDiffer = channelsDiffer || radio.samples[2 * i] != radio.samples[2 * i + 1];
    EXPECT_TRUE(channelsDiffer);
}

TEST_F(RenderTest, BadInputIsRefusedAndWritesNothing) {
    Audio deep;
    // A default Audio written out gives a valid WAV file, used below as the single argument of a
    // case that lacks OUTPUT.wav.
    ASSERT_TRUE(writeWav(file("ok.wav").toStdString(), deep, nullptr));
    {
        std::ofstream out(file("24bit.wav").toStdString(), std::ios::binary);
        // A hand-written header that the reader must refuse with the 24-bit message in the table.
        const char header[] =
            "RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xBB\0\0\x80\x32\x02\0\x03\0\x18\0data\x03\0\0\0\0\0\0";
        out.write(header, sizeof header - 1);
    }
    const std::string out = file("out.wav").toStdString();
    // Usage mistakes exit with 2, files that cannot be read or written with 1; each case names the
    // message the program must print.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"--preset", R"({"Enabled": true, "Fudge": "lots"})", "--input-test-signal", out},
         2,
         "bad preset: \"Fudge\" must be a number, not string"},
        {{"--preset", "{\"Enabled\": true", "--input-test-signal", out}, 2, "bad preset: the preset is not valid JSON"},
        {{"--preset-name", "Radio", "--input-test-signal", out}, 2, "--preset-name takes Home, Whisper or Other"},
        {{"--preset", "{}", "--preset-name", "Home", "--input-test-signal", out}, 2, "give one of --preset"},
        {{"--input-test-signal"}, 2, "with --input-test-signal give only OUTPUT.wav"},
        {{file("ok.wav").toStdString()}, 2, "give INPUT.wav and OUTPUT.wav"},
        {{"--loud", "--input-test-signal", out}, 2, "unknown option --loud"},
        {{"--test-seconds", "0", "--input-test-signal", out}, 2, "--test-seconds takes"},
        {{file("missing.wav").toStdString(), out}, 1, "cannot open"},
        {{file("24bit.wav").toStdString(), out}, 1, "24-bit samples: only 16-bit PCM is read"},
        {{"--preset-file", file("missing.json").toStdString(), "--input-test-signal", out},
         1,
         "cannot read the preset file"},
        {{"--input-test-signal", file("no/such/folder/out.wav").toStdString()}, 1, "cannot write"},
    };
    for (const auto& c : cases) {
        const CommandRun run = render(c.args);
        EXPECT_EQ(run.code(), c.code) << c.message << "\n" << run.output;
        EXPECT_TRUE(run.has(c.message)) << run.output;
        // No case may leave out.wav behind, not even the one that aims its output at a folder that
        // does not exist.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out))) << c.message;
    }
    // --help is no error and exits with 0.
    EXPECT_EQ(render({"--help"}).code(), 0);
}

// A talker's voice with the game's radio values, another's without: one WAV file each.
TEST(HostCommand, WritesEachTalkersVoiceAsTheGameMadeIt) {
    QTemporaryDir folder;
    // Scene: own client Me and the talkers Alice and Bob in Lobby, a passworded "Ops" channel, and
    // both talkers speaking from second 3 for one second.
    const QString scene = folder.filePath("scene.json");
    {
        std::ofstream out(scene.toStdString());
        out << R"({"servers": [{"name": "Test", "channels": [{"name": "Lobby"}, {"name": "Ops", "password": "pw"}],
                   "clients": [{"nickname": "Me", "channel": "Lobby", "own": true},
                               {"nickname": "Alice", "channel": "Lobby"}, {"nickname": "Bob", "channel": "Lobby"}]}],
                   "talk": [{"client": "Alice", "at": 3, "duration": 1}, {"client": "Bob", "at": 3, "duration": 1}]})";
    }
    const QString out = folder.filePath("voices");
    bool posted = false;
    std::string answers;
    // The callback runs after every read. It waits for "game API live", posts the whole sequence
    // once (guarded by posted), and does it well before the talks start at second 3.
    const CommandRun run = runCommand(
        kHost, {"--scene", scene.toStdString(), "--out", out.toStdString(), "--seconds", "5", TANDREL_PLUGIN_PATH},
        [&](pid_t, const std::string& output) {
            if (posted || output.find("game API live") == std::string::npos) return;
            posted = true;
            // What a game does before the talk: bind, then describe Alice with a radio preset.
            answers += postToGameApi("/ping", "[]");
            // ConnectionID 1 and ClientID 2 address Alice on the scene's server, as the log lines
            // below show with "Alice (2)".
            answers += postToGameApi("/initialize", R"([{"ConnectionID": 1, "DefaultChannelID": 1,
                "DefaultChannelPassword": "", "PingWatchdogTimeout": 30}])");
            answers += postToGameApi("/3DSync", std::string(R"([{"RemoteClients": [{"ClientID": 2,
                "Position": {"x": 3, "y": 0, "z": 4}, "Volume": -2, "RadioFX": )") +
                                                    kWalkieTalkie + "}]}]");
            // The password is wrong on purpose; the log below must show the move refused.
            answers += postToGameApi("/setSelfChannel", R"([{"ChannelID": 2, "ChannelPassword": "wrong"}])");
            answers += postToGameApi("/setSelfAsPrioritySpeaker", R"([{"SelfIsPrioritySpeaker": true}])");
        });
    ASSERT_EQ(run.code(), 0) << run.output;
    ASSERT_TRUE(posted) << run.output;
    // The answers of all five requests are joined, so a single 500 status in any of them fails the
    // test.
    EXPECT_EQ(answers.find("HTTP/1.1 500"), std::string::npos) << answers;

    // The live log tells what the plugin did and which radio values apply to whom.
    for (const char* line : {
             "radio    Alice (2): the game sets on: in 400-2800 Hz, ring modulator off, fudge 4, out 500-2500 Hz",
             "3d       Alice (2) at (3.0, 0.0, 4.0), volume -2.0",
             "move     move of Me (1) (own client) to \"Ops\" refused: invalid channel password (781)",
             "self     own client: priority speaker on",
             "talk     Alice (2) starts talking for 1 s, built-in voice at 210 Hz -> alice-2.wav",
             "radio    Alice (2): effect chain started with the game's parameters, on: in 400-2800 Hz",
             "radio    Bob (3): effect chain started with the game's parameters: off",
             "talk     Bob (3) stops talking",
             "INFO     Tandrel: HTTP thread is stopping....",
             "host     plugin unloaded",
         })
        EXPECT_TRUE(run.has(line)) << line << "\n" << run.output;

    // Voice files are named after the lowercase nickname and client ID, each with an ".input.wav"
    // twin holding the voice as sent.
    const Audio alice = read(out + "/alice-2.wav");
    const Audio aliceInput = read(out + "/alice-2.input.wav");
    const Audio bob = read(out + "/bob-3.wav");
    const Audio bobInput = read(out + "/bob-3.input.wav");
    for (const Audio* audio : {&alice, &aliceInput, &bob, &bobInput}) {
        EXPECT_EQ(audio->sampleRate, 48000);
        EXPECT_EQ(audio->channels, 1);
        EXPECT_GT(audio->frames(), 0u);
    }
    // Blocks of changing lengths and the tails after the talks: the voice as sent and as processed
    // line up sample for sample.
    EXPECT_EQ(alice.frames(), aliceInput.frames());
    EXPECT_EQ(bob.frames(), bobInput.frames());
    EXPECT_NE(alice.samples, aliceInput.samples) << "Alice is heard through the game's radio preset";
    // Bob was left out of the 3DSync call, so his chain started "off" and his output equals his
    // input.
    EXPECT_EQ(bob.samples, bobInput.samples) << "the game left Bob's voice alone";
    EXPECT_FALSE(QFile::exists(out + "/me-1.wav")) << "the own client plays no voice";
}

TEST(HostCommand, RefusesATakenPortAndABadSceneBeforeLoadingAnything) {
    QTemporaryDir folder;
    const QString out = folder.filePath("voices");

    // Somebody else listens on the game API's port.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(60080);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << "port 60080 in use";
    ASSERT_EQ(listen(fd, 1), 0);
    const CommandRun taken = runCommand(kHost, {"--out", out.toStdString(), TANDREL_PLUGIN_PATH});
    // Closed only after the run, so the port stays taken while the host starts.
    close(fd);
    // The host must see the taken port and exit with 1 before loading the plugin, which would
    // otherwise log "Tandrel: init", and before creating the output folder.
    EXPECT_EQ(taken.code(), 1) << taken.output;
    EXPECT_TRUE(taken.has("the game API's port 127.0.0.1:60080 is taken")) << taken.output;
    EXPECT_FALSE(taken.has("Tandrel: init")) << "the plugin was not started";
    EXPECT_FALSE(QDir(out).exists()) << "nothing written";

    const QString scene = folder.filePath("bad.json");
    {
        std::ofstream bad(scene.toStdString());
        // The only client names channel "Lobby", but the server's only channel is "L".
        bad << "{\n  \"servers\": [\n    {\"name\": \"S\", \"channels\": [{\"name\": \"L\"}],\n"
               "     \"clients\": [{\"nickname\": \"Me\", \"channel\": \"Lobby\", \"own\": true}]}\n  ]\n}\n";
    }
    const CommandRun bad =
        runCommand(kHost, {"--scene", scene.toStdString(), "--out", out.toStdString(), TANDREL_PLUGIN_PATH});
    EXPECT_EQ(bad.code(), 2) << bad.output;
    // The error points at the bad value by the file's line and column and by a JSON pointer, and
    // the run exits with 2 before anything is loaded.
    EXPECT_TRUE(bad.has(scene.toStdString() + ":4:37: /servers/0/clients/0/channel: no channel \"Lobby\""))
        << bad.output;
    EXPECT_FALSE(bad.has("loaded")) << bad.output;
    EXPECT_FALSE(QDir(out).exists());

    // --help and --check-scene need no plugin path; the latter checks the built-in scene and
    // prints its counts.
    const CommandRun help = runCommand(kHost, {"--help"});
    EXPECT_EQ(help.code(), 0);
    EXPECT_TRUE(help.has("--scene FILE")) << help.output;
    const CommandRun check = runCommand(kHost, {"--check-scene"});
    EXPECT_EQ(check.code(), 0);
    EXPECT_TRUE(check.has("the built-in scene is fine: 1 server(s), 6 client(s), 3 talk(s)")) << check.output;
    // A negative length and a reload interval of 0 are usage errors, exit code 2.
    EXPECT_EQ(runCommand(kHost, {"--seconds", "-1"}).code(), 2);
    EXPECT_EQ(runCommand(kHost, {"--reload-every", "0"}).code(), 2);
}

// A player switching the plugin off and on in the client's settings: the library goes and comes
// back in the same process, and the game API with it.
TEST(HostCommand, ReloadsThePluginAsAPlayerSwitchesItOffAndOn) {
    QTemporaryDir folder;
    const QString out = folder.filePath("voices");
    int pings = 0;
    // A reload each second over 3.5 s gives several unload and load cycles in one process.
    const CommandRun run =
        runCommand(kHost, {"--out", out.toStdString(), "--reload-every", "1", "--seconds", "3.5", TANDREL_PLUGIN_PATH},
                   [&](pid_t, const std::string& output) {
                       // After a reload the API answers again.
                       if (output.find("plugin loaded again") != std::string::npos && pings == 0)
                           pings += postToGameApi("/ping", "[]").find("pong") != std::string::npos ? 1 : 0;
                   });
    ASSERT_EQ(run.code(), 0) << run.output;
    EXPECT_TRUE(run.has("switching the plugin off and on (unload, load)")) << run.output;
    EXPECT_TRUE(run.has("plugin loaded again")) << run.output;
    EXPECT_EQ(pings, 1) << "the game API answers after a reload\n" << run.output;
    EXPECT_TRUE(run.has("plugin unloaded")) << run.output;
}

}  // namespace
}  // namespace tandrel::tools::test
