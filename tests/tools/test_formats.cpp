// The formats the plugin shares with the developer tools: the presets file, the game's "RadioFX"
// object and the developer log lines. Each is written and read by one definition; these tests pin
// the layout on disk and on the wire, and that what one side writes the other reads unchanged.
#include "radio/radiofx_devel_log.h"
#include "radio/radiofx_json.h"
#include "radio/radiofx_preset_ini.h"
#include "tools/scene.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Presets = std::vector<std::pair<QString, RadioFXValues>>;

// Builds a RadioFXValues from eight arguments in field order: switch, input band low and high,
// ring modulator frequency and mix, fudge, then output band low and high. For example,
// values(true, 300, 3000, 0, 0, 2, 300, 3000) is on, with 300-3000 Hz in and out, the ring
// modulator at zero and fudge 2. Every table in these tests relies on this argument order.
RadioFXValues values(bool enabled, double lo, double hi, double ringFrequency, double ringMix, double fudge,
                     double outLo, double outHi) {
    RadioFXValues v;
    v.enabled = enabled;
    v.lowFreq = lo;
    v.highFreq = hi;
    v.ringFrequency = ringFrequency;
    v.ringMix = ringMix;
    v.fudge = fudge;
    v.outLowFreq = outLo;
    v.outHighFreq = outHi;
    return v;
}

// Values that an encoding could lose: fractions with no short decimal form, negatives, zeros, large
// and tiny magnitudes.
const RadioFXValues kAwkward[] = {
    values(true, 300, 3000, 0, 0, 2, 300, 3000),
    values(false, 0.1, 1.0 / 3.0, 1e-9, 0.999999999999, -4.5, 0, 1e15),
    values(true, -0.0, 2.5e-300, 44100.125, 1, 0, 123456789.123456789, 3.141592653589793),
};

// Renders values as the RadioFX JSON text, so that failure messages print the numbers readably.
std::string describe(const RadioFXValues& v) { return nlohmann::json(radiofx_json::writeRadioFX(v)).dump(); }

// Writes four presets to a real file, two of them sharing kAwkward[1], and reads them back. The
// values are compared with EXPECT_EQ rather than EXPECT_DOUBLE_EQ, so any rounding in the file's
// number format fails the test.
TEST(PresetsFile, WhatIsWrittenReadsBackUnchanged) {
    // The temporary folder and the file inside it are removed when the test ends.
    QTemporaryDir folder;
    const QString path = folder.filePath("p.ini");
    const Presets written = {
        {"Home", kAwkward[0]}, {"Whisper", kAwkward[1]}, {"Other", kAwkward[2]}, {"Custom", kAwkward[1]}};
    // If the write fails, reading would return some other presets and the checks below would fail
    // for the wrong reason.
    ASSERT_TRUE(radiofx_preset_ini::writePresetsFile(path, written));

    // The file is read through a QSettings of its own, opened in INI format on the same path.
    QSettings ini(path, QSettings::IniFormat);
    Presets read = radiofx_preset_ini::readPresets(ini);
    ASSERT_EQ(read.size(), written.size());
    // Each preset is looked up by name, not by position: this test pins names and values, not
    // their order.
    for (const auto& [name, expected] : written) {
        SCOPED_TRACE(name.toStdString());
        const auto it = std::find_if(read.begin(), read.end(), [&](const auto& p) { return p.first == name; });
        ASSERT_NE(it, read.end()) << "named as written";
        EXPECT_EQ(it->second, expected) << describe(it->second) << " read, " << describe(expected) << " written";
        // The single-preset reader must agree with the bulk reader for every name.
        EXPECT_EQ(radiofx_preset_ini::readPreset(ini, name), expected);
    }
}

