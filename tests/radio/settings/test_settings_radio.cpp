// The settings controller inside the plugin, driven by the simulated client: the menu items, the
// ini file at start and on every way of closing the dialog, the single dialog, the blacklist toggle
// and its info-frame line.
#include <gtest/gtest.h>

#include <QDial>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "host/linked_plugin.h"
#include "plugin/plugin_base.h"
#include "radio/settings/settings_radio.h"
#include "ts/ts_context_menu.h"
#include "radio/settings/config_radio.h"
#include "radio/settings/config_radio_groupbox.h"
#include "tests/radio/settings/settings_fixture.h"
#include "tests/plugin/settings_db_fixture.h"

using Ini = std::map<std::string, std::string>;

namespace {

// Gives the keys one untouched preset leaves in the ini, each under the group name given, e.g.
// defaultsOf("Other") yields "Other/low_freq" = "300". The Home box is saved under the group
// "HomeTab", so callers pass that name for it.
Ini defaultsOf(const std::string& group) {
    return {{group + "/enabled", "false"}, {group + "/low_freq", "300"},          {group + "/high_freq", "3000"},
            {group + "/fudge", "2"},       {group + "/RingMod/rm_mod_freq", "0"}, {group + "/RingMod/rm_mix", "0"},
            {group + "/o_freq_lo", "300"}, {group + "/o_freq_hi", "3000"}};
}

// std::map::insert never overwrites, so on a duplicate key the earlier part wins, e.g.
// merged({{"a","1"}}, {{"a","2"}}) holds a = 1; tests that change a default assign it afterwards
// instead.
Ini merged(std::initializer_list<Ini> parts) {
    Ini all;
    for (const Ini& part : parts) all.insert(part.begin(), part.end());
    return all;
}

// What one group box shows, as text.
struct Shown {
    // Whether the group box is ticked; the other fields hold spin box text with its suffix and
    // decimals, such as "0 Hz" or "2.00".
    bool enabled;
    QString inLo, inHi, destr, rm, mix, outLo, outHi;
    bool operator==(const Shown& o) const {
        return enabled == o.enabled && inLo == o.inLo && inHi == o.inHi && destr == o.destr && rm == o.rm &&
               mix == o.mix && outLo == o.outLo && outHi == o.outHi;
    }
};
// Lets googletest print a mismatching Shown as one line of the ticked state and the seven texts.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << (s.enabled ? "on " : "off ") << s.inLo.toStdString() << ' ' << s.inHi.toStdString() << ' '
        << s.destr.toStdString() << ' ' << s.rm.toStdString() << ' ' << s.mix.toStdString() << ' '
        << s.outLo.toStdString() << ' ' << s.outHi.toStdString();
}

// A spin box missing under the expected object name reads as "?", so a renamed widget fails the
// comparison instead of dereferencing null.
Shown shown(ConfigRadioGroupBox* box) {
    const auto text = [box](const char* name) {
        auto* spin = box->findChild<QDoubleSpinBox*>(name);
        return spin ? spin->text() : QString("?");
    };
    return {box->isChecked(),
            text("doubleSpinBox_in_lo"),
            text("doubleSpinBox_in_hi"),
            text("doubleSpinBox_destr"),
            text("doubleSpinBox_rm"),
            text("doubleSpinBox_rm_mix"),
            text("doubleSpinBox_out_lo"),
            text("doubleSpinBox_out_hi")};
}

// The defaults as displayed: frequencies without decimals, destruction and mix with two, ring
// modulation with " Hz". The decimal point relies on the C locale set in main.
const Shown kDefaultsShown{false, "300", "3000", "2.00", "0 Hz", "0.00", "300", "3000"};

}  // namespace

