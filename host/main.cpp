// tandrel-host: runs a plugin library inside the client simulator, with a default scene, and prints
// every line the plugin logs. Ctrl-C or SIGTERM shuts the plugin down cleanly.
#include "host/host.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kDefaultLibrary = "tandrel_linux_amd64.so";
constexpr const char* kHostPluginId = "tandrel-host";

int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the signal up from the pipe.
void onSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    const ssize_t written = write(g_signalPipe[1], &number, 1);
    (void)written;
}

void printUsage(FILE* out, const char* program)
{
    std::fprintf(out,
                 "Usage: %s [LIBRARY]\n"
                 "\n"
                 "Loads a TeamSpeak 3 client plugin library (interface version %d) into a simulated client,\n"
                 "with one established server (channels Lobby, Game/Team A, Game/Team B, a password-protected\n"
                 "Briefing and AFK, several clients, the own client \"Me\" in Lobby), and prints every line\n"
                 "the plugin logs. Ctrl-C or SIGTERM shuts the plugin down and unloads it.\n"
                 "\n"
                 "LIBRARY defaults to %s in the folder of this program.\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help   show this help and exit\n",
                 program, PLUGIN_API_VERSION, kDefaultLibrary);
}

void printLogLine(const tandrel::host::LogLine& line)
{
    static std::mutex outputMutex;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(line.time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(line.time.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    std::lock_guard<std::mutex> lock(outputMutex);
    std::printf("%02d:%02d:%02d.%03d %-8s %s: %s", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis),
                tandrel::host::logLevelName(line.level), line.channel.c_str(), line.text.c_str());
    if (line.connection != 0)
        std::printf(" (connection %llu)", static_cast<unsigned long long>(line.connection));
    std::printf("\n");
    std::fflush(stdout);
}

// The real client's configuration folder holds its settings database, and its resources folder the
// sound packs; the plugin reads both. Give the simulated client a small version of each.
void prepareClientFolders(const tandrel::host::Host& host)
{
    const QString config = QString::fromStdString(host.configPath());
    const QString resources = QString::fromStdString(host.resourcesPath());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tandrel-host-settings");
        db.setDatabaseName(config + "settings.db");
        if (db.open()) {
            QSqlQuery query(db);
            const char* const statements[] = {
                "CREATE TABLE Application (key varchar NOT NULL UNIQUE, value varchar)",
                "CREATE TABLE Notifications (key varchar NOT NULL UNIQUE, value varchar)",
                "INSERT INTO Application VALUES ('Language', 'en_US')",
                "INSERT INTO Notifications VALUES ('SoundPack', 'default')",
            };
            for (const char* statement : statements)
                if (!query.exec(statement))
                    std::fprintf(stderr, "tandrel-host: settings.db: %s\n",
                                 query.lastError().text().toLocal8Bit().constData());
            db.close();
        } else {
            std::fprintf(stderr, "tandrel-host: cannot create settings.db: %s\n",
                         db.lastError().text().toLocal8Bit().constData());
        }
    }
    QSqlDatabase::removeDatabase("tandrel-host-settings");

    const QString pack = resources + "sound/default";
    QDir().mkpath(pack);
    QFile ini(pack + "/settings.ini");
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[soundfiles]\nSERVER_ERROR = play(\"error.wav\")\n");
    // 10 ms of silence, 16-bit mono at 48 kHz.
    QFile wave(pack + "/error.wav");
    if (wave.open(QIODevice::WriteOnly)) {
        const quint32 dataBytes = 960;
        auto le32 = [&wave](quint32 v) {
            const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
            wave.write(bytes, 4);
        };
        auto le16 = [&wave](quint16 v) {
            const char bytes[2] = {char(v), char(v >> 8)};
            wave.write(bytes, 2);
        };
        wave.write("RIFF", 4);
        le32(36 + dataBytes);
        wave.write("WAVEfmt ", 8);
        le32(16);
        le16(1);
        le16(1);
        le32(48000);
        le32(96000);
        le16(2);
        le16(16);
        wave.write("data", 4);
        le32(dataBytes);
        wave.write(QByteArray(static_cast<int>(dataBytes), '\0'));
    }
}

bool installSignalHandlers()
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string library;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout, argv[0]);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tandrel-host: unknown option %s\n", arg.c_str());
            printUsage(stderr, argv[0]);
            return 2;
        }
        if (!library.empty()) {
            std::fprintf(stderr, "tandrel-host: only one library can be given\n");
            printUsage(stderr, argv[0]);
            return 2;
        }
        library = arg;
    }

    // The plugin may create widgets; without a display they go to the offscreen platform.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QApplication app(argc, argv);
    if (library.empty())
        library = QCoreApplication::applicationDirPath().toStdString() + "/" + kDefaultLibrary;

    if (!installSignalHandlers()) {
        std::fprintf(stderr, "tandrel-host: cannot install the signal handlers: %s\n", std::strerror(errno));
        return 1;
    }

    tandrel::host::Host host;
    host.setRecordLimit(10000); // a long run must not grow without bound
    host.setLogSink(printLogLine);
    host.buildDefaultScene();
    prepareClientFolders(host);

    std::string error;
    if (!host.loadPlugin(library, &error)) {
        std::fprintf(stderr, "tandrel-host: %s\n", error.c_str());
        return 1;
    }
    std::printf("tandrel-host: loaded %s\n", library.c_str());
    if (!host.startPlugin(kHostPluginId, &error)) {
        std::fprintf(stderr, "tandrel-host: cannot start the plugin: %s\n", error.c_str());
        host.unloadPlugin();
        return 1;
    }
    const tandrel::host::PluginInfo info = host.pluginInfo();
    std::printf("tandrel-host: running %s %s (%zu menu items); press Ctrl-C to stop\n", info.name.c_str(),
                info.version.c_str(), host.menuItems().size());
    for (const std::string& problem : host.pluginProblems())
        std::printf("tandrel-host: plugin problem: %s\n", problem.c_str());

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        unsigned char number = 0;
        if (read(g_signalPipe[0], &number, 1) != 1)
            return;
        notifier.setEnabled(false);
        std::printf("tandrel-host: %s received, shutting the plugin down\n", number == SIGINT ? "SIGINT" : "SIGTERM");
        host.shutdownPlugin();
        host.unloadPlugin();
        std::printf("tandrel-host: plugin unloaded\n");
        QCoreApplication::quit();
    });

    return app.exec();
}