// A file in the layout the plugin has always kept; a change of a group or key name breaks the
// presets of every player who upgrades.
TEST(PresetsFile, ReadsTheLayoutPlayersHaveOnDisk) {
    // The file name is the one that fileName("Tandrel") gives, as checked in a later test.
    QTemporaryDir folder;
    const QString path = folder.filePath("tandrel_plugin.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // In QSettings' INI encoding a backslash inside a key separates subgroups, so
    // HomeTab\RingMod\rm_mix is read back as Radio/HomeTab/RingMod/rm_mix. The [Other] group
    // belongs to no preset, and 3500.5 checks that a fraction survives.
    file.write(
        "[Radio]\n"
        "HomeTab\\enabled=true\n"
        "HomeTab\\low_freq=250\n"
        "HomeTab\\high_freq=3500.5\n"
        "HomeTab\\fudge=6\n"
        "HomeTab\\RingMod\\rm_mod_freq=30\n"
        "HomeTab\\RingMod\\rm_mix=0.4\n"
        "HomeTab\\o_freq_lo=400\n"
        "HomeTab\\o_freq_hi=2600\n"
        "Whisper\\enabled=false\n"
        "\n"
        "[Other]\n"
        "untouched=1\n");
    // Closing flushes the bytes to disk before QSettings opens the same path.
    file.close();

    QSettings ini(path, QSettings::IniFormat);
    const Presets read = radiofx_preset_ini::readPresets(ini);
    // Exactly the two groups under [Radio] become presets, not the three of a fresh install, and
    // they keep the order of the file.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].first, "Home") << "the group HomeTab is the preset Home";
    EXPECT_EQ(read[0].second, values(true, 250, 3500.5, 30, 0.4, 6, 400, 2600)) << describe(read[0].second);
    EXPECT_EQ(read[1].first, "Whisper");
    // Whisper holds only enabled=false, and fresh values are themselves switched off (checked on
    // the next lines), so every other field must fall back to the fresh value.
    RadioFXValues whisper = radiofx_preset_ini::freshValues();
    EXPECT_EQ(read[1].second, whisper) << "missing keys read as a fresh install: " << describe(read[1].second);
    EXPECT_EQ(whisper, values(false, 300, 3000, 0, 0, 2, 300, 3000));

    // Writing one preset replaces its keys and leaves the rest of the file alone.
    ASSERT_TRUE(radiofx_preset_ini::writePresetsFile(path, {{"Whisper", kAwkward[2]}}));
    QSettings again(path, QSettings::IniFormat);
    EXPECT_EQ(again.value("Other/untouched").toInt(), 1);
    EXPECT_DOUBLE_EQ(again.value("Radio/HomeTab/RingMod/rm_mix").toDouble(), 0.4);
    EXPECT_DOUBLE_EQ(again.value("Radio/Whisper/RingMod/rm_mod_freq").toDouble(), kAwkward[2].ringFrequency);
    // The switch is stored as the word true, the same form the hand-written layout above uses.
    EXPECT_EQ(again.value("Radio/Whisper/enabled").toString(), "true");
}

// There is no file at this path. The reader falls back to the dialog's presets, in kDialogPresets
// order, each one at fresh values.
TEST(PresetsFile, AFileWithoutPresetsReadsAsAFreshInstall) {
    QTemporaryDir folder;
    QSettings ini(folder.filePath("none.ini"), QSettings::IniFormat);
    const Presets read = radiofx_preset_ini::readPresets(ini);
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < read.size(); ++i) {
        // kDialogPresets is indexed with an int, hence the cast from size_t.
        EXPECT_EQ(read[i].first, radiofx_preset_ini::kDialogPresets[static_cast<int>(i)]);
        EXPECT_EQ(read[i].second, radiofx_preset_ini::freshValues());
    }
}

// The tools write a Scene's presets, given a folder with a trailing slash and a plugin name. The
// plugin-side reader must then find the same names, in the same order, with bit-equal values.
TEST(PresetsFile, TheToolsWriteWhatThePluginReads) {
    tandrel::tools::Scene scene;
    scene.presets = {{"Home", tandrel::tools::RadioPreset(kAwkward[1])},
                     {"Whisper", tandrel::tools::RadioPreset(kAwkward[2])}};
    QTemporaryDir folder;
    std::string error;
    ASSERT_TRUE(tandrel::tools::writePresetsFile(scene, folder.path().toStdString() + "/", "Tandrel", &error)) << error;
    EXPECT_EQ(radiofx_preset_ini::fileName("Tandrel"), "tandrel_plugin.ini");
    // Spaces and tabs are dropped and the name is lowered before "_plugin.ini" is appended, so "My
    // Plugin\t2" becomes "myplugin2_plugin.ini".
    EXPECT_EQ(radiofx_preset_ini::fileName("My Plugin\t2"), "myplugin2_plugin.ini");
    QSettings ini(folder.filePath("tandrel_plugin.ini"), QSettings::IniFormat);
    const Presets read = radiofx_preset_ini::readPresets(ini);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], (std::pair<QString, RadioFXValues>("Home", kAwkward[1])));
    EXPECT_EQ(read[1], (std::pair<QString, RadioFXValues>("Whisper", kAwkward[2])));

    QTemporaryDir readOnly;
    // The folder is left readable and searchable by its owner only, so creating a file inside it
    // should fail.
    QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::ExeOwner);
    // The probe write shows whether the permission change took effect. A failure from the tools'
    // writer is expected only when it did.
    if (!QFile(readOnly.filePath("probe")).open(QIODevice::WriteOnly)) {  // not when run as root
        EXPECT_FALSE(tandrel::tools::writePresetsFile(scene, readOnly.path().toStdString() + "/", "Tandrel", &error));
    }
}

