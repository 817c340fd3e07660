/*
 * Builds a resource path from the translator's name and the client's language code and loads it,
 * returning false when the language is unknown or no translation exists.
 */
#include "ts/translator.h"

#include "ts/ts_helpers.h"
#include "ts/ts_logging.h"

Translator::Translator(QObject* parent, const QString& name) : QTranslator(parent), m_name(name) {}

bool Translator::LoadClientLanguage() {
    const QString language = TSHelpers::GetLanguage();
    if (language.isEmpty()) return false;
    if (!load(QStringLiteral(":/locales/") + m_name + QLatin1Char('_') + language)) {
        TSLogging::Log(QStringLiteral("No translation available."), 0, LogLevel_INFO);
        return false;
    }
    return true;
}
