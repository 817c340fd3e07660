/*
 * Wraps client calls that turn channel paths into ids and back, locate the client's files and main
 * window, and cut UTF-8 text to byte limits. Failures are reported through TSLogging and become 0,
 * a null string or nullptr rather than being passed on.
 */
#include "ts/ts_helpers.h"

#include <QApplication>
#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "ts/plugin_info.h"
#include "ts/ts3_functions.h"
#include "ts/client_settings_db.h"
#include "ts/ts_logging.h"

namespace TSHelpers {

uint64 GetChannelIDFromPath(uint64 connection, const QString& path) {
    // Split by hand: the split overloads this Qt's headers offer are newer than the client's Qt, and
    // the older ones are deprecated here. Empty names are kept, as the client's lookup expects them.
    QStringList names;
    // Example: "Lobby__CH_DELIM__Sub" yields the names "Lobby" and "Sub"; a path ending in the
    // delimiter yields a trailing empty name.
    for (int from = 0;;) {
        const int at = path.indexOf(kChannelDelimiter, from, Qt::CaseSensitive);
        if (at < 0) {
            names.append(path.mid(from));
            break;
        }
        names.append(path.mid(from, at - from));
        from = at + kChannelDelimiter.size();
    }
    names.append(QString());

    // The UTF-8 copies must outlive the client call because the array holds pointers into their
    // buffers; data() gives the writable char* the call takes.
    std::vector<QByteArray> utf8;
    utf8.reserve(names.size());
    for (const QString& name : names) utf8.push_back(name.toUtf8());
    std::vector<char*> array;
    array.reserve(utf8.size());
    for (QByteArray& name : utf8) array.push_back(name.data());

    uint64 channel = 0;
    const unsigned int code = ts3Functions.getChannelIDFromChannelNames(connection, array.data(), &channel);
    if (code != ERROR_ok) {
        TSLogging::ReportError(QStringLiteral("(GetChannelIDFromPath) Error getting channel id from channel names."),
                               connection, code);
        return 0;
    }
    return channel;
}

QString GetChannelPath(uint64 connection, uint64 channel) {
    QString path;
    unsigned int error = ERROR_ok;
    // Walks from the channel up to its top-level ancestor, prepending each name, so channel Sub
    // under Lobby gives "Lobby__CH_DELIM__Sub". A name that cannot be read becomes an empty
    // segment and the walk goes on.
    for (;;) {
        char* name = nullptr;
        QString channelName;
        const unsigned int code = ts3Functions.getChannelVariableAsString(connection, channel, CHANNEL_NAME, &name);
        if (code != ERROR_ok) {
            TSLogging::ReportError(QStringLiteral("Error on getChannelVariableAsString"), connection, code);
            channelName = QLatin1String("");
        } else {
            channelName = QString::fromUtf8(name);
            ts3Functions.freeMemory(name);
        }
        path.prepend(channelName);

        uint64 parent = 0;
        error = ts3Functions.getParentChannelOfChannel(connection, channel, &parent);
        // A parent id of 0 means the channel is top-level. A failed parent lookup also ends the
        // walk and makes the whole result null.
        if (error != ERROR_ok || parent == 0) break;
        path.prepend(kChannelDelimiter);
        channel = parent;
    }
    if (error != ERROR_ok) {
        TSLogging::ReportError(QStringLiteral("(GetChannelPath) Error getting channel id from channel names."),
                               connection, error);
        return QString();
    }
    return path;
}

QString ConfigFolder() {
    char buffer[TS3_PATH_BUFSZ] = {0};
    ts3Functions.getConfigPath(buffer, sizeof(buffer));
    // Forces a terminator in case the client filled the whole buffer.
    buffer[sizeof(buffer) - 1] = '\0';
    return QString::fromUtf8(buffer);
}

QString SettingsFilePath() {
    // Example: a plugin name "My Plugin" gives "myplugin_plugin.ini" in the config folder.
    QString name = QString::fromLatin1(plugin_info::kName).toLower();
    name.remove(QRegularExpression(QStringLiteral("\\s")));
    return ConfigFolder() + name + QStringLiteral("_plugin.ini");
}

QString GetLanguage() {
    QString language;
    if (ClientSettingsDb::instance()->GetLanguage(language)) return language;
    // Reported silently, so no error sound plays.
    TSLogging::ReportError(
        QStringLiteral("(TSHelpers::GetLanguage) ") + ClientSettingsDb::instance()->lastError().text(), 0, 0, true);
    return QString();
}

QWidget* FindMainWindow() {
    QWidget* found = nullptr;
    int candidates = 0;
    // Only a titled top-level QMainWindow counts; any count other than exactly one gives nullptr
    // after the report.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->inherits("QMainWindow") && !widget->windowTitle().isEmpty()) {
            found = widget;
            ++candidates;
        }
    }
    if (candidates == 1) return found;
    TSLogging::ReportError(QStringLiteral("Too many candidates for MainWindow. Report to the plugin developer."));
    return nullptr;
}

QByteArray Utf8Prefix(const QString& text, int maxBytes) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes) return utf8;
    int cut = maxBytes;
    // Back off over continuation bytes to the start of the character that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(utf8.at(cut)) & 0xC0) == 0x80) --cut;
    utf8.truncate(cut);
    return utf8;
}

int IsQueryClient(uint64 connection, anyID client) {
    int type = 0;
    const unsigned int code = ts3Functions.getClientVariableAsInt(connection, client, CLIENT_TYPE, &type);
    if (code != ERROR_ok) {
        TSLogging::ReportError(QStringLiteral("Error checking if client is query."), connection, code);
        return 0;  // what a failed call left in `type` is not the client's answer
    }
    return type;
}

}  // namespace TSHelpers