class SettingsRadioTest : public SettingsHostTest {
protected:
    // Attaches the entry points linked into the test binary rather than loading the library file,
    // then runs the host's startup sequence.
    void start() {
        std::string error;
        ASSERT_TRUE(host->attachPlugin(tandrel::host::linkedPluginEntryPoints(), &error)) << error;
        ASSERT_TRUE(host->startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;
    }

    // The QSettings object writes its changes to disk when it is destroyed at the end of this
    // helper, so the file is complete before start() reads it.
    void writeIni(const Ini& values) {
        QSettings ini(iniPath(), QSettings::IniFormat);
        for (const auto& [key, value] : values)
            ini.setValue(QString::fromStdString(key), QString::fromStdString(value));
    }

    static ConfigRadioGroupBox* box(ConfigRadio* dialog, const char* name) {
        return dialog->findChild<ConfigRadioGroupBox*>(name);
    }
};

// The global settings item comes first and the client item second; both carry the walkie-talkie
// icon, while the plugin itself shows a different one.
TEST_F(SettingsRadioTest, MenuItemsAndIconReachTheClient) {
    start();
    const auto items = host->menuItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].type, PLUGIN_MENU_TYPE_GLOBAL);
    EXPECT_EQ(items[0].text, "Radio FX");
    EXPECT_EQ(items[0].icon, "walkie_talkie_16.png");
    EXPECT_EQ(items[1].type, PLUGIN_MENU_TYPE_CLIENT);
    EXPECT_EQ(items[1].text, "Radio FX: Toggle Client Blacklisted [temp]");
    EXPECT_EQ(items[1].icon, "walkie_talkie_16.png");
    EXPECT_NE(items[0].id, items[1].id);
    EXPECT_EQ(host->pluginIcon(), "vel_16x16.png");

    EXPECT_FALSE(host->hasLogLine("wasn't registered"));
    EXPECT_TRUE(host->hasLogLine("Radio: enabled: true"));  // Init switched the radio module on
}

// Runs the startup steps one by one with menus collected before init. The items init then
// registers are refused, and the refusal is only logged when menus are collected a second time.
TEST_F(SettingsRadioTest, MenusCollectedBeforeInitAreReported) {
    std::string error;
    ASSERT_TRUE(host->attachPlugin(tandrel::host::linkedPluginEntryPoints(), &error)) << error;
    host->readPluginInfo();
    host->setFunctionPointers();
    host->registerPluginId(tandrel::host::kDefaultPluginId);
    host->initMenus();  // too early: the registrations of init are refused
    ASSERT_EQ(host->initPlugin(), 0);
    EXPECT_FALSE(host->hasLogLine("wasn't registered"));
    host->initMenus();
    EXPECT_TRUE(host->hasLogLine("SettingsRadio: Menu wasn't registered."));
    EXPECT_TRUE(host->hasLogLine("SettingsRadio: Toggle Client Blacklisted menu item wasn't registered."));
}

// A client language code, the two menu texts expected for it and the expected text of the
// destruction label in UTF-8.
struct LanguageCase {
    const char* language;
    const char* settingsMenu;
    const char* toggleMenu;
    const char* destruction;
};

class SettingsRadioLanguage : public SettingsRadioTest, public ::testing::WithParamInterface<LanguageCase> {};

// The language goes into the settings database before start, so the plugin sees it during init;
// box titles and the window title stay English in both cases.
TEST_P(SettingsRadioLanguage, MenuAndDialogTextsFollowTheClientLanguage) {
    const LanguageCase& c = GetParam();
    writeClientSettingsDb(QString::fromStdString(host->configPath()), {{"Language", c.language}}, {});
    start();
    const auto items = host->menuItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, c.settingsMenu);
    EXPECT_EQ(items[1].text, c.toggleMenu);

    ConfigRadio* dialog = clickRadioFx();
    ASSERT_NE(dialog, nullptr);
    ConfigRadioGroupBox* home = box(dialog, "Home");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->findChild<QLabel*>("label_dest")->text(), QString::fromUtf8(c.destruction));
    EXPECT_EQ(home->title(), "Home");
    EXPECT_EQ(dialog->windowTitle(), "Radio FX");
}

// Names each instance after its language code, so a failure reads ending in /de_DE or /en_US.
INSTANTIATE_TEST_SUITE_P(
    Languages, SettingsRadioLanguage,
    ::testing::Values(LanguageCase{"en_US", "Radio FX", "Radio FX: Toggle Client Blacklisted [temp]", "Destruction"},
                      LanguageCase{"de_DE", "Funk-FX", "Funk-FX: Client sperren/freigeben [vorübergehend]",
                                   "Zerstörung"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.language); });

// Without a settings file the dialog, parented to the main window, shows the defaults in all three
// boxes. Only closing it, here by Escape, writes the file, with Home stored as HomeTab.
TEST_F(SettingsRadioTest, FirstStartWithoutAFileShowsAndSavesTheDefaults) {
    start();
    EXPECT_FALSE(QFile::exists(iniPath()));

    ConfigRadio* dialog = clickRadioFx();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parent(), mainWindow.get());
    EXPECT_EQ(dialog->findChildren<ConfigRadioGroupBox*>().size(), 3);
    for (const char* name : {"Home", "Whisper", "Other"}) {
        ASSERT_NE(box(dialog, name), nullptr) << name;
        EXPECT_EQ(shown(box(dialog, name)), kDefaultsShown) << name;
    }
    EXPECT_FALSE(QFile::exists(iniPath())) << "nothing is written before the dialog closes";

    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(iniContent(), merged({defaultsOf("HomeTab"), defaultsOf("Whisper"), defaultsOf("Other")}));
}

