// The files the real client keeps in its folders and the plugin reads: the settings database and
// the sound packs.
#include "host/host.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>

namespace tandrel::host {

namespace {

// Stores the text in error only when the caller passed a place for it, and always returns false. A
// failing path can therefore end with `return fail(...)` or `ok || fail(...)`.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// 10 ms of 16-bit mono silence at 48 kHz as a WAV file.
QByteArray silentWav() {
    // At 48000 samples a second, 10 ms is 480 samples of 2 bytes each, so there are 960 data
    // bytes, all zero.
    const uint32_t rate = 48000, dataBytes = 480 * 2;
    QByteArray wav;
    // Little-endian writers, because RIFF stores its numbers that way; u32(960) appends the bytes
    // C0 03 00 00.
    auto u32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&wav](uint16_t v) {
        wav.append(static_cast<char>(v & 0xFF));
        wav.append(static_cast<char>(v >> 8));
    };
    wav.append("RIFF");
    // The RIFF size counts everything after this field. That is "WAVE" (4), the fmt chunk header
    // and body (8 + 16) and the data header (8), which make 36, plus 960 data bytes, for 996.
    u32(36 + dataBytes);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    // The byte rate is the sample rate times the block align: 48000 * 2 = 96000.
    u32(rate * 2);
    // The block align is one channel of 16 bits, so 2 bytes per frame.
    u16(2);
    u16(16);
    wav.append("data");
    u32(dataBytes);
    wav.append(QByteArray(static_cast<int>(dataBytes), '\0'));
    return wav;
}

}  // namespace

bool writeSettingsDb(const std::string& configFolder, const SettingsRows& application,
                     const SettingsRows& notifications, std::string* error) {
    // A connection name of its own per call, so that Hosts on several threads do not share one.
    static std::atomic<int> counter{0};
    // The counter keeps every connection name distinct across calls, including concurrent ones.
    const QString name = QStringLiteral("tandrel-host-settings-%1").arg(counter.fetch_add(1));
    std::string problem;
    {
        // The inner block makes sure this QSqlDatabase and the QSqlQuery on it are destroyed
        // before removeDatabase drops the named connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // configFolder is joined as it is, so it must end with a separator.
        db.setDatabaseName(QString::fromStdString(configFolder) + QStringLiteral("settings.db"));
        if (!db.open()) {
            problem = "cannot open settings.db: " + db.lastError().text().toStdString();
        } else {
            QSqlQuery q(db);
            // run keeps only the first failure's message. Later statements still execute, so one
            // failing step does not skip the remaining rows.
            const auto run = [&](bool ok) {
                if (!ok && problem.empty()) problem = "settings.db: " + q.lastError().text().toStdString();
            };
            run(q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Application (key TEXT, value TEXT)")));
            run(q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Notifications (key TEXT, value TEXT)")));
            const auto insert = [&](const QString& table, const SettingsRows& rows) {
                // Each key is deleted and then inserted, because the tables have no unique key to
                // replace on. A key given twice ends with its last value, and a key already in the
                // file ends with exactly one row.
                for (const auto& row : rows) {
                    run(q.prepare(QStringLiteral("DELETE FROM %1 WHERE key = ?").arg(table)));
                    q.addBindValue(QString::fromStdString(row.first));
                    run(q.exec());
                    run(q.prepare(QStringLiteral("INSERT INTO %1 (key, value) VALUES (?, ?)").arg(table)));
                    q.addBindValue(QString::fromStdString(row.first));
                    q.addBindValue(QString::fromStdString(row.second));
                    run(q.exec());
                }
            };
            insert(QStringLiteral("Application"), application);
            insert(QStringLiteral("Notifications"), notifications);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    // Success returns true; any recorded problem goes through fail, which fills error and returns
    // false.
    return problem.empty() || fail(error, problem);
}

bool writeSoundPack(const std::string& resourcesFolder, const std::string& name, const std::string& settingsIni,
                    const std::vector<std::string>& silentFiles, std::string* error) {
    // resourcesFolder must end with a separator; the pack lives in resourcesFolder + "sound/" +
    // name.
    const QString folder = QString::fromStdString(resourcesFolder + "sound/" + name);
    // mkpath creates missing parent folders and also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) return fail(error, "cannot create " + folder.toStdString());
    const auto write = [&](const QString& path, const QByteArray& data) {
        QFile file(path);
        // A write counts only if the file opened and every byte of data was written; otherwise the
        // message names the path.
        return (file.open(QIODevice::WriteOnly) && file.write(data) == data.size()) ||
               fail(error, "cannot write " + path.toStdString());
    };
    if (!write(folder + QStringLiteral("/settings.ini"), QByteArray::fromStdString(settingsIni))) return false;
    // Every silent file gets the same WAV bytes. The first failure stops the loop, and files
    // written before it stay on disk.
    for (const std::string& file : silentFiles)
        if (!write(folder + QLatin1Char('/') + QString::fromStdString(file), silentWav())) return false;
    return true;
}

bool Host::prepareClientFolders(std::string* error) {
    // The database is written first, and the sound pack only if that succeeded. The Notifications
    // row selects the "default" pack that the second call creates, and its settings.ini plays
    // error.wav, which is written as one of its silent files.
    return writeSettingsDb(configPath(), {{"Language", "en_US"}}, {{"SoundPack", "default"}}, error) &&
           writeSoundPack(resourcesPath(), "default", "[soundfiles]\nSERVER_ERROR = play(\"error.wav\")\n",
                          {"error.wav"}, error);
}

}  // namespace tandrel::host
