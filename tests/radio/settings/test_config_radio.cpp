// The Radio FX dialog on its own: the form, the layout of the boxes, and how each dial and its spin
// box follow each other and what they emit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDial>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "radio/settings/config_radio.h"
#include "radio/settings/config_radio_groupbox.h"

namespace {

// Every parameter signal an object emits, in order, as "Signal(name, value)".
class Emissions {
public:
    // Connects all eight parameter signals of the dialog or of one group box to handlers that
    // append text to the list, so a test can compare every emission and its order at once.
    template <class T>
    explicit Emissions(T* source) {
        // Builds one handler per signal name; the value goes through QString::number, so 2.0
        // prints as "2", 0.28 as "0.28" and 450.0 as "450".
        const auto number = [this](const char* signal) {
            return [this, signal](const QString& name, double value) {
                list.push_back(std::string(signal) + "(" + name.toStdString() + ", " +
                               QString::number(value).toStdString() + ")");
            };
        };
        QObject::connect(source, &T::EnabledSet, [this](const QString& name, bool on) {
            list.push_back("EnabledSet(" + name.toStdString() + ", " + (on ? "true" : "false") + ")");
        });
        QObject::connect(source, &T::InLoFreqSet, number("InLoFreqSet"));
        QObject::connect(source, &T::InHiFreqSet, number("InHiFreqSet"));
        QObject::connect(source, &T::DestructionSet, number("DestructionSet"));
        QObject::connect(source, &T::RingModFrequencySet, number("RingModFrequencySet"));
        QObject::connect(source, &T::RingModMixSet, number("RingModMixSet"));
        QObject::connect(source, &T::OutLoFreqSet, number("OutLoFreqSet"));
        QObject::connect(source, &T::OutHiFreqSet, number("OutHiFreqSet"));
    }
    std::vector<std::string> list;
};

// findChild searches the whole subtree by object name. A missing widget records a failure but
// still returns null, so every caller asserts before using the result.
template <class W>
W* widget(QObject* parent, const char* name) {
    W* found = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The dialog as the settings controller fills it, with the given values for every set.
void fill(ConfigRadio& dialog, const QStringList& names) {
    // Goes only through the Update methods, the path the settings controller uses, which the
    // layout test expects to emit nothing.
    for (const QString& name : names) {
        dialog.UpdateEnabled(name, true);
        dialog.UpdateInLoFreq(name, 420);
        dialog.UpdateInHiFreq(name, 2500);
        dialog.UpdateDestruction(name, 7.5);
        dialog.UpdateRingModFrequency(name, 1200);
        dialog.UpdateRingModMix(name, 0.4);
        dialog.UpdateOutLoFreq(name, 500);
        dialog.UpdateOutHiFreq(name, 2200);
    }
}

// Creation order, which the layout test expects to see again from left to right.
const QStringList kPresets = {"Home", "Whisper", "Other"};

}  // namespace

// The form alone: a fixed 146 by 475 box that is checkable but starts unticked, with every child
// at its form position.
TEST(ConfigRadioForm, WidgetsSitWhereTheFormPutsThem) {
    ConfigRadioGroupBox box;
    EXPECT_EQ(box.objectName(), "ConfigRadioGroupBox");
    EXPECT_EQ(box.size(), QSize(146, 475));
    EXPECT_EQ(box.minimumSize(), QSize(146, 475));
    EXPECT_EQ(box.maximumSize(), QSize(146, 475));
    EXPECT_EQ(box.baseSize(), QSize(146, 475));
    EXPECT_EQ(box.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(box.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(box.title(), "GroupBox");
    EXPECT_EQ(box.windowTitle(), "GroupBox");
    EXPECT_TRUE(box.isCheckable());
    EXPECT_FALSE(box.isChecked());

    // Listed in the order the form creates them; that order is compared as well as the geometry.
    const struct {
        const char* name;
        const char* type;
        QRect geometry;
    } widgets[] = {
        {"line", "QFrame", {7, 110, 131, 20}},
        {"dial_in_lo", "QDial", {10, 30, 50, 64}},
        {"dial_in_hi", "QDial", {80, 30, 50, 64}},
        {"label_bp", "QLabel", {10, 20, 121, 16}},
        {"doubleSpinBox_in_hi", "QDoubleSpinBox", {80, 90, 54, 22}},
        {"doubleSpinBox_in_lo", "QDoubleSpinBox", {10, 90, 54, 22}},
        {"label_dest", "QLabel", {10, 240, 71, 16}},
        {"dial_destr", "QDial", {35, 247, 71, 91}},
        {"doubleSpinBox_destr", "QDoubleSpinBox", {45, 332, 54, 20}},
        {"line_2", "QFrame", {7, 220, 131, 20}},
        {"label_rm", "QLabel", {10, 130, 101, 16}},
        {"dial_rm", "QDial", {10, 140, 50, 64}},
        {"doubleSpinBox_rm", "QDoubleSpinBox", {10, 200, 54, 20}},
        {"dial_rm_mix", "QDial", {80, 140, 50, 64}},
        {"doubleSpinBox_rm_mix", "QDoubleSpinBox", {80, 200, 54, 22}},
        {"line_3", "QFrame", {7, 350, 131, 20}},
        {"label_bp_out", "QLabel", {10, 370, 121, 16}},
        {"doubleSpinBox_out_lo", "QDoubleSpinBox", {10, 440, 54, 22}},
        {"dial_out_lo", "QDial", {10, 380, 50, 64}},
        {"dial_out_hi", "QDial", {80, 380, 50, 64}},
        {"doubleSpinBox_out_hi", "QDoubleSpinBox", {80, 440, 54, 22}},
    };
    // Created in this order, so later ones are drawn on top of earlier ones.
    QStringList order;
    // Qt's internal children have names starting with "qt_" and are skipped; children() returns
    // the rest in creation order.
    for (QObject* child : box.children())
        if (child->isWidgetType() && !child->objectName().startsWith("qt_")) order << child->objectName();
    QStringList expectedOrder;
    for (const auto& w : widgets) {
        SCOPED_TRACE(w.name);
        expectedOrder << w.name;
        QWidget* found = widget<QWidget>(&box, w.name);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->metaObject()->className(), w.type);
        // Spin boxes must match position and height but may be wider. A left-column field (x 10)
        // must end by 76, and a right-column one by 138, where the separator lines end (7 + 131).
        if (qobject_cast<QDoubleSpinBox*>(found)) {
            // A field may grow to the right to show its longest value whole.
            EXPECT_EQ(found->pos(), w.geometry.topLeft());
            EXPECT_EQ(found->height(), w.geometry.height());
            EXPECT_GE(found->width(), w.geometry.width());
            EXPECT_LE(found->x() + found->width(), found->x() == 10 ? 76 : 138) << "into the next column";
        } else {
            EXPECT_EQ(found->geometry(), w.geometry);
        }
    }
    EXPECT_EQ(order, expectedOrder);
    // Every field shows its longest value with its suffix whole, at the form's font.
    for (QDoubleSpinBox* spin : box.findChildren<QDoubleSpinBox*>())
        EXPECT_LE(spin->sizeHint().width(), spin->width()) << spin->objectName().toStdString();

    // Frequency dials count whole hertz and the mix dial counts hundredths (0 to 100) against a
    // spin box of 0 to 1; every dial starts at its minimum.
    const struct {
        const char* name;
        int minimum, maximum, singleStep, pageStep, value;
        const char* toolTip;
    } dials[] = {
        {"dial_in_lo", 60, 999, 10, 100, 60, ""},
        {"dial_in_hi", 1000, 6000, 10, 100, 1000, ""},
        {"dial_destr", 0, 20, 1, 10, 0, ""},
        {"dial_rm", 0, 10000, 10, 100, 0, "Modulator Frequency"},
        {"dial_rm_mix", 0, 100, 10, 100, 0, "Mix"},
        {"dial_out_lo", 60, 999, 10, 100, 60, ""},
        {"dial_out_hi", 1000, 6000, 10, 100, 1000, ""},
    };
    for (const auto& d : dials) {
        SCOPED_TRACE(d.name);
        QDial* dial = widget<QDial>(&box, d.name);
        ASSERT_NE(dial, nullptr);
        EXPECT_EQ(dial->minimum(), d.minimum);
        EXPECT_EQ(dial->maximum(), d.maximum);
        EXPECT_EQ(dial->singleStep(), d.singleStep);
        EXPECT_EQ(dial->pageStep(), d.pageStep);
        EXPECT_EQ(dial->value(), d.value);
        EXPECT_EQ(dial->toolTip(), d.toolTip);
        EXPECT_TRUE(dial->notchesVisible());
        // Same notch spacing for every dial.
        EXPECT_DOUBLE_EQ(dial->notchTarget(), 9.7);
    }

    // Only destruction and mix show two decimals; the ring modulator field is the only one with a
    // suffix.
    const struct {
        const char* name;
        int decimals;
        double minimum, maximum, step, value;
        const char* suffix;
    } spins[] = {
        {"doubleSpinBox_in_hi", 0, 1000, 6000, 10, 1000, ""},  {"doubleSpinBox_in_lo", 0, 60, 999, 10, 60, ""},
        {"doubleSpinBox_destr", 2, 0, 20, 1, 0, ""},           {"doubleSpinBox_rm", 0, 0, 10000, 100, 0, " Hz"},
        {"doubleSpinBox_rm_mix", 2, 0, 1, 0.1, 0, ""},         {"doubleSpinBox_out_lo", 0, 60, 999, 10, 60, ""},
        {"doubleSpinBox_out_hi", 0, 1000, 6000, 10, 1000, ""},
    };
    for (const auto& s : spins) {
        SCOPED_TRACE(s.name);
        QDoubleSpinBox* spin = widget<QDoubleSpinBox>(&box, s.name);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->decimals(), s.decimals);
        EXPECT_DOUBLE_EQ(spin->minimum(), s.minimum);
        EXPECT_DOUBLE_EQ(spin->maximum(), s.maximum);
        EXPECT_DOUBLE_EQ(spin->singleStep(), s.step);
        EXPECT_DOUBLE_EQ(spin->value(), s.value);
        EXPECT_EQ(spin->suffix(), s.suffix);
    }

    // Section captions: italic, normal weight, no tooltip.
    const struct {
        const char* name;
        const char* text;
    } labels[] = {{"label_bp", "Frequency Range In"},
                  {"label_dest", "Destruction"},
                  {"label_rm", "Ring Modulator"},
                  {"label_bp_out", "Frequency Range Out"}};
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        QLabel* label = widget<QLabel>(&box, l.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), l.text);
        EXPECT_TRUE(label->font().italic());
        EXPECT_EQ(label->font().weight(), QFont::Normal);
        EXPECT_TRUE(label->toolTip().isEmpty());
    }
    for (const char* name : {"line", "line_2", "line_3"}) {
        QFrame* line = widget<QFrame>(&box, name);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->frameShape(), QFrame::HLine) << name;
        EXPECT_EQ(line->frameShadow(), QFrame::Sunken) << name;
    }
}

