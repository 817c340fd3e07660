/*
 * Stores Radio FX presets as QSettings groups under "Radio", one group per preset, with the preset
 * "Home" kept in the group "HomeTab". A single table, kNumbers, ties each number's key to its
 * starting value and its RadioFXValues member, so reading, writing and freshValues all walk the
 * same list. Every function that opens groups closes them again, so the settings return to the
 * level they were at.
 */
#include "radio/radiofx_preset_ini.h"

#include <QRegularExpression>
#include <QSettings>

namespace radiofx_preset_ini {

namespace {

const QString kHomePreset = QStringLiteral("Home");
const QString kHomeGroup = QStringLiteral("HomeTab");
// "HomeTab" and "Home" map onto each other; every other name is both the preset and its group.
QString presetName(const QString& group) { return group == kHomeGroup ? kHomePreset : group; }
QString groupName(const QString& preset) { return preset == kHomePreset ? kHomeGroup : preset; }

const QString kEnabledKey = QStringLiteral("enabled");

// The numbers of a preset: key (a path inside the preset's group), starting value, field.
struct Number {
    const char* key;
    double fresh;
    // A pointer to member, so one loop reaches every field through values.*number.field.
    double RadioFXValues::*field;
};
// The "RingMod/" prefix puts the two ring keys into a sub-group of the preset's group.
const Number kNumbers[] = {
    {"low_freq", 300, &RadioFXValues::lowFreq},
    {"high_freq", 3000, &RadioFXValues::highFreq},
    {"fudge", 2, &RadioFXValues::fudge},
    {"RingMod/rm_mod_freq", 0, &RadioFXValues::ringFrequency},
    {"RingMod/rm_mix", 0, &RadioFXValues::ringMix},
    {"o_freq_lo", 300, &RadioFXValues::outLowFreq},
    {"o_freq_hi", 3000, &RadioFXValues::outHighFreq},
};

RadioFXValues readGroup(QSettings& ini) {
    RadioFXValues values;
    // "enabled" is a bool, so it stays out of the table of doubles; a missing key reads as off.
    values.enabled = ini.value(kEnabledKey, false).toBool();
    for (const Number& number : kNumbers)
        values.*number.field = ini.value(QLatin1String(number.key), number.fresh).toDouble();
    return values;
}

}  // namespace

const QString kGroup = QStringLiteral("Radio");
const QStringList kDialogPresets = {kHomePreset, QStringLiteral("Whisper"), QStringLiteral("Other")};

QString fileName(const QString& pluginName) {
    QString name = pluginName.toLower();
    // Every whitespace character is removed, not only the spaces: "My Plugin" becomes
    // "myplugin_plugin.ini".
    name.remove(QRegularExpression(QStringLiteral("\\s")));
    return name + QStringLiteral("_plugin.ini");
}

RadioFXValues freshValues() {
    RadioFXValues values;
    // "enabled" keeps the struct's default, false.
    for (const Number& number : kNumbers) values.*number.field = number.fresh;
    return values;
}

RadioFXValues readPreset(QSettings& ini, const QString& name) {
    ini.beginGroup(kGroup);
    ini.beginGroup(groupName(name));
    const RadioFXValues values = readGroup(ini);
    ini.endGroup();
    ini.endGroup();
    return values;
}

void writePreset(QSettings& ini, const QString& name, const RadioFXValues& values) {
    ini.beginGroup(kGroup);
    ini.beginGroup(groupName(name));
    ini.setValue(kEnabledKey, values.enabled);
    for (const Number& number : kNumbers) ini.setValue(QLatin1String(number.key), values.*number.field);
    ini.endGroup();
    ini.endGroup();
}

std::vector<std::pair<QString, RadioFXValues>> readPresets(QSettings& ini) {
    ini.beginGroup(kGroup);
    // Only groups are listed; keys stored directly under "Radio" are not presets.
    QStringList groups = ini.childGroups();
    if (groups.isEmpty()) {
        // None of these groups has keys, so each preset reads as freshValues().
        for (const QString& name : kDialogPresets) groups << groupName(name);
    }
    std::vector<std::pair<QString, RadioFXValues>> presets;
    for (const QString& group : groups) {
        ini.beginGroup(group);
        presets.emplace_back(presetName(group), readGroup(ini));
        ini.endGroup();
    }
    ini.endGroup();
    return presets;
}

bool writePresetsFile(const QString& path, const std::vector<std::pair<QString, RadioFXValues>>& presets) {
    QSettings ini(path, QSettings::IniFormat);
    for (const auto& preset : presets) writePreset(ini, preset.first, preset.second);
    // The file is synced before the status is read, so a failed write shows up in the result.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

}  // namespace radiofx_preset_ini
