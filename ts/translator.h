#pragma once

#include <QString>
#include <QTranslator>

// Loads the plugin's compiled-in translation for the client's language. It is not installed into the
// application (the client has its own); the plugin's components call translate() on it directly.
class Translator : public QTranslator {
    Q_OBJECT
public:
    Translator(QObject* parent, const QString& name);

    bool LoadClientLanguage();
    const QString& name() const { return m_name; }

private:
    QString m_name;
};
