/*
 * Gives the plugin read-only access to the client's settings.db through one Qt SQLite connection,
 * named after the plugin. instance() creates the single helper on first use, and a static releaser
 * deletes it when the library unloads. open() must run before the getters. The getters go through
 * QueryValue and leave a QSqlError in m_lastError when they fail. GetLanguage and GetSoundPack
 * each read one key and prefix their own name to the error text.
 */
#include "ts/client_settings_db.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSqlQuery>

#include <atomic>
#include <mutex>

#include "ts/plugin_info.h"
#include "ts/ts_logging.h"

namespace {

std::mutex& instanceMutex() {
    static std::mutex mutex;  // created once, thread-safely
    return mutex;
}

// Read without the lock on the fast path; stored only while instanceMutex() is held.
std::atomic<ClientSettingsDb*> s_instance{nullptr};

// Releases the helper when the library unloads, so that the process's database registry holds no
// connection whose owner has gone.
// Only while an application object exists: at process exit Qt's own registry may already be gone.
struct InstanceReleaser {
    ~InstanceReleaser() {
        // exchange clears the pointer, so no later instance() call gets the deleted object; with
        // no application object the helper is left undeleted.
        if (QCoreApplication::instance()) delete s_instance.exchange(nullptr);
    }
} s_releaser;

}  // namespace

ClientSettingsDb* ClientSettingsDb::instance() {
    if (auto* existing = s_instance.load()) return existing;
    std::lock_guard<std::mutex> lock(instanceMutex());
    // Checked again under the lock, so two threads that both passed the first load create only one
    // helper.
    if (auto* existing = s_instance.load()) return existing;
    auto* created = new ClientSettingsDb();
    s_instance.store(created);
    return created;
}

ClientSettingsDb::~ClientSettingsDb() {
    // An invalid handle means open() never ran, so there is no connection to remove.
    if (!m_db.isValid()) return;
    m_db.close();
    // Emptied before removeDatabase() so that no QSqlDatabase object still refers to the
    // connection when it goes.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName());
}

QString ClientSettingsDb::connectionName() {
    // simplified() trims and collapses whitespace in the plugin name, which gives one fixed name
    // for the connection.
    return QString::fromLatin1(plugin_info::kName).simplified() + QStringLiteral("_SetDbConn");
}

void ClientSettingsDb::open(const QString& folder) {
    // A plugin reloaded in the same process opens again; the earlier connection goes first.
    if (m_db.isValid() || QSqlDatabase::contains(connectionName())) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName());
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName());
    // folder is joined without a separator, so it must end with one.
    m_db.setDatabaseName(folder + QStringLiteral("settings.db"));
    // The client's own database: never create or change it.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));

    // A second handle, looked up by name, serves only the checks and log lines below.
    QSqlDatabase looked = QSqlDatabase::database(connectionName());
    // A missing file and an invalid connection are only logged; the open() below still runs.
    if (!QFileInfo::exists(looked.databaseName()))
        TSLogging::Log(QStringLiteral("Couldn't open settings.db: %1 does not exist.").arg(looked.databaseName()), 0,
                       LogLevel_INFO);
    if (!looked.isValid()) TSLogging::Log(QStringLiteral("Database is not valid."), 0, LogLevel_INFO);

    // When opening fails, the error is reported but the connection stays registered in m_db.
    if (!m_db.isOpen() && !m_db.open())
        TSLogging::ReportError(QStringLiteral("Error loading settings.db; aborting init"));
}

void ClientSettingsDb::setCustomError(const QString& driverText) {
    // Puts the text in the driver text, with a fixed database text, native code "-1" and type
    // NoError.
    m_lastError =
        QSqlError(driverText, QStringLiteral("Unknown Custom Error"), QSqlError::NoError, QStringLiteral("-1"));
}

void ClientSettingsDb::prefixDriverText(const QString& prefix) {
    m_lastError = QSqlError(prefix + m_lastError.driverText(), m_lastError.databaseText(), m_lastError.type(),
                            m_lastError.nativeErrorCode());
}

bool ClientSettingsDb::QueryValue(const QString& statement, QString& out, bool allowEmpty) {
    QSqlQuery query(m_db);
    // Prefers the query's own error, tagged with the step that failed, and falls back to the fixed
    // text when the query has none.
    const auto fail = [&](const char* prefix, const char* custom) {
        const QSqlError error = query.lastError();
        if (error.isValid())
            m_lastError = QSqlError(QString::fromLatin1(prefix) + error.driverText(), error.databaseText(),
                                    error.type(), error.nativeErrorCode());
        else setCustomError(QString::fromLatin1(custom));
        return false;
    };

    if (!query.exec(statement)) return fail("(q_query.exec()) ", "Unknown error on query.exec.");
    if (!query.isSelect()) return fail("(q_query.isSelect()) ", "Unknown error on query.isSelect().");
    if (!query.isActive()) return fail("(q_query.isActive()) ", "Unknown error on query.isActive().");
    // Returns the first row whose first column is non-empty and skips empty ones: rows '' then
    // 'en_US' give 'en_US'.
    while (query.next()) {
        if (!query.isValid()) return fail("(q_query.isValid()) ", "Unknown error on query.isValid().");
        const QString value = query.value(0).toString();
        if (!value.isEmpty()) {
            out = value;
            return true;
        }
    }
    // With no rows, or only empty ones, this succeeds with an empty string when allowed and sets a
    // custom error otherwise; out is untouched on every failure.
    if (allowEmpty) {
        out = QString(QLatin1String(""));
        return true;
    }
    setCustomError(QStringLiteral("Unknown error."));
    return false;
}

bool ClientSettingsDb::GetLanguage(QString& out) {
    QString value;
    if (QueryValue(QStringLiteral("SELECT value FROM Application WHERE key='Language'"), value, true)) {
        // A missing or empty Language key still succeeds, with the system locale name such as
        // "en_US".
        out = value.isEmpty() ? QLocale::system().name() : value;
        return true;
    }
    prefixDriverText(QStringLiteral("(GetLanguage) "));
    // Even on failure the caller gets a usable language; false only tells it that the database
    // could not be read.
    out = QLocale::system().name();
    return false;
}

bool ClientSettingsDb::GetSoundPack(QString& out) {
    // allowEmpty is false, so a missing or empty SoundPack fails and out keeps its old value.
    if (QueryValue(QStringLiteral("SELECT value FROM Notifications WHERE key='SoundPack'"), out, false)) return true;
    prefixDriverText(QStringLiteral("(GetSoundPack) "));
    return false;
}
