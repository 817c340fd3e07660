#pragma once

#include <QGroupBox>
#include <QString>

class QDial;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QTranslator;

// The widgets of one group box, in the order they are created (later ones are drawn on top).
struct ConfigRadioGroupBoxForm {
    QFrame* line = nullptr;
    QDial* dial_in_lo = nullptr;
    QDial* dial_in_hi = nullptr;
    QLabel* label_bp = nullptr;
    QDoubleSpinBox* doubleSpinBox_in_hi = nullptr;
    QDoubleSpinBox* doubleSpinBox_in_lo = nullptr;
    QLabel* label_dest = nullptr;
    QDial* dial_destr = nullptr;
    QDoubleSpinBox* doubleSpinBox_destr = nullptr;
    QFrame* line_2 = nullptr;
    QLabel* label_rm = nullptr;
    QDial* dial_rm = nullptr;
    QDoubleSpinBox* doubleSpinBox_rm = nullptr;
    QDial* dial_rm_mix = nullptr;
    QDoubleSpinBox* doubleSpinBox_rm_mix = nullptr;
    QFrame* line_3 = nullptr;
    QLabel* label_bp_out = nullptr;
    QDoubleSpinBox* doubleSpinBox_out_lo = nullptr;
    QDial* dial_out_lo = nullptr;
    QDial* dial_out_hi = nullptr;
    QDoubleSpinBox* doubleSpinBox_out_hi = nullptr;
};

// One radio effect parameter set: the check box is the on/off flag, seven dial + spin box pairs hold
// the numbers. Every edit leaves as a signal carrying the box's object name (the setting name).
//
// A dial and its spin box follow each other: moving the dial sets the spin box; a spin-box value that
// does not come from the dial moves the dial to the truncated position, which may in turn set the spin
// box to that truncated value (and emit it) before the entered value is emitted. Callers that only
// want to show a value block this box's signals around the slot; the pair still settles the same way.
// GUI thread only.
class ConfigRadioGroupBox : public QGroupBox {
    Q_OBJECT

public:
    explicit ConfigRadioGroupBox(QWidget* parent = nullptr);
    ~ConfigRadioGroupBox() override;

    // Puts the translatable texts through `translator` first (the plugin's own translator is not
    // installed into the client's application), falling back to the application's translation.
    void retranslate(const QTranslator* translator);

    const ConfigRadioGroupBoxForm& form() const { return *ui; }

signals:
    void EnabledSet(QString, bool);
    void InLoFreqSet(QString, double);
    void InHiFreqSet(QString, double);
    void DestructionSet(QString, double);
    void RingModFrequencySet(QString, double);
    void RingModMixSet(QString, double);
    void OutLoFreqSet(QString, double);
    void OutHiFreqSet(QString, double);

public slots:
    void onInLoValueChanged(double val);
    void onInHiValueChanged(double val);
    void onDestrValueChanged(double val);
    void onRingModFrequencyValueChanged(double val);
    void onRingModMixValueChanged(double val);
    void onOutLoValueChanged(double val);
    void onOutHiValueChanged(double val);

private:
    void setupForm();
    ConfigRadioGroupBoxForm* ui;
};
