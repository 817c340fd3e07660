/*
 * Connects the radio module to the plugin's ini file, the client's menus and the info frame. Init
 * loads every stored preset into the module through the kNumbers table and connects this object's
 * signals to the module's setters. openSettingsDialog builds a ConfigRadio filled from the file
 * and relays its edits through those same signals, so each edit reaches the module at once.
 * Closing the dialog, Shutdown included, writes the module's current settings map back to the
 * file. Menu clicks arrive in onContextMenuEvent, and onInfoData reads the module's blacklist.
 */
#include "radio/settings/settings_radio.h"

#include <QSettings>
#include <QStringList>

#include "ts/ts3_functions.h"
#include "radio/radio.h"
#include "radio/radiofx_preset_ini.h"
#include "radio/radiofx_values.h"
#include "radio/settings/config_radio.h"
#include "ts/translator.h"
#include "ts/ts_context_menu.h"
#include "ts/ts_helpers.h"
#include "ts/ts_info_data.h"
#include "ts/ts_logging.h"

namespace {

const char* const kMenuIcon = "walkie_talkie_16.png";
// QT_TRANSLATE_NOOP only marks these texts for extraction under the "context_menu" context; the
// constants hold the source text unchanged.
const char* const kSettingsMenuText = QT_TRANSLATE_NOOP("context_menu", "Radio FX");
const char* const kToggleMenuText = QT_TRANSLATE_NOOP("context_menu", "Radio FX: Toggle Client Blacklisted [temp]");

// The seven numbers of a set, in the order they are loaded into the radio module and shown in the
// dialog.
struct NumberSetting {
    // The RadioFXValues field, read as values.*value.
    double RadioFXValues::*value;
    // The Radio setter Init calls with the loaded number.
    void (Radio::*store)(const QString&, double);
    // The ConfigRadio slot openSettingsDialog calls to show the stored number.
    void (ConfigRadio::*show)(QString, double);
};

// Init and openSettingsDialog both loop over these rows, so a number without a row here is neither
// loaded into the module nor shown in the dialog.
const NumberSetting kNumbers[] = {
    {&RadioFXValues::lowFreq, &Radio::setInLoFreq, &ConfigRadio::UpdateInLoFreq},
    {&RadioFXValues::highFreq, &Radio::setInHiFreq, &ConfigRadio::UpdateInHiFreq},
    {&RadioFXValues::fudge, &Radio::setDestruction, &ConfigRadio::UpdateDestruction},
    {&RadioFXValues::ringFrequency, &Radio::setRingModFrequency, &ConfigRadio::UpdateRingModFrequency},
    {&RadioFXValues::ringMix, &Radio::setRingModMix, &ConfigRadio::UpdateRingModMix},
    {&RadioFXValues::outLowFreq, &Radio::setOutLoFreq, &ConfigRadio::UpdateOutLoFreq},
    {&RadioFXValues::outHighFreq, &Radio::setOutHiFreq, &ConfigRadio::UpdateOutHiFreq},
};

}  // namespace

SettingsRadio::SettingsRadio(TSServersInfo* serversInfo, QObject* parent)
    : QObject(parent), m_serversInfo(serversInfo) {
    // Every error message of this class starts with this name.
    setObjectName(QStringLiteral("SettingsRadio"));
}

