// tandrel-host: runs a plugin library inside the client simulator with a scene (servers, channels,
// clients and scripted talk), so that a game developer can try the game API without a voice client
// and a second player. Prints a readable live log of what the plugin does to the client and writes
// each talker's processed voice to a WAV file. Ctrl-C or SIGTERM shuts the plugin down cleanly.
#include "gamecontrol/game_api.h"
#include "host/host.h"
#include "tools/live_log.h"
#include "tools/scene.h"
#include "tools/scene_player.h"
#include "tools/voice_recorder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using tandrel::host::Host;
namespace tools = tandrel::tools;

// The plugin library this build makes (CMake names it), looked for beside this program.
constexpr const char* kDefaultLibrary = TANDREL_DEFAULT_PLUGIN;
// Passed as the plugin id to startPlugin, both at the first start and after each reload.
constexpr const char* kHostPluginId = "tandrel-host";
// A relative folder; main resolves it against the current directory with QDir::absolutePath.
constexpr const char* kDefaultOut = "tandrel-host-out";
constexpr const char* kApiAddress = game_api::kAddress;
constexpr int kApiPort = game_api::kPort;

// Index 0 is the read end, watched by the QSocketNotifier in main; index 1 is the write end used
// by onSignal. Both stay -1 until installSignalHandlers creates the pipe.
int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the signal up from the pipe.
void onSignal(int signal) {
    // SIGINT and SIGTERM both fit in one byte, so one write carries the whole signal. Because the
    // pipe is non-blocking, a full pipe makes the write fail instead of stalling the handler, so
    // the result is deliberately dropped.
    const unsigned char number = static_cast<unsigned char>(signal);
    const ssize_t written = write(g_signalPipe[1], &number, 1);
    (void)written;
}

// The filled-in values come from the constants above and from game_api, so the help text follows
// them. Only --help calls it, and then it prints to stdout with exit status 0.
void printUsage(FILE* out, const char* program) {
    std::fprintf(out,
                 "Usage: %s [OPTIONS] [LIBRARY]\n"
                 "\n"
                 "Runs a TeamSpeak 3 client plugin (interface version %d) inside a simulated voice client, so\n"
                 "that a game can talk to the plugin's game API without a real client and a second player.\n"
                 "The scene (servers, channels, clients, who talks when) comes from --scene or the built-in\n"
                 "one: a server with Lobby, Game/Team A, Game/Team B, Briefing (password \"secret\") and AFK,\n"
                 "the own client \"Me\" in Lobby, Alice and Bob talking there, Carol whispering, every 12 s.\n"
                 "The simulated user has the plugin's three Radio FX presets switched on, so the effect is heard\n"
                 "before a game binds; once it does, talkers on its server get the game's /3DSync values.\n"
                 "\n"
                 "While it runs, the %s plugin serves its game API on http://%s:%d, and the log shows\n"
                 "what the plugin does to the client (moves, mutes, nickname, priority speaker, 3D sound,\n"
                 "positions, volumes), the radio parameters in force for each talker, and the plugin's own\n"
                 "log lines. Each talker's voice, as the plugin processed it, goes to OUT/NAME-ID.wav (the\n"
                 "voice as sent beside it, NAME-ID.input.wav); files of an earlier run are overwritten.\n"
                 "\n"
                 "LIBRARY defaults to %s in the folder of this program.\n"
                 "\n"
                 "Options:\n"
                 "  --scene FILE       play this scene (JSON; see docs/scene-format.md)\n"
                 "  --print-scene      print the built-in scene as JSON and exit (a start for your own)\n"
                 "  --check-scene      check the scene (the built-in one or --scene FILE) and exit\n"
                 "  --out DIR          folder for the voice files (default ./%s; created if needed)\n"
                 "  --no-input-files   do not write the voices as sent beside the processed ones\n"
                 "  --seconds N        stop after N seconds (default: run until Ctrl-C)\n"
                 "  --reload-every N   unload and load the plugin again every N seconds, as a player who\n"
                 "                     switches it off and on in the client's settings\n"
                 "  -h, --help         show this help and exit\n"
                 "\n"
                 "Exit status: 0 after Ctrl-C, SIGTERM or --seconds; 1 when the plugin cannot run (library,\n"
                 "port %d taken, voice files not writable); 2 for a bad command line or scene file.\n",
                 program, PLUGIN_API_VERSION, game_api::kPluginName, kApiAddress, kApiPort, kDefaultLibrary,
                 kDefaultOut, kApiPort);
}