// Round trip of the RadioFX object, through the tools' parser and through the reading the game
// side uses.
TEST(RadioFXObject, WhatIsWrittenReadsBackUnchanged) {
    for (const RadioFXValues& written : kAwkward) {
        SCOPED_TRACE(describe(written));
        // Through text, as a game sends it and as the log carries it.
        const nlohmann::json object = nlohmann::json::parse(radiofx_json::writeRadioFX(written).dump());
        RadioFXValues read;
        std::string error;
        ASSERT_TRUE(radiofx_json::parseRadioFX(object, read, &error)) << error;
        EXPECT_EQ(read, written);

        // The game's reading stores every number, and leaves the switch to its caller.
        nlohmann::json game = object;
        RadioFX_Settings settings;
        // The switch comes from its own reader, separate from the numbers.
        EXPECT_EQ(radiofx_json::readRadioFXEnabled(game), written.enabled);
        radiofx_json::readRadioFXValues(game, settings);
        // The switch is copied in from the written values, so the comparison checks only what
        // readRadioFXValues stored.
        RadioFXValues stored = RadioFXValues::from(settings);
        stored.enabled = written.enabled;
        EXPECT_EQ(stored, written);
    }
    // nlohmann::json keeps object keys sorted by default, which fixes this key order. Doubles dump
    // with a ".0", so 300 appears as 300.0.
    EXPECT_EQ(radiofx_json::writeRadioFX(kAwkward[0]).dump(),
              R"({"Enabled":true,"FrequencyRangeIn":[300.0,3000.0],"FrequencyRangeOut":[300.0,3000.0],)"
              R"("Fudge":2.0,"RingModulator":{"Frequency":0.0,"Mix":0.0}})");
    // The switched-off object carries only the switch, with no numbers.
    EXPECT_EQ(radiofx_json::writeRadioFXOff().dump(), R"({"Enabled":false})");
}

