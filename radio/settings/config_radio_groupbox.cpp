#include "radio/settings/config_radio_groupbox.h"

#include <QDial>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QTranslator>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kWidth = 146;
constexpr int kHeight = 475;
constexpr double kNotchTarget = 9.7;
constexpr int kFontPixels = 11;
constexpr double kMixScale = 100.0;  // the mix dial runs 0..100 for a mix of 0..1
constexpr int kSecondColumn = 80;    // x of the right-hand dials and fields
constexpr int kColumnGap = 4;
constexpr int kMargin = 8;

struct DialSpec {
    const char* name;
    QRect geometry;
    int minimum, maximum;
    int singleStep, pageStep;  // 0: the dial's own default
    const char* toolTip;       // translatable; nullptr for none
};

struct SpinSpec {
    const char* name;
    QRect geometry;
    int decimals;
    double minimum, maximum;
    double singleStep;  // 0: the spin box's own default
    const char* suffix;
};

QDial* makeDial(QWidget* parent, const DialSpec& s) {
    auto* dial = new QDial(parent);
    dial->setObjectName(QString::fromLatin1(s.name));
    dial->setGeometry(s.geometry);
    dial->setRange(s.minimum, s.maximum);
    if (s.singleStep) dial->setSingleStep(s.singleStep);
    if (s.pageStep) dial->setPageStep(s.pageStep);
    dial->setNotchesVisible(true);
    dial->setNotchTarget(kNotchTarget);
    return dial;
}

QDoubleSpinBox* makeSpin(QWidget* parent, const SpinSpec& s) {
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(s.name));
    spin->setGeometry(s.geometry);
    // Decimals first: range and value are rounded to them.
    spin->setDecimals(s.decimals);
    spin->setRange(s.minimum, s.maximum);
    if (s.singleStep > 0) spin->setSingleStep(s.singleStep);
    spin->setSuffix(QString::fromLatin1(s.suffix));
    spin->setValue(s.minimum);
    return spin;
}

// With arrow buttons, the fixed fields are too narrow for their longest values with the suffix
// ("10000 Hz" showed as "900 H"). Every field has its dial beside it to step the value, so the
// fields give the buttons up for the room, all alike; typing, the keys and the wheel still work. A
// field still too narrow grows to the right, as far as the next column (or the box's edge) allows.
void fitSpin(QDoubleSpinBox* spin) {
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    const int room = (spin->x() < kSecondColumn ? kSecondColumn - kColumnGap : kWidth - kMargin) - spin->x();
    const int wanted = std::min(spin->sizeHint().width(), room);
    if (wanted > spin->width()) spin->resize(wanted, spin->height());
}

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& text, bool normalWeight) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    QFont font = label->font();
    font.setItalic(true);
    if (normalWeight) font.setWeight(QFont::Normal);
    label->setFont(font);
    label->setText(text);
    return label;
}

QFrame* makeLine(QWidget* parent, const char* name, const QRect& geometry) {
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setGeometry(geometry);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The dial position for a value: truncated toward zero. Clamping to the dial's range first gives the
// same position the dial would clamp to, and keeps a huge value read from a file from overflowing
// the conversion; a NaN leaves the dial where it is.
int dialPosition(const QDial* dial, double position) {
    if (std::isnan(position)) return dial->value();
    if (position <= dial->minimum()) return dial->minimum();
    if (position >= dial->maximum()) return dial->maximum();
    return static_cast<int>(position);
}

// The first half of a pair's slot: a dial the user holds is left alone (it is the source of the value).
void follow(QDial* dial, double value, double scale = 1.0) {
    if (!dial->isSliderDown()) dial->setValue(dialPosition(dial, value * scale));
}

// Dial to spin box, delivered at once inside the dial's change. A spin box that already holds the
// value is left alone: setting it again would reformat the text the user is typing ("2" -> "2.00"
// before the ".5" arrives).
void couple(QDial* dial, QDoubleSpinBox* spin, double scale = 1.0) {
    QObject::connect(
        dial, &QDial::valueChanged, spin,
        [spin, scale](int position) {
            const double value = position / scale;
            if (spin->value() != value) spin->setValue(value);
        },
        Qt::DirectConnection);
}

}  // namespace