TEST_F(SettingsRadioTest, HomeTabAndUnknownGroupsSurviveLoadAndSave) {
    // The extra key HomeTab/note is not shown anywhere yet must come back unchanged after saving.
    const Ini home = {{"HomeTab/enabled", "true"},
                      {"HomeTab/low_freq", "400"},
                      {"HomeTab/high_freq", "2500"},
                      {"HomeTab/fudge", "5"},
                      {"HomeTab/RingMod/rm_mod_freq", "1200"},
                      {"HomeTab/RingMod/rm_mix", "0.3"},
                      {"HomeTab/o_freq_lo", "500"},
                      {"HomeTab/o_freq_hi", "2000"},
                      {"HomeTab/note", "kept as it is"}};
    const Ini custom = {{"Custom/enabled", "true"},           {"Custom/low_freq", "100"},
                        {"Custom/high_freq", "4000"},         {"Custom/fudge", "12"},
                        {"Custom/RingMod/rm_mod_freq", "50"}, {"Custom/RingMod/rm_mix", "1"},
                        {"Custom/o_freq_lo", "200"},          {"Custom/o_freq_hi", "5000"}};
    // The keys go under the Radio group; the comparisons below show iniContent reports the keys of
    // that group without the prefix, while Elsewhere/key lies outside it.
    Ini file;
    for (const Ini* part : {&home, &custom})
        for (const auto& [key, value] : *part) file["Radio/" + key] = value;
    file["Elsewhere/key"] = "untouched";
    writeIni(file);
    start();

    // The dialog offers the three presets, "Home" from "HomeTab"; the unknown group is not shown.
    ConfigRadio* dialog = clickRadioFx();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChildren<ConfigRadioGroupBox*>().size(), 3);
    EXPECT_EQ(box(dialog, "Custom"), nullptr);
    // Loaded values appear formatted: fudge 5 as "5.00", ring modulation 1200 as "1200 Hz", mix
    // 0.3 as "0.30".
    EXPECT_EQ(shown(box(dialog, "Home")), (Shown{true, "400", "2500", "5.00", "1200 Hz", "0.30", "500", "2000"}));
    EXPECT_EQ(shown(box(dialog, "Whisper")), kDefaultsShown);

    // Only the sets the radio module holds are written: "Home" back as "HomeTab", "Custom" as it
    // was; "Whisper" and "Other" were never loaded, and nothing is removed.
    dialog->close();
    EXPECT_EQ(iniContent(), merged({home, custom}));
    EXPECT_EQ(QSettings(iniPath(), QSettings::IniFormat).value("Elsewhere/key").toString(), "untouched");

    // The first edit of a preset the module does not hold yet (ticking it; its controls are disabled
    // until then) creates it with only that value set; the next edit sets one more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog = clickRadioFx();
    ASSERT_NE(dialog, nullptr);
    ConfigRadioGroupBox* whisperBox = box(dialog, "Whisper");
    // Space ticks the checkable group box, which enables its controls.
    QTest::keyClick(whisperBox, Qt::Key_Space);
    ASSERT_TRUE(whisperBox->isChecked());
    auto* destruction = whisperBox->findChild<QDoubleSpinBox*>("doubleSpinBox_destr");
    // Selecting all first makes the typed "4" replace the shown "2.00" rather than add to it.
    destruction->selectAll();
    QTest::keyClicks(destruction, "4");
    dialog->close();
    // The new preset holds zero wherever no edit reached it, even though the box had shown 300 and
    // 3000; only enabled and fudge 4 came from the edits.
    const Ini whisper = {{"Whisper/enabled", "true"},          {"Whisper/low_freq", "0"},
                         {"Whisper/high_freq", "0"},           {"Whisper/fudge", "4"},
                         {"Whisper/RingMod/rm_mod_freq", "0"}, {"Whisper/RingMod/rm_mix", "0"},
                         {"Whisper/o_freq_lo", "0"},           {"Whisper/o_freq_hi", "0"}};
    EXPECT_EQ(iniContent(), merged({home, custom, whisper}));
}