void SettingsRadio::Init(QObject* radio) {
    // For a null or non-Radio object nothing is registered or connected and m_radio stays null, so
    // the dialog, saving and the info frame all do nothing later.
    auto* module = qobject_cast<Radio*>(radio);
    if (!module) {
        TSLogging::ReportError(QStringLiteral("%1: Init needs the radio module.").arg(objectName()));
        return;
    }

    // Registration replaces the -1, so a second Init does not register the items twice; if
    // registerMenus failed, the next Init tries again.
    if (m_contextMenuUi == -1) registerMenus();

    // Without UniqueConnection a repeated Init would connect each signal again and deliver every
    // edit to the module twice.
    const auto unique = Qt::UniqueConnection;
    connect(this, &SettingsRadio::EnabledSet, module, &Radio::setSettingsEnabled, unique);
    connect(this, &SettingsRadio::InLoFreqSet, module, &Radio::setInLoFreq, unique);
    connect(this, &SettingsRadio::InHiFreqSet, module, &Radio::setInHiFreq, unique);
    connect(this, &SettingsRadio::DestructionSet, module, &Radio::setDestruction, unique);
    connect(this, &SettingsRadio::RingModFrequencySet, module, &Radio::setRingModFrequency, unique);
    connect(this, &SettingsRadio::RingModMixSet, module, &Radio::setRingModMix, unique);
    connect(this, &SettingsRadio::OutLoFreqSet, module, &Radio::setOutLoFreq, unique);
    connect(this, &SettingsRadio::OutHiFreqSet, module, &Radio::setOutHiFreq, unique);
    connect(this, &SettingsRadio::ToggleClientBlacklisted, module, &Radio::toggleClientBlacklisted, unique);

    {
        QSettings cfg(TSHelpers::SettingsFilePath(), QSettings::IniFormat);
        // Each stored preset gets its enabled flag, then its seven numbers in table order, e.g.
        // lowFreq through setInLoFreq.
        for (const auto& [name, values] : radiofx_preset_ini::readPresets(cfg)) {
            module->setSettingsEnabled(name, values.enabled);
            for (const NumberSetting& number : kNumbers) (module->*number.store)(name, values.*number.value);
        }
    }

    // The module is switched on only after every stored preset is in it.
    module->setEnabled(true);
    // Set last, so an early return leaves the dialog, saving and info-frame paths inactive.
    m_radio = module;
}

void SettingsRadio::registerMenus() {
    // The parent must be the plugin root; without it there are no menu items and no info-frame
    // provider.
    auto* plugin = qobject_cast<PluginRootInterface*>(parent());
    if (!plugin) {
        TSLogging::ReportError(
            QStringLiteral("%1: No plugin root object; the menu items are not registered.").arg(objectName()));
        return;
    }
    TSContextMenu* menu = plugin->contextMenu();
    const QString icon = QString::fromLatin1(kMenuIcon);
    // The returned ids are what onContextMenuEvent matches and checkMenusRegistered tests against
    // -1.
    m_contextMenuUi = menu->RegisterMenuItem(PLUGIN_MENU_TYPE_GLOBAL, QString::fromLatin1(kSettingsMenuText), icon);
    m_contextMenuToggleClientBlacklisted =
        menu->RegisterMenuItem(PLUGIN_MENU_TYPE_CLIENT, QString::fromLatin1(kToggleMenuText), icon);
    connect(menu, &TSContextMenu::MenusInitialized, this, &SettingsRadio::checkMenusRegistered, Qt::UniqueConnection);
    connect(menu, &TSContextMenu::FireContextMenuEvent, this, &SettingsRadio::onContextMenuEvent, Qt::UniqueConnection);
    // Makes the client's info-frame requests reach onInfoData.
    plugin->infoData()->RegisterProvider(this, true, 1);
}

void SettingsRadio::checkMenusRegistered() {
    if (m_contextMenuUi == -1) TSLogging::ReportError(QStringLiteral("%1: Menu wasn't registered.").arg(objectName()));
    if (m_contextMenuToggleClientBlacklisted == -1)
        TSLogging::ReportError(
            QStringLiteral("%1: Toggle Client Blacklisted menu item wasn't registered.").arg(objectName()));
}

void SettingsRadio::onContextMenuEvent(uint64 serverConnectionHandlerID, PluginMenuType type, int menuItemID,
                                       uint64 selectedItemID) {
    // Both the menu type and the item id must match before anything happens.
    if (type == PLUGIN_MENU_TYPE_GLOBAL && menuItemID == m_contextMenuUi) {
        openSettingsDialog();
    } else if (type == PLUGIN_MENU_TYPE_CLIENT && menuItemID == m_contextMenuToggleClientBlacklisted) {
        // For a client menu the selected item is a client id; the connection made in Init carries
        // it to Radio::toggleClientBlacklisted.
        emit ToggleClientBlacklisted(serverConnectionHandlerID, static_cast<anyID>(selectedItemID));
    }
    // Channel items: none is registered (m_contextMenuChannelUi stays -1), so there is nothing to do.
}