ConfigRadioGroupBox::ConfigRadioGroupBox(QWidget* parent) : QGroupBox(parent), ui(new ConfigRadioGroupBoxForm) {
    setupForm();

    couple(ui->dial_in_lo, ui->doubleSpinBox_in_lo);
    couple(ui->dial_in_hi, ui->doubleSpinBox_in_hi);
    couple(ui->dial_destr, ui->doubleSpinBox_destr);
    couple(ui->dial_rm, ui->doubleSpinBox_rm);
    couple(ui->dial_rm_mix, ui->doubleSpinBox_rm_mix, kMixScale);
    couple(ui->dial_out_lo, ui->doubleSpinBox_out_lo);
    couple(ui->dial_out_hi, ui->doubleSpinBox_out_hi);

    const auto changed = qOverload<double>(&QDoubleSpinBox::valueChanged);
    connect(ui->doubleSpinBox_in_lo, changed, this, &ConfigRadioGroupBox::onInLoValueChanged);
    connect(ui->doubleSpinBox_in_hi, changed, this, &ConfigRadioGroupBox::onInHiValueChanged);
    connect(ui->doubleSpinBox_destr, changed, this, &ConfigRadioGroupBox::onDestrValueChanged);
    connect(ui->doubleSpinBox_rm, changed, this, &ConfigRadioGroupBox::onRingModFrequencyValueChanged);
    connect(ui->doubleSpinBox_rm_mix, changed, this, &ConfigRadioGroupBox::onRingModMixValueChanged);
    connect(ui->doubleSpinBox_out_lo, changed, this, &ConfigRadioGroupBox::onOutLoValueChanged);
    connect(ui->doubleSpinBox_out_hi, changed, this, &ConfigRadioGroupBox::onOutHiValueChanged);

    connect(this, &QGroupBox::toggled, this, [this](bool checked) { emit EnabledSet(objectName(), checked); });
}

ConfigRadioGroupBox::~ConfigRadioGroupBox() { delete ui; }

