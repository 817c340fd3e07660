#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// The plugin's own, read-only connection to the client's settings database ("settings.db" in the
// client's configuration folder). One per process, created on first request; queries run on the
// client's main thread.
class ClientSettingsDb {
public:
    static ClientSettingsDb* instance();

    // Adds and opens the connection to <folder>settings.db. Called once, by the plugin's initialisation.
    void open(const QString& folder);

    // The client's language code; the system locale's name when the database has none (true) or on
    // failure (false, lastError() tells why).
    bool GetLanguage(QString& out);
    // The client's notification sound pack; false when there is none (lastError() tells why).
    bool GetSoundPack(QString& out);
    // Runs one SELECT and gives the first non-empty text of the first column.
    bool QueryValue(const QString& statement, QString& out, bool allowEmpty);

    QSqlError lastError() const { return m_lastError; }

    static QString connectionName();

    ~ClientSettingsDb();

private:
    ClientSettingsDb() = default;
    void setCustomError(const QString& driverText);
    void prefixDriverText(const QString& prefix);

    QSqlError m_lastError;
    QSqlDatabase m_db;
};
