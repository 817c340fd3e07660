#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTranslator>

class ConfigRadioGroupBox;

// The Radio FX window: one ConfigRadioGroupBox per setting name, side by side in the order they were
// first asked for. Edits leave the group boxes as signals carrying the setting name and pass through
// this dialog unchanged; the Update operations only show values and emit nothing.
// Not modal, deletes itself when closed. GUI thread only.
class ConfigRadio : public QDialog {
    Q_OBJECT

public:
    ConfigRadio(QWidget* parent, QString title);

    // The group box of a setting name, created on first use. Never null.
    ConfigRadioGroupBox* GetGroupBox(QString name);

    // Texts of group boxes created from now on go through this translator first (it is not
    // installed into the application). Optional.
    void setTranslator(const QTranslator* translator) { m_translator = translator; }

    void UpdateEnabled(QString name, bool value);
    void UpdateInLoFreq(QString name, double value);
    void UpdateInHiFreq(QString name, double value);
    void UpdateDestruction(QString name, double value);
    void UpdateRingModFrequency(QString name, double value);
    void UpdateRingModMix(QString name, double value);
    void UpdateOutLoFreq(QString name, double value);
    void UpdateOutHiFreq(QString name, double value);

signals:
    void EnabledSet(QString, bool);
    void InLoFreqSet(QString, double);
    void InHiFreqSet(QString, double);
    void DestructionSet(QString, double);
    void RingModFrequencySet(QString, double);
    void RingModMixSet(QString, double);
    void OutLoFreqSet(QString, double);
    void OutHiFreqSet(QString, double);

private:
    void showValue(const QString& name, void (ConfigRadioGroupBox::*slot)(double), double value);

    QHash<QString, ConfigRadioGroupBox*> m_boxes;  // children of this dialog, not owned by the table
    QString m_title;
    QPointer<const QTranslator> m_translator;
};
