#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/host.h"
#include "ts/ts3_functions.h"
#include "radio/settings/config_radio.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// The simulated client with its default scene and a main window (the client's, as the dialog's
// parent), the plugin not yet started. The plugin's ini file lives in the client's configuration
// folder, a fresh temporary folder per test.
class SettingsHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<tandrel::host::Host>();
        ts3Functions = host->functions();
        scene = host->buildDefaultScene();
        mainWindow = std::make_unique<QMainWindow>();
        mainWindow->setWindowTitle("TeamSpeak 3");
    }

    void TearDown() override {
        host->processEvents(1000);
        EXPECT_EQ(host->memoryProblems(), "");
        EXPECT_TRUE(host->pluginProblems().empty()) << host->pluginProblems().front();
        host.reset();
        ts3Functions = TS3Functions{};
        mainWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString iniPath() const { return QString::fromStdString(host->configPath()) + "tandrel_plugin.ini"; }

    int menuId(PluginMenuType type) const {
        for (const auto& item : host->menuItems())
            if (item.type == type) return item.id;
        ADD_FAILURE() << "no menu item of type " << type;
        return -1;
    }

    // The settings dialogs on screen (children of the client's main window).
    QList<ConfigRadio*> openDialogs() const {
        QList<ConfigRadio*> open;
        for (ConfigRadio* dialog : mainWindow->findChildren<ConfigRadio*>())
            if (dialog->isVisible()) open << dialog;
        return open;
    }

    // Clicks "Radio FX" in the plugin menu and returns the dialog on screen.
    ConfigRadio* clickRadioFx() {
        host->clickMenuItem(scene.connection, PLUGIN_MENU_TYPE_GLOBAL, menuId(PLUGIN_MENU_TYPE_GLOBAL), 0);
        const QList<ConfigRadio*> open = openDialogs();
        EXPECT_EQ(open.size(), 1);
        return open.isEmpty() ? nullptr : open.front();
    }

    // The client asks for the info frame of an item: the text, or nullopt for none.
    std::optional<std::string> infoFrame(uint64 id, PluginItemType type) {
        return host->requestInfoData(scene.connection, id, type);
    }

    // Every key under the "Radio" group of the ini file, with its value as text.
    std::map<std::string, std::string> iniContent() const {
        std::map<std::string, std::string> content;
        QSettings ini(iniPath(), QSettings::IniFormat);
        ini.beginGroup("Radio");
        for (const QString& key : ini.allKeys()) content[key.toStdString()] = ini.value(key).toString().toStdString();
        return content;
    }

    std::unique_ptr<tandrel::host::Host> host;
    tandrel::host::DefaultScene scene;
    std::unique_ptr<QMainWindow> mainWindow;
};