// The dialog with its three preset boxes: a fixed-size, non-modal window that grows by one box for
// each new setting name.
TEST(ConfigRadioLayout, ThreePresetsSideBySideInAFixedWindow) {
    ConfigRadio dialog(nullptr, QString());
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_DeleteOnClose));
    // No layout exists until the first box is requested; later the same layout holds one entry per
    // box.
    EXPECT_EQ(dialog.layout(), nullptr);
    Emissions emitted(&dialog);

    fill(dialog, kPresets);
    dialog.show();

    // Filling through the Update methods must emit nothing, so values loaded from settings are not
    // sent back as changes.
    EXPECT_TRUE(emitted.list.empty()) << "filling emitted " << emitted.list.front();
    EXPECT_EQ(dialog.windowTitle(), "Radio FX");
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.size(), dialog.minimumSize());
    EXPECT_EQ(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);

    const QList<ConfigRadioGroupBox*> boxes = dialog.findChildren<ConfigRadioGroupBox*>();
    ASSERT_EQ(boxes.size(), 3);
    int previousRight = -1;
    for (int i = 0; i < 3; ++i) {
        ConfigRadioGroupBox* box = dialog.GetGroupBox(kPresets[i]);
        SCOPED_TRACE(kPresets[i].toStdString());
        EXPECT_EQ(box->parent(), &dialog);
        EXPECT_EQ(box->objectName(), kPresets[i]);
        EXPECT_EQ(box->title(), kPresets[i]);
        EXPECT_EQ(box->size(), QSize(146, 475));
        // Boxes run left to right without overlapping, on one row.
        EXPECT_GT(box->x(), previousRight);  // left to right in the order of creation
        EXPECT_EQ(box->y(), boxes[0]->y());
        previousRight = box->geometry().right();
        EXPECT_TRUE(box->isChecked());
        // fill gave 7.5; the destruction dial only holds whole steps, so it takes 7 and the spin
        // box follows it to 7.00.
        EXPECT_EQ(widget<QDoubleSpinBox>(box, "doubleSpinBox_destr")->value(), 7.0);
    }
    // Wider than three boxes, so margins and spacing take room too.
    EXPECT_GT(dialog.width(), 3 * 146);

    // Asking again for a name it has changes nothing.
    const QSize size = dialog.size();
    // A known name returns the existing box: the layout keeps three entries and the window keeps
    // its size.
    ConfigRadioGroupBox* home = dialog.GetGroupBox("Home");
    EXPECT_EQ(home, boxes[0]);
    EXPECT_EQ(dialog.layout()->count(), 3);
    EXPECT_EQ(dialog.size(), size);

    // A fourth set makes the window one box wider.
    dialog.GetGroupBox("Custom");
    EXPECT_GT(dialog.width(), size.width() + 146);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
}