// The output function of the LiveLog. Each call ends a line, and main sets stdout to line
// buffering, so every log line appears at once even through a pipe.
void printLine(const std::string& line) { std::printf("%s\n", line.c_str()); }

// On failure errno is left from the call that failed, and main prints it. O_NONBLOCK keeps the
// handler's write from blocking, and O_CLOEXEC keeps both ends out of child processes.
bool installSignalHandlers() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal resume instead of failing with EINTR; the real
    // handling happens later, in the event loop.
    action.sa_flags = SA_RESTART;
    // Only SIGINT and SIGTERM are routed to the pipe; every other signal keeps its default action.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Binds the game API's address for a moment, as the plugin's server will (with SO_REUSEADDR, so a
// connection of an earlier run waiting in TIME_WAIT does not count): whether the plugin will get it.
bool apiPortFree(std::string& why) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    const int yes = 1;
    // Matches the plugin's server, which also sets SO_REUSEADDR; the result is ignored because
    // bind reports the outcome that matters.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kApiPort);
    inet_pton(AF_INET, kApiAddress, &address.sin_addr);
    // listen runs only when bind succeeded, so errno afterwards comes from whichever of the two
    // failed.
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    // why is written only on failure. EADDRINUSE gets a plain sentence; every other error gets its
    // strerror text.
    if (!bound) why = error == EADDRINUSE ? "it is in use by another program" : std::strerror(error);
    return bound;
}

// Whether something accepts connections on the game API's address now.
bool apiAnswers() {
    // A blocking connect that is true only when the handshake completes. The socket is closed at
    // once, so the server sees a connection that opens and immediately closes.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kApiPort);
    inet_pton(AF_INET, kApiAddress, &address.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

struct Options {
    std::string library;
    std::string scene;
    std::string out = kDefaultOut;
    bool writeInput = true;
    bool printScene = false;
    bool checkScene = false;
    // Must be positive when given; parseOptions rejects 0 and negative values, so 0 can only mean
    // the default.
    double seconds = 0;      // 0: until a signal
    // When given it is at least 0.1, so 0 can only mean the default.
    double reloadEvery = 0;  // 0: never
};

// Parses the command line; returns -1 to go on, or the exit status.
int parseOptions(int argc, char** argv, Options& options) {
    // 2 is the exit status for a bad command line; main returns whatever parseOptions returns once
    // it is at least 0.
    auto usageError = [argv](const std::string& text) {
        std::fprintf(stderr, "tandrel-host: %s\n(try %s --help)\n", text.c_str(), argv[0]);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // "--name=value" is split only for arguments that start with "--". For example,
        // "--out=dir" gives arg "--out" and value "dir", and "--out=" gives an empty value, which
        // the --out check then rejects.
        const size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        // An inline value wins. Otherwise the next argument is consumed, whatever it is, and i
        // advances so the loop skips it. For example, "--scene --out" takes "--out" as the scene
        // file. It returns false only when nothing follows.
        auto takeValue = [&](std::string& out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Help returns at once, so any arguments after it are never looked at.
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout, argv[0]);
            return 0;
        } else if (arg == "--scene") {
            if (!takeValue(options.scene) || options.scene.empty()) return usageError("--scene needs a file");
        } else if (arg == "--out") {
            if (!takeValue(options.out) || options.out.empty()) return usageError("--out needs a folder");
        } else if (arg == "--reload-every") {
            std::string text;
            if (!takeValue(text)) return usageError("--reload-every needs a number");
            char* end = nullptr;
            // The checks reject an empty text, trailing characters and anything below 0.1; NaN
            // fails the !(>= 0.1) test. The 2e6 cap keeps the milliseconds (2e9) inside the int
            // that QTimer takes. For example, "1.5" becomes 1500 ms and "0.05" is refused.
            options.reloadEvery = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(options.reloadEvery >= 0.1) || options.reloadEvery > 2e6)
                return usageError("--reload-every needs a number of seconds of at least 0.1, not \"" + text + "\"");
        } else if (arg == "--seconds") {
            std::string text;
            if (!takeValue(text)) return usageError("--seconds needs a number");
            char* end = nullptr;
            options.seconds = std::strtod(text.c_str(), &end);
            // Same checks as --reload-every, but any positive number passes. For example, "0.01"
            // gives a 10 ms run.
            if (text.empty() || *end != '\0' || !(options.seconds > 0) || options.seconds > 2e6)
                return usageError("--seconds needs a positive number, not \"" + text + "\"");
        } else if (arg == "--no-input-files" && !hasValue) {
            options.writeInput = false;
        } else if (arg == "--print-scene" && !hasValue) {
            options.printScene = true;
        } else if (arg == "--check-scene" && !hasValue) {
            options.checkScene = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + std::string(argv[i]));
        } else if (!options.library.empty()) {
            return usageError("only one library can be given");
        } else {
            options.library = arg;
        }
    }
    // -1 cannot clash with an exit status; main goes on only when the result is negative.
    return -1;
}