// Edits made through the widgets are saved on close and shown again when the dialog is next
// opened.
TEST_F(SettingsRadioTest, EditsAreSavedAndShownNextTime) {
    start();
    ConfigRadio* dialog = clickRadioFx();
    ASSERT_NE(dialog, nullptr);
    ConfigRadioGroupBox* other = box(dialog, "Other");
    other->setChecked(true);
    // setValue emits the change signals just as typing would, so the radio module receives 2500.
    other->findChild<QDoubleSpinBox*>("doubleSpinBox_rm")->setValue(2500);
    other->findChild<QDoubleSpinBox*>("doubleSpinBox_rm_mix")->setValue(0.29);
    dialog->close();

    Ini expected = merged({defaultsOf("HomeTab"), defaultsOf("Whisper"), defaultsOf("Other")});
    expected["Other/enabled"] = "true";
    expected["Other/RingMod/rm_mod_freq"] = "2500";
    expected["Other/RingMod/rm_mix"] = "0.29";  // the last value emitted, though the box settled at 0.28
    EXPECT_EQ(iniContent(), expected);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog = clickRadioFx();
    ASSERT_NE(dialog, nullptr);
    // Reopening reads 0.29 from the file, yet the box again shows 0.28.
    EXPECT_EQ(shown(box(dialog, "Other")), (Shown{true, "300", "3000", "2.00", "2500 Hz", "0.28", "300", "3000"}));
}

