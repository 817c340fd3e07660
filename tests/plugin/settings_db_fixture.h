#pragma once

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <utility>
#include <vector>

// Writes a client settings database (tables Application and Notifications, key/value rows) like the
// client keeps in its configuration folder.
inline void writeClientSettingsDb(const QString& folder, const std::vector<std::pair<QString, QString>>& application,
                                  const std::vector<std::pair<QString, QString>>& notifications) {
    const QString name = QStringLiteral("fixture_writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(folder).filePath(QStringLiteral("settings.db")));
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Application (key TEXT, value TEXT)"));
        q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Notifications (key TEXT, value TEXT)"));
        const auto insert = [&](const char* table, const std::vector<std::pair<QString, QString>>& rows) {
            for (const auto& row : rows) {
                q.prepare(QStringLiteral("INSERT INTO %1 (key, value) VALUES (?, ?)").arg(QLatin1String(table)));
                q.addBindValue(row.first);
                q.addBindValue(row.second);
                q.exec();
            }
        };
        insert("Application", application);
        insert("Notifications", notifications);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