// A game's malformed value ends the request where it stands: what came before it is stored, what
// comes after is not.
TEST(RadioFXObject, TheGamesReadingStoresEachPartAsItGoes) {
    // Each case is a malformed object together with the settings it leaves behind. Taken together,
    // the cases show the reading order: input low, input high, ring frequency, ring mix, fudge,
    // output low, output high. For "fudge a string", the failure on Fudge comes before the output
    // range, so 5 and 6 are never stored. In every case the switch stays false, because this
    // reader does not set it.
    const struct {
        const char* what;
        const char* object;
        RadioFXValues stored;  // from all 7s
    } cases[] = {
        {"ring modulator without mix",
         R"({"Enabled": true, "FrequencyRangeIn": [1, 2], "RingModulator": {"Frequency": 3}, "Fudge": 4})",
         values(false, 1, 2, 3, 7, 7, 7, 7)},
        {"range too short", R"({"Enabled": true, "FrequencyRangeIn": [1], "Fudge": 4})",
         values(false, 1, 7, 7, 7, 7, 7, 7)},
        {"fudge a string", R"({"Enabled": true, "FrequencyRangeOut": [5, 6], "Fudge": "4"})",
         values(false, 7, 7, 7, 7, 7, 7, 7)},
        {"output range an object", R"({"Enabled": true, "Fudge": 4, "FrequencyRangeOut": {"lo": 1}})",
         values(false, 7, 7, 7, 7, 4, 7, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RadioFX_Settings settings;
        // Every field is preloaded with 7 and the switch is off, so any field the reader writes
        // shows up as a different number.
        values(false, 7, 7, 7, 7, 7, 7, 7).applyTo(settings);
        nlohmann::json object = nlohmann::json::parse(c.object);
        // Each malformed value must surface as a nlohmann::json exception; the reader returns no
        // error flag.
        EXPECT_THROW(radiofx_json::readRadioFXValues(object, settings), nlohmann::json::exception);
        EXPECT_EQ(RadioFXValues::from(settings), c.stored) << describe(RadioFXValues::from(settings));

        // The tools' parser, by contrast, either accepts the whole object or leaves its output
        // exactly as it was.
        RadioFXValues untouched = kAwkward[0];
        EXPECT_FALSE(radiofx_json::parseRadioFX(nlohmann::json::parse(c.object), untouched, nullptr))
            << "refused whole by the tools";
        EXPECT_EQ(untouched, kAwkward[0]);
    }
    // An object without "Enabled" makes readRadioFXEnabled throw a type_error instead of reading
    // as false.
    nlohmann::json noSwitch = nlohmann::json::object();
    EXPECT_THROW(radiofx_json::readRadioFXEnabled(noSwitch), nlohmann::json::type_error);
}

// Each formatted line must parse back into the kind, client, game flag and values it was built
// from.
TEST(DevelLog, EveryLineReadsBackAsWritten) {
    using radiofx_devel_log::Line;
    const RadioFXValues off;  // what a switched-off line reads as
    const struct {
        std::string text;
        Line::Kind kind;
        uint16_t client;
        bool game;
        RadioFXValues values;
    } cases[] = {
        {radiofx_devel_log::formatRadioFXSet(2, &kAwkward[1]), Line::RadioFXSet, 2, false, kAwkward[1]},
        {radiofx_devel_log::formatRadioFXSet(65535, nullptr), Line::RadioFXSet, 65535, false, off},
        {radiofx_devel_log::formatChainStarted(0, true), Line::ChainStarted, 0, true, off},
        {radiofx_devel_log::formatChainStarted(17, false), Line::ChainStarted, 17, false, off},
        {radiofx_devel_log::formatChainStopped(300), Line::ChainStopped, 300, false, off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Line line;
        // parse returns true only for a recognised radio line.
        ASSERT_TRUE(radiofx_devel_log::parse(c.text, line));
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.client, c.client);
        EXPECT_EQ(line.gameParameters, c.game);
        EXPECT_EQ(line.values, c.values) << describe(line.values);
    }
    // The texts developers and their scripts know.
    EXPECT_EQ(radiofx_devel_log::formatRadioFXSet(5, nullptr), R"(Radio FX of client 5: {"Enabled":false})");
    EXPECT_EQ(radiofx_devel_log::formatChainStarted(5, true),
              "Radio: chain started for client 5 with the game's parameters");
    EXPECT_EQ(radiofx_devel_log::formatChainStarted(5, false), "Radio: chain started for client 5 with the presets");
    EXPECT_EQ(radiofx_devel_log::formatChainStopped(5), "Radio: chain stopped for client 5");
}

// Near misses that parse must refuse. They include an id past the uint16_t range (65536), a
// missing colon, truncated JSON, a non-boolean switch, trailing words, a negative id, and a
// lowercase "radio", which shows the match is case-sensitive.
TEST(DevelLog, OtherLinesAreNotTakenForRadioLines) {
    const char* const texts[] = {
        "",
        "Radio: enabled: true",
        "Radio FX of client : {\"Enabled\":false}",
        "Radio FX of client 65536: {\"Enabled\":false}",
        "Radio FX of client 5 {\"Enabled\":false}",
        "Radio FX of client 5: {\"Enabled\":false",
        "Radio FX of client 5: {\"Enabled\":\"no\"}",
        "Radio: chain started for client 5",
        "Radio: chain started for client 5 with the presets and more",
        "Radio: chain started for client -5 with the presets",
        "Radio: chain stopped for client 5 again",
        "radio: chain stopped for client 5",
    };
    for (const char* text : texts) {
        radiofx_devel_log::Line line;
        // The sentinel 42 shows that a refused line leaves its output unwritten.
        line.client = 42;
        EXPECT_FALSE(radiofx_devel_log::parse(text, line)) << text;
        EXPECT_EQ(line.client, 42) << text << ": untouched";
    }
}

}  // namespace