// A second click returns the dialog that is already open, so the main window holds only one
// ConfigRadio.
TEST_F(SettingsRadioTest, ASecondClickActivatesTheOpenDialog) {
    start();
    QPointer<ConfigRadio> first = clickRadioFx();
    ASSERT_FALSE(first.isNull());
    ConfigRadio* second = clickRadioFx();
    EXPECT_EQ(second, first.data());
    EXPECT_EQ(mainWindow->findChildren<ConfigRadio*>().size(), 1);

    // Once closed and gone, the next click opens a new one.
    QTest::keyClick(first.data(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(clickRadioFx(), nullptr);
    EXPECT_EQ(mainWindow->findChildren<ConfigRadio*>().size(), 1);
}

// A name used as the test suffix, and the action that closes the dialog given the host and the
// dialog.
struct CloseCase {
    const char* how;
    std::function<void(tandrel::host::Host&, ConfigRadio*)> close;
};

class SettingsRadioClosing : public SettingsRadioTest, public ::testing::WithParamInterface<CloseCase> {};

// Whichever way the dialog closes, the file holds the defaults with HomeTab ticked, and the dialog
// is gone once deferred deletions have run.
TEST_P(SettingsRadioClosing, EveryWayOfClosingSaves) {
    start();
    QPointer<ConfigRadio> dialog = clickRadioFx();
    ASSERT_FALSE(dialog.isNull());
    box(dialog, "Home")->setChecked(true);

    GetParam().close(*host, dialog.data());

    Ini expected = merged({defaultsOf("HomeTab"), defaultsOf("Whisper"), defaultsOf("Other")});
    expected["HomeTab/enabled"] = "true";
    EXPECT_EQ(iniContent(), expected);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

// Closing by close(), by the Escape key and by shutting the plugin down.
INSTANTIATE_TEST_SUITE_P(
    Closing, SettingsRadioClosing,
    ::testing::Values(CloseCase{"CloseButton", [](tandrel::host::Host&, ConfigRadio* d) { d->close(); }},
                      CloseCase{"Escape",
                                [](tandrel::host::Host&, ConfigRadio* d) { QTest::keyClick(d, Qt::Key_Escape); }},
                      CloseCase{"PluginShutdown", [](tandrel::host::Host& h, ConfigRadio*) { h.shutdownPlugin(); }}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.how); });

// The QPointer is checked straight after shutdown with no event processing, so the dialog must be
// deleted synchronously.
TEST_F(SettingsRadioTest, ShutdownDestroysTheDialogAtOnce) {
    start();
    QPointer<ConfigRadio> dialog = clickRadioFx();
    ASSERT_FALSE(dialog.isNull());
    host->shutdownPlugin();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(SettingsRadioTest, BlacklistToggleShowsInTheInfoFrameUntilReload) {
    start();
    const int toggle = menuId(PLUGIN_MENU_TYPE_CLIENT);
    // Returns the host's latest menu-enable call, or a record of -1 values when there was none, so
    // the checks fail instead of reading back() of an empty list.
    const auto lastMenuEnable = [this] {
        const auto calls = host->menuEnableCalls();
        return calls.empty() ? tandrel::host::MenuEnableCall{"none", -1, -1} : calls.back();
    };
    const std::string line = "Radio:blacklisted [temp].\n";

    // Not blacklisted: no line; the toggle is offered.
    EXPECT_EQ(infoFrame(scene.alice, PLUGIN_CLIENT), std::nullopt);
    EXPECT_EQ(lastMenuEnable().pluginId, tandrel::host::kDefaultPluginId);
    EXPECT_EQ(lastMenuEnable().menuId, toggle);
    EXPECT_EQ(lastMenuEnable().enabled, 1);

    host->clickMenuItem(scene.connection, PLUGIN_MENU_TYPE_CLIENT, toggle, scene.alice);
    EXPECT_EQ(infoFrame(scene.alice, PLUGIN_CLIENT), line);
    EXPECT_EQ(infoFrame(scene.bob, PLUGIN_CLIENT), std::nullopt);

    // The own client never gets the line, and the toggle is greyed out while it is shown.
    EXPECT_EQ(infoFrame(scene.me, PLUGIN_CLIENT), std::nullopt);
    EXPECT_EQ(lastMenuEnable().enabled, 0);
    EXPECT_EQ(infoFrame(scene.alice, PLUGIN_CLIENT), line);
    EXPECT_EQ(lastMenuEnable().enabled, 1);

    // Channels and servers get no line and leave the toggle alone.
    const size_t enableCalls = host->menuEnableCalls().size();
    EXPECT_EQ(infoFrame(scene.teamA, PLUGIN_CHANNEL), std::nullopt);
    EXPECT_EQ(infoFrame(0, PLUGIN_SERVER), std::nullopt);
    EXPECT_EQ(host->menuEnableCalls().size(), enableCalls);

    // A second toggle takes the client off the list again.
    host->clickMenuItem(scene.connection, PLUGIN_MENU_TYPE_CLIENT, toggle, scene.alice);
    EXPECT_EQ(infoFrame(scene.alice, PLUGIN_CLIENT), std::nullopt);

    // The list lasts until the plugin is reloaded, and is never saved.
    host->clickMenuItem(scene.connection, PLUGIN_MENU_TYPE_CLIENT, toggle, scene.bob);
    EXPECT_EQ(infoFrame(scene.bob, PLUGIN_CLIENT), line);
    // After the reload Bob's line is gone, and no ini exists because the dialog was never opened
    // and the blacklist is not stored.
    host->unloadPlugin();
    start();
    EXPECT_EQ(infoFrame(scene.bob, PLUGIN_CLIENT), std::nullopt);
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(SettingsRadioTest, ASaveThatCannotBeWrittenIsReported) {
    start();
    // A directory at the ini path makes writing the file fail, so closing must log the error
    // together with the path.
    ASSERT_TRUE(QDir().mkpath(iniPath()));  // a folder where the file should go
    ConfigRadio* dialog = clickRadioFx();
    ASSERT_NE(dialog, nullptr);
    dialog->close();
    EXPECT_TRUE(host->hasLogLine("SettingsRadio: Could not write the settings file " + iniPath().toStdString()));
}

namespace {
// A minimal root named "bare" whose init succeeds; it hosts a SettingsRadio without any radio
// module.
class BareRoot : public Plugin_Base {
public:
    BareRoot() : Plugin_Base("bare") {}
    int init() override { return 0; }
};
}  // namespace

// Init given an object that is not the radio module logs the problem and registers no menu item,
// so no "wasn't registered" line follows.
TEST_F(SettingsRadioTest, InitWithoutTheRadioModuleChangesNothing) {
    BareRoot root;
    SettingsRadio settings(nullptr, &root);
    QObject notARadio;
    settings.Init(&notARadio);
    EXPECT_TRUE(host->hasLogLine("SettingsRadio: Init needs the radio module."));

    PluginMenuItem** items = nullptr;
    char* icon = nullptr;
    // onInitMenus hands back a null-terminated item array and an icon string; both are released
    // here with std::free.
    root.contextMenu()->onInitMenus(&items, &icon);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[0], nullptr) << "no menu item registered";
    std::free(items);
    std::free(icon);
    EXPECT_FALSE(host->hasLogLine("wasn't registered"));
}
