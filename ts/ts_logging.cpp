/*
 * Sends plugin messages to the client's log and, for errors, also to the chat of a server tab with
 * the client's error sound. Error codes are turned into the client's own text when it knows them.
 * The sound file comes from the sound pack named in the client's settings database and from that
 * pack's settings.ini.
 */
#include "ts/ts_logging.h"

#include <QSettings>
#include <QTime>

#include "ts/plugin_info.h"
#include "ts/ts3_functions.h"
#include "ts/client_settings_db.h"

namespace TSLogging {

namespace {

// The client's text for an error code, or a null string when the client does not know it.
QString ClientErrorText(unsigned int code) {
    char* text = nullptr;
    if (ts3Functions.getErrorMessage(code, &text) != ERROR_ok || !text) return {};
    QString result = QString::fromUtf8(text);
    ts3Functions.freeMemory(text);
    return result;
}

}  // namespace

void Log(const QString& message, uint64 connection, int level) {
    ts3Functions.logMessage(message.toUtf8().constData(), static_cast<LogLevel>(level), plugin_info::kName, connection);
}

void Log(const QString& message, int level) { Log(message, 0, level); }

void ReportError(const QString& message, uint64 connection, unsigned int errorCode, bool silent) {
    QString text = message;
    if (errorCode != ERROR_ok) {
        const QString clientText = ClientErrorText(errorCode);
        // An unknown code adds nothing, so the message stands alone.
        if (!clientText.isNull()) text += QStringLiteral(": ") + clientText;
    }
    Log(text, connection, LogLevel_ERROR);

    if (!silent) PlayErrorSound(connection);

    // With no connection given and no current tab there is no chat to print to, so only the log
    // line remains.
    const uint64 target = connection ? connection : ts3Functions.getCurrentServerConnectionHandlerID();
    if (!target) return;

    // Gives "[color=red]HH:mm:ss[/color][color=transparent]_[/color]: <plugin name>: <text>", a
    // red time followed by an invisible underscore.
    const QString line = QStringLiteral("[color=red]") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral("[/color][color=transparent]_[/color]") + QStringLiteral(": ") +
                         QString::fromLatin1(plugin_info::kName) + QStringLiteral(": ") + text;
    ts3Functions.printMessage(target, line.toUtf8().constData(), PLUGIN_MESSAGE_TARGET_SERVER);
}

void PlayErrorSound(uint64 connection) {
    if (!connection) connection = ts3Functions.getCurrentServerConnectionHandlerID();
    if (!connection) return;

    QString path;
    // A failed settings lookup is only logged as a warning; ReportError here would call
    // PlayErrorSound again.
    if (!ErrorSoundPath(path)) {
        Log(QStringLiteral("TSLogging::PlayErrorSound:") + ClientSettingsDb::instance()->lastError().text(), 0,
            LogLevel_WARNING);
        return;
    }
    // An empty path means the pack names no error sound, so nothing plays.
    if (path.isEmpty()) return;

    const unsigned int code = ts3Functions.playWaveFile(connection, path.toUtf8().constData());
    if (code == ERROR_ok) return;
    const QString clientText = ClientErrorText(code);
    if (!clientText.isNull()) Log(QStringLiteral("Error playing error sound: %1").arg(clientText), 0, LogLevel_WARNING);
    else Log(QStringLiteral("Error playing error sound."), 0, LogLevel_WARNING);
}

bool ErrorSoundPath(QString& out) {
    QString pack;
    if (!ClientSettingsDb::instance()->GetSoundPack(pack)) return false;

    char buffer[TS3_PATH_BUFSZ] = {0};
    ts3Functions.getResourcesPath(buffer, sizeof(buffer));
    buffer[sizeof(buffer) - 1] = '\0';
    const QString folder = QString::fromUtf8(buffer) + QStringLiteral("sound/") + pack;

    QSettings ini(folder + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    // Example: a value "play(error.wav)" becomes "error.wav", and out becomes the pack folder plus
    // "/error.wav".
    QString value = ini.value(QStringLiteral("soundfiles/SERVER_ERROR")).toString();
    if (!value.isEmpty()) {
        value.remove(QStringLiteral("play("), Qt::CaseSensitive);
        value.remove(QLatin1Char(')'), Qt::CaseSensitive);
        out = folder + QLatin1Char('/') + value;
    }
    // True even when the pack has no error sound; out is then left as the caller passed it.
    return true;
}

}  // namespace TSLogging