// Escape rejects the dialog, so finished carries 0; delete-on-close posts a deferred delete, which
// sendPostedEvents runs, and the QPointer then reads null.
TEST(ConfigRadioLayout, ClosingFinishesAndDeletesTheDialog) {
    QPointer<ConfigRadio> dialog = new ConfigRadio(nullptr, QString());
    fill(*dialog, kPresets);
    dialog->show();
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

// The translator is loaded from a resource. Box titles are setting names and stay untranslated;
// the expectations also leave label_bp in English.
TEST(ConfigRadioLayout, TextsGoThroughTheGivenTranslator) {
    QTranslator german;
    ASSERT_TRUE(german.load(":/locales/plugin_de_DE"));
    ConfigRadio dialog(nullptr, QString());
    dialog.setTranslator(&german);
    ConfigRadioGroupBox* box = dialog.GetGroupBox("Home");
    EXPECT_EQ(box->title(), "Home");
    EXPECT_EQ(widget<QLabel>(box, "label_dest")->text(), QString::fromUtf8("Zerstörung"));
    EXPECT_EQ(widget<QLabel>(box, "label_rm")->text(), "Ringmodulator");
    EXPECT_EQ(widget<QDial>(box, "dial_rm")->toolTip(), "Modulatorfrequenz");
    EXPECT_EQ(widget<QDial>(box, "dial_rm_mix")->toolTip(), "Mischung");
    EXPECT_EQ(widget<QLabel>(box, "label_bp")->text(), "Frequency Range In");
}

// Whisper starts unticked; Space on the focused checkable box ticks it. The box emits EnabledSet
// once, the dialog passes it on once, and the box's dials become enabled.
TEST(ConfigRadioCheckBox, TickingEmitsEnabledOnceWithTheSettingName) {
    ConfigRadio dialog(nullptr, QString());
    fill(dialog, kPresets);
    dialog.UpdateEnabled("Whisper", false);
    dialog.show();
    ConfigRadioGroupBox* whisper = dialog.GetGroupBox("Whisper");
    Emissions fromBox(whisper);
    Emissions fromDialog(&dialog);

    whisper->setFocus();
    QTest::keyClick(whisper, Qt::Key_Space);

    const std::vector<std::string> expected = {"EnabledSet(Whisper, true)"};
    EXPECT_EQ(fromBox.list, expected);
    EXPECT_EQ(fromDialog.list, expected);
    EXPECT_TRUE(whisper->isChecked());
    EXPECT_TRUE(widget<QDial>(whisper, "dial_destr")->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// A dial and its spin box.

namespace {

// Object names of a dial and the spin box coupled to it in one group box.
struct Pair {
    const char* dial;
    const char* spin;
};
const Pair kInLo{"dial_in_lo", "doubleSpinBox_in_lo"};
const Pair kInHi{"dial_in_hi", "doubleSpinBox_in_hi"};
const Pair kDestr{"dial_destr", "doubleSpinBox_destr"};
const Pair kMix{"dial_rm_mix", "doubleSpinBox_rm_mix"};

struct Widgets {
    ConfigRadio& dialog;
    QDial* dial;
    QDoubleSpinBox* spin;
};

// Selecting everything first makes the pasted text replace the field in one edit; this writes to
// the application clipboard.
void paste(QDoubleSpinBox* spin, const QString& text) {
    spin->selectAll();
    QApplication::clipboard()->setText(text);
    QTest::keyClick(spin, Qt::Key_V, Qt::ControlModifier);
}

// Key by key, then Tab to the next control, which ends the editing.
void type(QDoubleSpinBox* spin, const QString& text) {
    spin->selectAll();
    QTest::keyClicks(spin, text);
    // Tab moves focus away, which ends the edit and commits the typed text.
    QTest::keyClick(spin, Qt::Key_Tab);
}

// The dial counts as held while its value changes, which the coupling treats differently from a
// value that arrives from the spin box.
void drag(QDial* dial, int position) {
    dial->setSliderDown(true);
    dial->setValue(position);
    dial->setSliderDown(false);
}

// One coupling scenario: the action on the widgets, what the dialog then emits in order, the
// dial's final position and the spin box's final text.
struct CouplingCase {
    const char* what;
    Pair pair;
    std::function<void(Widgets&)> act;
    std::vector<std::string> emitted;  // by the dialog, in order
    int dialShows;
    QString spinShows;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const CouplingCase& c, std::ostream* os) { *os << c.what; }

class Coupling : public ::testing::TestWithParam<CouplingCase> {};

}  // namespace

// The Home box is ticked so its widgets are enabled, and the window must be active so that keys
// reach the focused spin box. Emissions is attached last, so only signals caused by the action are
// recorded.
TEST_P(Coupling, DialAndSpinBoxSettle) {
    const CouplingCase& c = GetParam();
    ConfigRadio dialog(nullptr, QString());
    ConfigRadioGroupBox* box = dialog.GetGroupBox("Home");
    box->setChecked(true);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    Widgets w{dialog, widget<QDial>(box, c.pair.dial), widget<QDoubleSpinBox>(box, c.pair.spin)};
    ASSERT_TRUE(w.dial && w.spin);
    w.spin->setFocus();
    Emissions emitted(&dialog);

    c.act(w);

    EXPECT_EQ(emitted.list, c.emitted);
    EXPECT_EQ(w.dial->value(), c.dialShows);
    EXPECT_EQ(w.spin->text(), c.spinShows);
    // After the coupling, the box must not be left with its signals blocked, or later edits would
    // go unreported.
    EXPECT_FALSE(box->signalsBlocked());
    // The stored value must be the one the text shows, not a hidden value with more precision.
    EXPECT_DOUBLE_EQ(w.spin->value(), w.spin->valueFromText(c.spinShows));
}

INSTANTIATE_TEST_SUITE_P(
    ConfigRadio, Coupling,
    ::testing::Values(
        // Showing a value from outside emits nothing.
        CouplingCase{"UpdateShowsAValueInRange",
                     kInLo,
                     [](Widgets& w) { w.dialog.UpdateInLoFreq("Home", 300); },
                     {},
                     300,
                     "300"},
        CouplingCase{
            "UpdateClampsBelowTheRange", kInLo, [](Widgets& w) { w.dialog.UpdateInLoFreq("Home", 50); }, {}, 60, "60"},
        CouplingCase{"UpdateClampsAboveTheRange",
                     kInHi,
                     [](Widgets& w) { w.dialog.UpdateInHiFreq("Home", 7000); },
                     {},
                     6000,
                     "6000"},
        CouplingCase{"UpdateTruncatesAFraction",
                     kInLo,
                     [](Widgets& w) { w.dialog.UpdateInLoFreq("Home", 300.7); },
                     {},
                     300,
                     "300"},
        CouplingCase{"UpdateDestructionTruncatesToTheDial",
                     kDestr,
                     [](Widgets& w) { w.dialog.UpdateDestruction("Home", 2.5); },
                     {},
                     2,
                     "2.00"},
        CouplingCase{"UpdateMixTruncatesToTheDial",
                     kMix,
                     [](Widgets& w) { w.dialog.UpdateRingModMix("Home", 0.555); },
                     {},
                     55,
                     "0.55"},
        CouplingCase{"UpdateWithAHugeValueFromAFile",
                     kInHi,
                     [](Widgets& w) { w.dialog.UpdateInHiFreq("Home", 1e300); },
                     {},
                     6000,
                     "6000"},
        // The mix spin box set to 0.29: 0.29 * 100 truncates to 28, the dial pulls the spin box to 0.28.
        CouplingCase{"MixSpinTo029SettlesAt028",
                     kMix,
                     [](Widgets& w) { w.spin->setValue(0.29); },
                     {"RingModMixSet(Home, 0.28)", "RingModMixSet(Home, 0.29)"},
                     28,
                     "0.28"},
        CouplingCase{"DestructionPasted",
                     kDestr,
                     [](Widgets& w) { paste(w.spin, "2.5"); },
                     {"DestructionSet(Home, 2)", "DestructionSet(Home, 2.5)"},
                     2,
                     "2.00"},
        CouplingCase{"DestructionTypedKeyByKey",
                     kDestr,
                     [](Widgets& w) { type(w.spin, "2.5"); },
                     {"DestructionSet(Home, 2)", "DestructionSet(Home, 2.5)"},
                     2,
                     "2.50"},
        CouplingCase{"InLoTypedOnlyEmitsOnceInRange",
                     kInLo,
                     [](Widgets& w) { type(w.spin, "450"); },
                     {"InLoFreqSet(Home, 450)"},
                     450,
                     "450"},
        CouplingCase{"DestructionArrowUp",
                     kDestr,
                     [](Widgets& w) { QTest::keyClick(w.spin, Qt::Key_Up); },
                     {"DestructionSet(Home, 1)"},
                     1,
                     "1.00"},
        CouplingCase{"MixArrowUpStepsByATenth",
                     kMix,
                     [](Widgets& w) { QTest::keyClick(w.spin, Qt::Key_Up); },
                     {"RingModMixSet(Home, 0.1)"},
                     10,
                     "0.10"},
        // A held dial is the source of the value and is left alone.
        CouplingCase{"MixDialDraggedTo37",
                     kMix,
                     [](Widgets& w) { drag(w.dial, 37); },
                     {"RingModMixSet(Home, 0.37)"},
                     37,
                     "0.37"},
        CouplingCase{"MixDialDraggedTo29StaysAt29",
                     kMix,
                     [](Widgets& w) { drag(w.dial, 29); },
                     {"RingModMixSet(Home, 0.29)"},
                     29,
                     "0.29"},
        CouplingCase{
            "InLoDialDragged", kInLo, [](Widgets& w) { drag(w.dial, 420); }, {"InLoFreqSet(Home, 420)"}, 420, "420"}),
    [](const ::testing::TestParamInfo<CouplingCase>& info) { return std::string(info.param.what); });

// A real mouse press on the mix dial jumps it to the pressed point; whatever position results, the
// last emission and the spin box must both equal that position divided by 100.
TEST(ConfigRadioCoupling, MousePressOnADialEmitsWhatTheDialShows) {
    ConfigRadio dialog(nullptr, QString());
    ConfigRadioGroupBox* box = dialog.GetGroupBox("Home");
    box->setChecked(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QDial* dial = widget<QDial>(box, "dial_rm_mix");
    QDoubleSpinBox* spin = widget<QDoubleSpinBox>(box, "doubleSpinBox_rm_mix");
    QSignalSpy mix(&dialog, &ConfigRadio::RingModMixSet);

    // Points near the right edge, the top and the left edge below centre, so the dial lands on
    // several different positions.
    const QPoint centre = dial->rect().center();
    for (const QPoint& at :
         {QPoint(dial->width() - 2, centre.y()), QPoint(centre.x(), 2), QPoint(2, centre.y() + 10)}) {
        mix.clear();
        QTest::mousePress(dial, Qt::LeftButton, Qt::NoModifier, at);
        // Read between press and release, because the press is what moves the dial.
        const int position = dial->value();
        QTest::mouseRelease(dial, Qt::LeftButton, Qt::NoModifier, at);
        SCOPED_TRACE(position);
        // The press may emit more than once; only the last emission has to match the final
        // position.
        ASSERT_GE(mix.count(), 1);
        EXPECT_EQ(mix.last()[0].toString(), "Home");
        EXPECT_DOUBLE_EQ(mix.last()[1].toDouble(), position / 100.0);
        EXPECT_EQ(dial->value(), position);
        EXPECT_DOUBLE_EQ(spin->value(), position / 100.0);
    }
}
