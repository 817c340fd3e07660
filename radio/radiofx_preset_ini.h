#pragma once

// The Radio FX presets in the plugin's ini file, as the settings controller keeps them and the
// developer tools write them for a simulated user:
//
//   [Radio]
//   HomeTab\enabled=true              the preset "Home" lives in the group "HomeTab", every other
//   HomeTab\low_freq=300              preset in a group of its own name
//   HomeTab\high_freq=3000
//   HomeTab\fudge=2
//   HomeTab\RingMod\rm_mod_freq=0     the ring modulator in a sub-group
//   HomeTab\RingMod\rm_mix=0
//   HomeTab\o_freq_lo=300
//   HomeTab\o_freq_hi=3000
//
// Values are QSettings' own encoding of a bool and of a double. A key that is missing reads as the
// value a fresh install starts with (switched off, 300-3000 Hz in and out, destruction 2, no ring
// modulator).

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "radio/radiofx_values.h"

class QSettings;

namespace radiofx_preset_ini {

// The group of the file that holds the presets (the radio module's name).
extern const QString kGroup;
// The presets the dialog always shows, in its order.
extern const QStringList kDialogPresets;

// The settings file of the plugin named `pluginName` inside the client's configuration folder:
// the name in lower case without white space, then "_plugin.ini" ("tandrel_plugin.ini").
QString fileName(const QString& pluginName);

// What a fresh install reads for any preset.
RadioFXValues freshValues();

// One preset; `ini` at the file's top level. Missing keys read as freshValues().
RadioFXValues readPreset(QSettings& ini, const QString& name);
void writePreset(QSettings& ini, const QString& name, const RadioFXValues& values);

// Every preset in the file, in the file's group order; with none at all, the dialog's three as a
// fresh install reads them.
std::vector<std::pair<QString, RadioFXValues>> readPresets(QSettings& ini);
// Writes the presets into the file at `path` (others in it stay) and syncs it. False when the file
// could not be written.
bool writePresetsFile(const QString& path, const std::vector<std::pair<QString, RadioFXValues>>& presets);

}  // namespace radiofx_preset_ini