// Walks the channel tree depth-first. The prefix collects the parents' names joined by "/", giving
// lines such as "Game/Team A". A channel's members are the server's clients whose channel equals
// its id, listed in server.clients order.
void describeChannels(const tools::SceneServer& server, const std::vector<tools::SceneChannel>& list,
                      const std::string& prefix, std::string& out) {
    for (const tools::SceneChannel& channel : list) {
        out += "    " + prefix + channel.name;
        if (!channel.password.empty()) out += " (password \"" + channel.password + "\")";
        std::string members;
        for (const tools::SceneClient& client : server.clients) {
            if (client.channel != channel.id) continue;
            members += (members.empty() ? "" : ", ") + client.nickname + " (" + std::to_string(client.id);
            // An own client is labelled as such even if it is also a query client.
            members += client.own ? ", own client)" : client.query ? ", query client)" : ")";
        }
        out += (members.empty() ? std::string() : ": " + members) + "\n";
        describeChannels(server, channel.children, prefix + channel.name + "/", out);
    }
}

// connections must run parallel to scene.servers, as buildScene returns them; connections[i] is
// indexed without a size check.
std::string describeScene(const tools::Scene& scene, const std::vector<uint64>& connections) {
    std::string out;
    for (size_t i = 0; i < scene.servers.size(); ++i) {
        const tools::SceneServer& server = scene.servers[i];
        out += "  server \"" + server.name + "\" (connection " + std::to_string(connections[i]);
        out += server.connected ? "" : ", disconnected";
        out += server.current ? ", the current tab)\n" : ")\n";
        describeChannels(server, server.channels, "", out);
    }
    // Presets with the same values share a line.
    std::vector<bool> told(scene.presets.size(), false);
    for (size_t i = 0; i < scene.presets.size(); ++i) {
        if (told[i]) continue;
        std::string names = scene.presets[i].name;
        const std::string values = scene.presets[i].values.describe();
        size_t count = 1;
        for (size_t j = i + 1; j < scene.presets.size(); ++j)
            if (!told[j] && scene.presets[j].values.describe() == values) {
                told[j] = true;
                names += ", " + scene.presets[j].name;
                ++count;
            }
        out += "  the user's preset" + std::string(count > 1 ? "s " : " ") + names + ": " + values + "\n";
    }
    if (scene.talk.empty()) {
        out += "  nobody talks\n";
        return out;
    }
    out += "  talk:";
    // Each talk entry is formatted into 160 bytes; snprintf cuts off an entry whose nickname would
    // overflow it.
    char text[160];
    for (const tools::SceneTalk& talk : scene.talk) {
        // talk.server and talk.client index straight into the scene, relying on the parsed scene
        // having been checked.
        std::snprintf(text, sizeof text, " %s %s at %g s for %g s;",
                      scene.servers[talk.server].clients[talk.client].nickname.c_str(),
                      talk.whisper ? "whispers" : "talks", talk.at, talk.duration);
        out += text;
    }
    // With a repeat, the last ';' stays before " again every"; otherwise pop_back removes it.
    if (scene.repeat > 0) {
        std::snprintf(text, sizeof text, " again every %g s", scene.repeat);
        out += text;
    } else {
        out.pop_back();
    }
    return out + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // The if-initialiser keeps status local; any value of 0 or more is an exit status.
    if (const int status = parseOptions(argc, argv, options); status >= 0) return status;
    // Handled before any scene is parsed, so --scene and --check-scene have no effect together
    // with it.
    if (options.printScene) {
        std::fputs(tools::defaultSceneText(), stdout);
        return 0;
    }

    // Everything the user gave is checked before anything is loaded.
    tools::Scene scene;
    tools::SceneError sceneError;
    const std::string sceneName = options.scene.empty() ? "the built-in scene" : options.scene;
    // The built-in text goes through parseScene, so it passes the same checks as a --scene file.
    const bool sceneOk = options.scene.empty() ? tools::parseScene(tools::defaultSceneText(),
                                                                   QDir::currentPath().toStdString(), scene, sceneError)
                                               : tools::loadSceneFile(options.scene, scene, sceneError);
    if (!sceneOk) {
        std::fprintf(stderr, "tandrel-host: %s\n", sceneError.format(sceneName).c_str());
        return 2;
    }
    if (options.checkScene) {
        size_t clients = 0;
        for (const tools::SceneServer& server : scene.servers) clients += server.clients.size();
        // The client count adds up the clients of all servers.
        std::printf("tandrel-host: %s is fine: %zu server(s), %zu client(s), %zu talk(s)\n", sceneName.c_str(),
                    scene.servers.size(), clients, scene.talk.size());
        return 0;
    }

    // The plugin may create widgets; without a display they go to the offscreen platform.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // closing a dialog of the plugin must not end the run
    // applicationDirPath needs the QApplication, which is why the default library is worked out
    // after it exists.
    if (options.library.empty())
        options.library = QCoreApplication::applicationDirPath().toStdString() + "/" + kDefaultLibrary;
    // Asked before the library is loaded; it matters only for the plugin that serves the game API.
    std::string portTaken;
    // Asked before loading; the answer is used only once the library's name shows whether it
    // serves the game API.
    const bool portFree = apiPortFree(portTaken);
    // A signal that arrives before the notifier exists leaves its byte in the pipe; the notifier
    // reports it as soon as the event loop runs.
    if (!installSignalHandlers()) {
        std::fprintf(stderr, "tandrel-host: cannot install the signal handlers: %s\n", std::strerror(errno));
        return 1;
    }

    Host host;
    // Per Host::Impl::append, a full list drops its oldest half plus one: at 10000 entries, 5001
    // are erased and 4999 are kept before the new entry.
    host.setRecordLimit(10000);  // a long run must not grow without bound
    std::string error;
    if (!host.loadPlugin(options.library, &error)) {
        std::fprintf(stderr, "tandrel-host: %s\n", error.c_str());
        return 1;
    }
    // Only the plugin with the game API serves it; other libraries run without it. Its server
    // starts in ts3plugin_init and gives up silently when the port is taken, hence the question above.
    const char* pluginName = host.plugin().name ? host.plugin().name() : nullptr;
    const bool servesApi = pluginName && std::strcmp(pluginName, game_api::kPluginName) == 0;
    if (servesApi && !portFree) {
        std::fprintf(stderr,
                     "tandrel-host: the game API's port %s:%d is taken: %s.\n"
                     "Stop the program that uses it (another tandrel-host, or a voice client with the plugin "
                     "loaded; `ss -ltnp 'sport = :%d'` shows which) and start again.\n",
                     kApiAddress, kApiPort, portTaken.c_str(), kApiPort);
        return 1;
    }
    const QString outDir = QDir(QString::fromStdString(options.out)).absolutePath();
    // mkpath also succeeds when the folder already exists, so writability is checked separately.
    if (!QDir().mkpath(outDir) || !QFileInfo(outDir).isWritable()) {
        std::fprintf(stderr, "tandrel-host: cannot write voice files into %s\n", outDir.toLocal8Bit().constData());
        return 1;
    }
    // Connection ids come back parallel to scene.servers; describeScene and the ScenePlayer both
    // rely on that.
    const std::vector<uint64> connections = tools::buildScene(scene, host);
    // The real client's configuration folder holds its settings database, and its resources folder the
    // sound packs; the plugin reads both.
    if (!host.prepareClientFolders(&error)) std::fprintf(stderr, "tandrel-host: %s\n", error.c_str());
    if (!tools::writePresetsFile(scene, host.configPath(), pluginName ? pluginName : "", &error)) {
        std::fprintf(stderr, "tandrel-host: %s\n", error.c_str());
        return 1;
    }
    std::printf("tandrel-host: loaded %s\n", options.library.c_str());
    std::printf("tandrel-host: %s:\n%s", sceneName.c_str(), describeScene(scene, connections).c_str());
    std::printf("tandrel-host: voices go to %s/\n", outDir.toLocal8Bit().constData());

    // These flags are read in the log sink as well as on the main thread, hence atomics.
    std::atomic<bool> stopping{false};
    std::atomic<bool> reloading{false};
    std::atomic<bool> apiLost{false};
    tools::LiveLog live(host, printLine);
    host.setLogSink([&](const tandrel::host::LogLine& line) {
        live.logLine(line);
        // Only an unexpected stop counts: during a shutdown or a reload the plugin stops its
        // server by design.
        if (servesApi && !stopping.load() && !reloading.load() && line.text == game_api::kServerStoppedLine)
            apiLost.store(true);
    });
    host.setActionSink([&](const tandrel::host::ClientAction& action) { live.action(action); });
    tools::VoiceRecorder recorder(outDir.toStdString(), options.writeInput);
    // Called for every processed block; per the audio thread design, blocks of different
    // connections arrive on different threads.
    host.setVoiceObserver([&](uint64 connection, anyID client, const short* samples, int frames, int channels) {
        recorder.processed(connection, client, samples, frames, channels);
    });

    // The library is unloaded before exit status 1, so the plugin is never left loaded.
    if (!host.startPlugin(kHostPluginId, &error)) {
        std::fprintf(stderr, "tandrel-host: cannot start the plugin: %s\n", error.c_str());
        host.unloadPlugin();
        return 1;
    }
    const tandrel::host::PluginInfo info = host.pluginInfo();
    std::printf("tandrel-host: running %s %s (%zu menu items); press Ctrl-C to stop\n", info.name.c_str(),
                info.version.c_str(), host.menuItems().size());
    // Problems the host found while loading and starting the plugin are shown before the run
    // begins.
    for (const std::string& problem : host.pluginProblems())
        std::printf("tandrel-host: plugin problem: %s\n", problem.c_str());

    tandrel::host::VoiceStreamOptions stream;
    // The recorder supplies the samples each talker sends, round after round.
    stream.source = [&](uint64 connection, anyID client, short* samples, int frames, int channels) {
        recorder.fill(connection, client, samples, frames, channels);
    };
    host.startVoiceStream(stream);
    tools::ScenePlayer player(scene, connections, host, recorder, live);
    player.start();

    int exitCode = 0;
    QTimer ticker;    // the live log's held-back positions, and the plugin's server
    QTimer reloader;  // --reload-every
    // exchange makes shutdown run once, whether it is triggered by a signal, a timer, a failure or
    // the end of the loop. The stream stops before the plugin shuts down, so no block reaches a
    // plugin that is already gone. The voice files are finished only after the unload, once no
    // more audio can arrive.
    auto shutdown = [&](const std::string& reason, int code) {
        if (stopping.exchange(true)) return;
        ticker.stop();
        reloader.stop();
        exitCode = code;
        live.note("host", reason + ", shutting the plugin down");
        player.stop();
        host.stopVoiceStream();
        host.shutdownPlugin();
        host.unloadPlugin();
        live.flush();
        live.note("host", "plugin unloaded");
        std::vector<tools::VoiceRecorder::File> files;
        std::string why;
        // Incomplete voice files turn even a clean Ctrl-C into exit status 1.
        if (!recorder.finish(files, &why)) {
            live.note("host", "voice files incomplete: " + why);
            exitCode = 1;
        }
        for (const tools::VoiceRecorder::File& file : files) {
            char text[64];
            std::snprintf(text, sizeof text, " (%.1f s, %d talk%s)", file.seconds, file.talks,
                          file.talks == 1 ? "" : "s");
            live.note("host", "wrote " + file.processedPath + text +
                                  (file.inputPath.empty() ? "" : " and the voice as sent, " + file.inputPath));
        }
        if (files.empty()) live.note("host", "nobody talked; no voice files written");
        QCoreApplication::exit(exitCode);
    };

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        unsigned char number = 0;
        // The pipe is non-blocking, so a read that returns nothing simply ends the handler.
        if (read(g_signalPipe[0], &number, 1) != 1) return;
        // Disabled after the first signal: a second Ctrl-C is not read, and shutdown runs at most
        // once anyway.
        notifier.setEnabled(false);
        shutdown(number == SIGINT ? "SIGINT received" : "SIGTERM received", 0);
    });

    ticker.setInterval(200);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        live.flush();
        // apiLost is set by the log sink, but acted on here on the main thread, where shutdown may
        // run.
        if (apiLost.load()) {
            live.note("host", std::string("the plugin's game API stopped: port ") + std::to_string(kApiPort) +
                                  " was taken by another program after the start");
            shutdown("the game API is gone", 1);
        }
        // Another route to exit status 1 when the player cannot write the voice files.
        if (player.failed()) shutdown("cannot write the voice files", 1);
    });
    ticker.start();

    if (servesApi) {
        // The server binds on its own thread; tell the developer once it answers.
        auto waited = std::make_shared<int>(0);
        // Parented to app, so it is only stopped here and gets deleted together with app.
        auto probe = new QTimer(&app);
        probe->setInterval(50);
        QObject::connect(probe, &QTimer::timeout, [&, probe, waited] {
            if (stopping.load()) {
                probe->stop();
                return;
            }
            if (apiAnswers()) {
                probe->stop();
                live.note("host", std::string("game API live on http://") + kApiAddress + ":" +
                                      std::to_string(kApiPort) +
                                      " (docs/api/README.md; try python3 examples/game_client.py)");
            } else if (++*waited > 100) {
                probe->stop();
                live.note("host", std::string("the plugin's game API does not answer on ") + kApiAddress + ":" +
                                      std::to_string(kApiPort));
                shutdown("no game API", 1);
            }
        });
        probe->start();
    }

    if (options.reloadEvery > 0) {
        // Seconds become milliseconds: 0.1 gives 100 ms, and the 2e6 cap gives 2e9, which still
        // fits in an int.
        reloader.setInterval(static_cast<int>(options.reloadEvery * 1000.0));
        QObject::connect(&reloader, &QTimer::timeout, [&] {
            if (stopping.load()) return;
            // Keeps the log sink from treating the planned server stop as a lost API.
            reloading = true;
            live.note("host", "switching the plugin off and on (unload, load)");
            host.stopVoiceStream();
            host.shutdownPlugin();
            host.unloadPlugin();
            std::string why;
            // && skips startPlugin when loading fails; why then holds the load error.
            const bool ok = host.loadPlugin(options.library, &why) && host.startPlugin(kHostPluginId, &why);
            reloading = false;
            if (!ok) {
                live.note("host", "the plugin did not come back: " + why);
                shutdown("reload failed", 1);
                return;
            }
            // The stream restarts with the same source, so the recorder's files simply continue.
            host.startVoiceStream(stream);
            live.note("host", "plugin loaded again");
        });
        reloader.start();
    }

    if (options.seconds > 0)
        QTimer::singleShot(static_cast<int>(options.seconds * 1000.0), &app, [&] {
            char text[64];
            // %g prints 30 as "30 s are over" and 1.5 as "1.5 s are over".
            std::snprintf(text, sizeof text, "%g s are over", options.seconds);
            shutdown(text, 0);
        });

    // exec returns the code passed to QCoreApplication::exit, or whatever else ended the loop.
    const int status = app.exec();
    // Whatever ended the loop, the plugin and the audio thread stop before what they report to goes.
    shutdown("the event loop ended", status);
    // The host was declared before live and recorder and outlives them, so its sinks must stop
    // pointing at lambdas that capture those objects before they are destroyed.
    host.setLogSink(nullptr);
    host.setActionSink(nullptr);
    host.setVoiceObserver(nullptr);
    return exitCode;
}
