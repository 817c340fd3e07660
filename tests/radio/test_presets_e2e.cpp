// The user's presets through the real plugin library: the Radio FX dialog opened from the plugin
// menu, edits in it, and the voices they reach on the simulator's audio thread.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QMainWindow>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/listener_owner.h"
#include "radio/radiofx_chain.h"

using tandrel::host::Host;

namespace {

std::vector<short> tone(int frames, double hz) {
    std::vector<short> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] = static_cast<short>(10000 * std::sin(2 * M_PI * hz * i / 48000.0));
    return samples;
}

class PresetsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        mainWindow.setWindowTitle("TeamSpeak 3");  // the dialog's parent
        host = std::make_unique<Host>();
        scene = host->buildDefaultScene();
        other = host->addConnection("Other Server");
        const uint64 lobby = host->addChannel(other, "Lobby");
        host->addOwnClient(other, "Me too", lobby);
        stranger = host->addClient(other, "Stranger", lobby);
        host->setCurrentConnection(scene.connection);
        std::string error;
        ASSERT_TRUE(host->loadPlugin(TANDREL_PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(host->startPlugin(tandrel::host::kDefaultPluginId, &error)) << error;
        for (const auto& item : host->menuItems()) {
            if (item.type == PLUGIN_MENU_TYPE_GLOBAL) globalItem = item.id;
            if (item.type == PLUGIN_MENU_TYPE_CLIENT) clientItem = item.id;
        }
        ASSERT_GE(globalItem, 0);
        ASSERT_GE(clientItem, 0);
    }
    void TearDown() override {
        host->shutdownPlugin();
        host->unloadPlugin();
        EXPECT_EQ(host->memoryProblems(), "");
    }

    QDialog* openDialog() {
        host->clickMenuItem(scene.connection, PLUGIN_MENU_TYPE_GLOBAL, globalItem, 0);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("ConfigRadio") && w->isVisible()) return static_cast<QDialog*>(w);
        for (QWidget* w : mainWindow.findChildren<QWidget*>())
            if (w->inherits("ConfigRadio") && w->isVisible()) return static_cast<QDialog*>(w);
        return nullptr;
    }
    static QGroupBox* box(QDialog* dialog, const char* name) { return dialog->findChild<QGroupBox*>(name); }

    std::vector<short> voice(uint64 connection, anyID who, const std::vector<short>& block) {
        return host->processVoiceBlock(connection, who, block);
    }

    // The defaults every preset starts with when there is no settings file.
    static std::shared_ptr<RadioFX_Settings> defaults() {
        auto s = std::make_shared<RadioFX_Settings>();
        s->enabled = true;
        s->low_freq = 300;
        s->high_freq = 3000;
        s->fudge = 2;
        s->o_freq_lo = 300;
        s->o_freq_hi = 3000;
        return s;
    }

    QMainWindow mainWindow;
    std::unique_ptr<Host> host;
    tandrel::host::DefaultScene scene;
    uint64 other = 0;
    anyID stranger = 0;
    int globalItem = -1, clientItem = -1;
};

}  // namespace

TEST_F(PresetsEndToEnd, TickingAPresetReachesTalkersItGovernsAndNoOthers) {
    const auto block = tone(480, 700);
    ASSERT_TRUE(host->setTalkStatus(other, stranger, STATUS_TALKING));                // another tab: "Other"
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));  // the current tab: "Home"
    EXPECT_EQ(voice(other, stranger, block), block);  // every preset starts switched off

    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(box(dialog, "Other"), nullptr);
    box(dialog, "Other")->setChecked(true);

    // The stranger's is the first chain the freshly loaded library makes: its noise has the first seed.
    RadioFX_Chain offline(defaults(), RadioFX_ChainCore::noiseSeedNumber(0));
    std::vector<short> expected = block;
    offline.process(expected.data(), 480, 1);
    EXPECT_EQ(voice(other, stranger, block), expected);
    EXPECT_EQ(voice(scene.connection, scene.alice, block), block);  // "Home" is still off

    // An edit while the client talks changes the very next block.
    const auto before = voice(other, stranger, block);
    auto* outHi = box(dialog, "Other")->findChild<QDoubleSpinBox*>("doubleSpinBox_out_hi");
    ASSERT_NE(outHi, nullptr);
    outHi->setValue(1200);
    EXPECT_NE(voice(other, stranger, block), before);

    // The blacklist toggle on that client excludes it from the presets.
    host->clickMenuItem(other, PLUGIN_MENU_TYPE_CLIENT, clientItem, stranger);
    EXPECT_EQ(voice(other, stranger, block), block);
    dialog->close();
}

TEST_F(PresetsEndToEnd, AWhisperGetsTheWhisperPreset) {
    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    box(dialog, "Whisper")->setChecked(true);
    const auto block = tone(480, 500);
    ASSERT_TRUE(host->setTalkStatus(other, stranger, STATUS_TALKING, true));
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.bob, STATUS_TALKING, false));
    EXPECT_NE(voice(other, stranger, block), block);
    EXPECT_EQ(voice(scene.connection, scene.bob, block), block);
    dialog->close();
}

TEST_F(PresetsEndToEnd, TheGameRulesItsOwnConnection) {
    // Only the plugin this test started may answer: never a tandrel-host or client beside it.
    if (!WaitUntilThisProcessListensOn(60080)) GTEST_SKIP() << "port 60080 is held by another program";
    httplib::Client client("127.0.0.1", 60080);
    bool bound = false;
    for (int i = 0; i < 200 && !bound; ++i) {
        auto res =
            client.Post("/initialize",
                        "[{\"ConnectionID\":" + std::to_string(scene.connection) +
                            ",\"DefaultChannelID\":0,\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":100000}]",
                        "application/json");
        bound = res && res->status == 200;
        if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(bound);
    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    box(dialog, "Home")->setChecked(true);
    box(dialog, "Other")->setChecked(true);

    const auto block = tone(480, 800);
    ASSERT_TRUE(host->setTalkStatus(scene.connection, scene.alice, STATUS_TALKING));
    EXPECT_EQ(voice(scene.connection, scene.alice, block), block);  // the game sent nothing for Alice
    ASSERT_TRUE(host->setTalkStatus(other, stranger, STATUS_TALKING));
    EXPECT_NE(voice(other, stranger, block), block);  // the presets still serve the other tab
    dialog->close();
}