void SettingsRadio::openSettingsDialog() {
    // A dialog that has finished but still waits for its deletion is as good as gone.
    if (m_dialog && m_dialog->isVisible()) {
        // Raising the open dialog keeps a single dialog, whose close is the one save.
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    // Without the module, edits would reach nothing and saving would write nothing.
    if (!m_radio) return;

    auto* dialog = new ConfigRadio(TSHelpers::FindMainWindow(), QString());
    if (auto* plugin = qobject_cast<PluginRootInterface*>(parent())) {
        const Translator* translator = plugin->translator();
        // An empty translator is not handed over, so the dialog keeps the application's
        // translation.
        if (!translator->isEmpty()) dialog->setTranslator(translator);
    }

    {
        // The dialog shows the last saved state, not what the radio module holds right now.
        QSettings cfg(TSHelpers::SettingsFilePath(), QSettings::IniFormat);
        // Only the names in kDialogPresets get a box; each is read from the file on its own.
        for (const QString& name : radiofx_preset_ini::kDialogPresets) {
            const RadioFXValues values = radiofx_preset_ini::readPreset(cfg, name);
            dialog->UpdateEnabled(name, values.enabled);
            for (const NumberSetting& number : kNumbers) (dialog->*number.show)(name, values.*number.value);
        }
    }

    // These relay to this object's signals, which Init connected to the module, so an edit takes
    // effect before any save.
    connect(dialog, &ConfigRadio::EnabledSet, this, &SettingsRadio::EnabledSet);
    connect(dialog, &ConfigRadio::InLoFreqSet, this, &SettingsRadio::InLoFreqSet);
    connect(dialog, &ConfigRadio::InHiFreqSet, this, &SettingsRadio::InHiFreqSet);
    connect(dialog, &ConfigRadio::DestructionSet, this, &SettingsRadio::DestructionSet);
    connect(dialog, &ConfigRadio::RingModFrequencySet, this, &SettingsRadio::RingModFrequencySet);
    connect(dialog, &ConfigRadio::RingModMixSet, this, &SettingsRadio::RingModMixSet);
    connect(dialog, &ConfigRadio::OutLoFreqSet, this, &SettingsRadio::OutLoFreqSet);
    connect(dialog, &ConfigRadio::OutHiFreqSet, this, &SettingsRadio::OutHiFreqSet);
    // finished comes on every close, also from done(0) in Shutdown, so each close writes the file.
    connect(dialog, &QDialog::finished, this, &SettingsRadio::saveSettings);

    dialog->show();
    // A QPointer, so it becomes null once the dialog is deleted.
    m_dialog = dialog;
}

// Saves what the module holds, not what the dialog shows; the module's std::string keys become the
// preset names.
void SettingsRadio::saveSettings(int) {
    if (!m_radio) return;
    const QString path = TSHelpers::SettingsFilePath();
    std::vector<std::pair<QString, RadioFXValues>> presets;
    for (const auto& entry : m_radio->settingsMap())
        presets.emplace_back(QString::fromStdString(entry.first), RadioFXValues::from(entry.second));
    // Losing the user's presets without a word would look like success. Concatenated, since the
    // two-argument arg() calls into a Qt newer than the client's, and chained arg() would expand a
    // '%' in the object's name.
    if (!radiofx_preset_ini::writePresetsFile(path, presets))
        TSLogging::ReportError(objectName() + QStringLiteral(": Could not write the settings file ") + path +
                               QLatin1Char('.'));
}

bool SettingsRadio::onInfoData(uint64 serverConnectionHandlerID, uint64 id, PluginItemType type, uint64 mine,
                               QTextStream& data) {
    // Only clients get a line; servers and channels return false.
    if (type != PLUGIN_CLIENT) return false;

    // The toggle makes no sense on the user's own client.
    if (m_contextMenuToggleClientBlacklisted != -1) {
        // On each client request the toggle item is enabled (1) for other clients and disabled (0)
        // for the own one, before the blacklist is checked.
        if (auto* plugin = qobject_cast<PluginRootInterface*>(parent()))
            ts3Functions.setPluginMenuEnabled(plugin->pluginId(), m_contextMenuToggleClientBlacklisted,
                                              id != mine ? 1 : 0);
    }
    if (id == mine) return false;
    if (!m_radio) return false;
    if (!m_radio->isClientBlacklisted(serverConnectionHandlerID, static_cast<anyID>(id))) return false;

    // Written as "<module name>:blacklisted [temp]"; true tells the caller a line was added.
    data << m_radio->objectName() << ':' << "blacklisted [temp]";
    return true;
}

void SettingsRadio::Shutdown() {
    if (!m_dialog) return;
    // Copied because the save run by done(0) may delete the dialog; the copy turns null then and
    // the delete is skipped.
    const QPointer<ConfigRadio> dialog = m_dialog;
    dialog->done(0);  // emits finished(0), which saves
    if (dialog) delete dialog.data();
}