void ConfigRadioGroupBox::setupForm() {
    setObjectName(QStringLiteral("ConfigRadioGroupBox"));
    resize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(kWidth, kHeight);
    setMaximumSize(kWidth, kHeight);
    setBaseSize(kWidth, kHeight);
    setCheckable(true);
    setChecked(false);
    // The form is laid out in pixels for a small dialog font; a font sized in pixels keeps its texts
    // inside their fixed boxes whatever font size the desktop or the client uses.
    QFont small = font();
    small.setPixelSize(kFontPixels);
    setFont(small);

    ui->line = makeLine(this, "line", QRect(7, 110, 131, 20));
    ui->dial_in_lo = makeDial(this, {"dial_in_lo", QRect(10, 30, 50, 64), 60, 999, 10, 100, nullptr});
    ui->dial_in_hi = makeDial(this, {"dial_in_hi", QRect(80, 30, 50, 64), 1000, 6000, 10, 100, nullptr});
    ui->label_bp = makeLabel(this, "label_bp", QRect(10, 20, 121, 16), QStringLiteral("Frequency Range In"), true);
    ui->doubleSpinBox_in_hi = makeSpin(this, {"doubleSpinBox_in_hi", QRect(80, 90, 54, 22), 0, 1000, 6000, 10, ""});
    ui->doubleSpinBox_in_lo = makeSpin(this, {"doubleSpinBox_in_lo", QRect(10, 90, 54, 22), 0, 60, 999, 10, ""});
    ui->label_dest = makeLabel(this, "label_dest", QRect(10, 240, 71, 16), QString(), false);
    ui->dial_destr = makeDial(this, {"dial_destr", QRect(35, 247, 71, 91), 0, 20, 0, 0, nullptr});
    ui->doubleSpinBox_destr = makeSpin(this, {"doubleSpinBox_destr", QRect(45, 332, 54, 20), 2, 0, 20, 0, ""});
    ui->line_2 = makeLine(this, "line_2", QRect(7, 220, 131, 20));
    ui->label_rm = makeLabel(this, "label_rm", QRect(10, 130, 101, 16), QString(), false);
    ui->dial_rm = makeDial(this, {"dial_rm", QRect(10, 140, 50, 64), 0, 10000, 10, 100, nullptr});
    ui->doubleSpinBox_rm = makeSpin(this, {"doubleSpinBox_rm", QRect(10, 200, 54, 20), 0, 0, 10000, 100, " Hz"});
    ui->dial_rm_mix = makeDial(this, {"dial_rm_mix", QRect(80, 140, 50, 64), 0, 100, 10, 100, nullptr});
    ui->doubleSpinBox_rm_mix = makeSpin(this, {"doubleSpinBox_rm_mix", QRect(80, 200, 54, 22), 2, 0, 1, 0.1, ""});
    ui->line_3 = makeLine(this, "line_3", QRect(7, 350, 131, 20));
    ui->label_bp_out =
        makeLabel(this, "label_bp_out", QRect(10, 370, 121, 16), QStringLiteral("Frequency Range Out"), true);
    ui->doubleSpinBox_out_lo = makeSpin(this, {"doubleSpinBox_out_lo", QRect(10, 440, 54, 22), 0, 60, 999, 10, ""});
    ui->dial_out_lo = makeDial(this, {"dial_out_lo", QRect(10, 380, 50, 64), 60, 999, 10, 100, nullptr});
    ui->dial_out_hi = makeDial(this, {"dial_out_hi", QRect(80, 380, 50, 64), 1000, 6000, 10, 100, nullptr});
    ui->doubleSpinBox_out_hi = makeSpin(this, {"doubleSpinBox_out_hi", QRect(80, 440, 54, 22), 0, 1000, 6000, 10, ""});
    for (QDoubleSpinBox* spin : findChildren<QDoubleSpinBox*>()) fitSpin(spin);

    retranslate(nullptr);
}

void ConfigRadioGroupBox::retranslate(const QTranslator* translator) {
    const auto text = [translator](const char* source) {
        if (translator) {
            const QString translated = translator->translate("ConfigRadioGroupBox", source);
            if (!translated.isEmpty()) return translated;
        }
        return tr(source);
    };
    setWindowTitle(text(QT_TR_NOOP("GroupBox")));
    setTitle(text(QT_TR_NOOP("GroupBox")));
    ui->label_dest->setText(text(QT_TR_NOOP("Destruction")));
    ui->label_rm->setText(text(QT_TR_NOOP("Ring Modulator")));
    ui->dial_rm->setToolTip(text(QT_TR_NOOP("Modulator Frequency")));
    ui->dial_rm_mix->setToolTip(text(QT_TR_NOOP("Mix")));
}

void ConfigRadioGroupBox::onInLoValueChanged(double val) {
    follow(ui->dial_in_lo, val);
    emit InLoFreqSet(objectName(), val);
}

void ConfigRadioGroupBox::onInHiValueChanged(double val) {
    follow(ui->dial_in_hi, val);
    emit InHiFreqSet(objectName(), val);
}

void ConfigRadioGroupBox::onDestrValueChanged(double val) {
    follow(ui->dial_destr, val);
    emit DestructionSet(objectName(), val);
}

void ConfigRadioGroupBox::onRingModFrequencyValueChanged(double val) {
    follow(ui->dial_rm, val);
    emit RingModFrequencySet(objectName(), val);
}

void ConfigRadioGroupBox::onRingModMixValueChanged(double val) {
    follow(ui->dial_rm_mix, val, kMixScale);
    emit RingModMixSet(objectName(), val);
}

void ConfigRadioGroupBox::onOutLoValueChanged(double val) {
    follow(ui->dial_out_lo, val);
    emit OutLoFreqSet(objectName(), val);
}

void ConfigRadioGroupBox::onOutHiValueChanged(double val) {
    follow(ui->dial_out_hi, val);
    emit OutHiFreqSet(objectName(), val);
}
