/*
 * Builds the Radio FX dialog lazily. Each setting name gets its own ConfigRadioGroupBox the first
 * time any method asks for it; the box is added to a horizontal layout and remembered by name. The
 * box's edit signals are forwarded through the dialog's own signals. The Update methods write into
 * a box with its signals blocked, so a value being shown does not come back as an edit. Each new
 * box grows the dialog to its new size hint, and the dialog is fixed at that size.
 */
#include "radio/settings/config_radio.h"

#include <QHBoxLayout>
#include <QTranslator>

#include <utility>

#include "radio/settings/config_radio_groupbox.h"

ConfigRadio::ConfigRadio(QWidget* parent, QString title) : QDialog(parent), m_title(std::move(title)) {
    // Closing the window deletes the dialog and, as their parent, its group boxes.
    setAttribute(Qt::WA_DeleteOnClose);
}

ConfigRadioGroupBox* ConfigRadio::GetGroupBox(QString name) {
    // QHash::value gives null for an unknown name, so this lookup is also the first-use test.
    if (ConfigRadioGroupBox* box = m_boxes.value(name)) return box;

    auto* box = new ConfigRadioGroupBox();
    // The translator is applied once, here; boxes created earlier keep their texts.
    box->retranslate(m_translator);
    // The box puts its object name into every signal it emits, so the setting name travels with
    // each edit.
    box->setObjectName(name);
    // With a title given, every box shows that same title; without one, the box shows its setting
    // name.
    box->setTitle(m_title.isEmpty() ? name : m_title);

    // Signal-to-signal connections: each emit leaves the dialog with its arguments unchanged.
    connect(box, &ConfigRadioGroupBox::EnabledSet, this, &ConfigRadio::EnabledSet);
    connect(box, &ConfigRadioGroupBox::InLoFreqSet, this, &ConfigRadio::InLoFreqSet);
    connect(box, &ConfigRadioGroupBox::InHiFreqSet, this, &ConfigRadio::InHiFreqSet);
    connect(box, &ConfigRadioGroupBox::DestructionSet, this, &ConfigRadio::DestructionSet);
    connect(box, &ConfigRadioGroupBox::RingModFrequencySet, this, &ConfigRadio::RingModFrequencySet);
    connect(box, &ConfigRadioGroupBox::RingModMixSet, this, &ConfigRadio::RingModMixSet);
    connect(box, &ConfigRadioGroupBox::OutLoFreqSet, this, &ConfigRadio::OutLoFreqSet);
    connect(box, &ConfigRadioGroupBox::OutHiFreqSet, this, &ConfigRadio::OutHiFreqSet);

    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // Only the first box creates the layout and sets the window title. The layout installs itself
    // on the dialog, and addWidget makes the dialog the box's parent.
    if (!layout()) {
        setWindowTitle(m_title.isEmpty() ? QStringLiteral("Radio FX") : m_title);
        new QHBoxLayout(this);
    }
    layout()->addWidget(box);
    // A dialog already on screen would show the new box only later, and the size hint below would
    // not count it yet.
    if (isVisible()) box->show();

    m_boxes.insert(name, box);
    // Grows by one box each time; the user cannot resize it.
    setFixedSize(sizeHint());
    return box;
}

void ConfigRadio::showValue(const QString& name, void (ConfigRadioGroupBox::*slot)(double), double value) {
    // An update for an unknown name creates its box first.
    ConfigRadioGroupBox* box = GetGroupBox(name);
    // Only the box's own signals: its dial and spin box still follow each other.
    box->blockSignals(true);
    (box->*slot)(value);
    box->blockSignals(false);
}

void ConfigRadio::UpdateEnabled(QString name, bool value) {
    ConfigRadioGroupBox* box = GetGroupBox(name);
    box->blockSignals(true);
    // Without the block, setChecked would emit toggled and send EnabledSet back out.
    box->setChecked(value);
    box->blockSignals(false);
}

void ConfigRadio::UpdateInLoFreq(QString name, double value) {
    // The slot both moves the dial and emits InLoFreqSet; the block in showValue keeps only the
    // emit from leaving.
    showValue(name, &ConfigRadioGroupBox::onInLoValueChanged, value);
}

void ConfigRadio::UpdateInHiFreq(QString name, double value) {
    showValue(name, &ConfigRadioGroupBox::onInHiValueChanged, value);
}

void ConfigRadio::UpdateDestruction(QString name, double value) {
    showValue(name, &ConfigRadioGroupBox::onDestrValueChanged, value);
}

void ConfigRadio::UpdateRingModFrequency(QString name, double value) {
    showValue(name, &ConfigRadioGroupBox::onRingModFrequencyValueChanged, value);
}

void ConfigRadio::UpdateRingModMix(QString name, double value) {
    showValue(name, &ConfigRadioGroupBox::onRingModMixValueChanged, value);
}

void ConfigRadio::UpdateOutLoFreq(QString name, double value) {
    showValue(name, &ConfigRadioGroupBox::onOutLoValueChanged, value);
}

void ConfigRadio::UpdateOutHiFreq(QString name, double value) {
    showValue(name, &ConfigRadioGroupBox::onOutHiValueChanged, value);
}
