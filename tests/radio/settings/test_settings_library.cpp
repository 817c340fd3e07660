// The library as shipped, loaded by the simulated client: a German client gets the German menu and
// dialog texts from the translation compiled into it, and the menu icons lie where the client looks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMainWindow>

#include <memory>
#include <string>

#include "host/host.h"
#include "tests/plugin/settings_db_fixture.h"

// German is written into the client settings database before the library loads. That language then
// decides the menu texts and the dialog labels. The dialog is looked for among the children of
// this main window, and only one may exist.
TEST(SettingsLibrary, GermanClientGetsGermanMenusAndDialog) {
    QMainWindow mainWindow;
    mainWindow.setWindowTitle("TeamSpeak 3");
    auto host = std::make_unique<tandrel::host::Host>();
    const auto scene = host->buildDefaultScene();
    writeClientSettingsDb(QString::fromStdString(host->configPath()), {{"Language", "de_DE"}}, {});
    std::string error;
    ASSERT_TRUE(host->loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
    ASSERT_TRUE(host->startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;

    const auto items = host->menuItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "Funk-FX");
    EXPECT_EQ(items[1].text, "Funk-FX: Client sperren/freigeben [vorübergehend]");

    host->clickMenuItem(scene.connection, PLUGIN_MENU_TYPE_GLOBAL, items[0].id, 0);
    const QList<QDialog*> dialogs = mainWindow.findChildren<QDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    // The window title stays "Radio FX" in German too, while the labels inside the dialog are
    // translated.
    EXPECT_EQ(dialogs[0]->windowTitle(), "Radio FX");
    QGroupBox* home = dialogs[0]->findChild<QGroupBox*>("Home");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->findChild<QLabel*>("label_rm")->text(), "Ringmodulator");

    // No event loop runs between these lines, so shutting down must remove the dialog at once and
    // also leave tandrel_plugin.ini in the client's config folder.
    host->shutdownPlugin();
    EXPECT_TRUE(mainWindow.findChildren<QDialog*>().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(host->configPath()) + "tandrel_plugin.ini"));
    host->unloadPlugin();
    EXPECT_EQ(host->memoryProblems(), "");
}

// The icon folder must be called tandrel and sit in the same directory as the library file. Each
// icon must load as a 16 by 16 image, so a missing or unreadable file fails the size check.
TEST(SettingsLibrary, MenuIconsLieInAFolderBesideTheLibrary) {
    const QDir icons(TANDREL_MENU_ICON_DIR);
    EXPECT_EQ(icons.dirName(), "tandrel");
    EXPECT_EQ(QFileInfo(icons.absolutePath()).absolutePath(), QFileInfo(TANDREL_PLUGIN_PATH).absolutePath());
    for (const char* name : {"vel_16x16.png", "walkie_talkie_16.png"}) {
        const QImage image(icons.filePath(name));
        EXPECT_EQ(image.size(), QSize(16, 16)) << name;
    }
}
