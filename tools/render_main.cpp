// tandrel-render: runs a WAV file (or the built-in speech-like signal) through the plugin's radio
// effect chain with a preset written as /3DSync's "RadioFX" object, in the 480-frame blocks the
// voice client delivers, and draws spectrograms of the voice before and after.
#include "radio/radiofx_chain.h"
#include "radio/radiofx_settings.h"
#include "tools/radio_preset.h"
#include "tools/spectrogram.h"
#include "tools/test_signal.h"
#include "tools/wav_file.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace tools = tandrel::tools;

// A block of 480 frames at 48000 Hz lasts 10 ms.
constexpr int kBlockFrames = 480;
constexpr int kSampleRate = 48000;

// Writes to stdout for --help; the text names the program twice with `program`.
void printUsage(FILE* out, const char* program) {
    std::fprintf(out,
                 "Usage: %s [OPTIONS] INPUT.wav OUTPUT.wav\n"
                 "       %s [OPTIONS] --input-test-signal OUTPUT.wav\n"
                 "\n"
                 "Runs a voice through the radio effect of the Tandrel plugin, as the plugin does for a talker\n"
                 "whom the game gives these parameters with /3DSync, in blocks of 480 frames (10 ms), and\n"
                 "writes the result as a 16-bit WAV file of the same length and channel count.\n"
                 "INPUT.wav is 16-bit PCM, mono or stereo; other sample rates are resampled to 48 kHz.\n"
                 "\n"
                 "Options:\n"
                 "  --preset JSON            the parameters, as the \"RadioFX\" object of /3DSync, e.g.\n"
                 "                           '{\"Enabled\": true, \"FrequencyRangeIn\": [300, 3000],\n"
                 "                             \"RingModulator\": {\"Frequency\": 0, \"Mix\": 0}, \"Fudge\": 2,\n"
                 "                             \"FrequencyRangeOut\": [300, 3000]}'\n"
                 "                           (parts left out are 0, as for a client the game describes first)\n"
                 "  --preset-file FILE       the same object from a file\n"
                 "  --preset-name NAME       a preset of the plugin with its starting values, switched on:\n"
                 "                           Home, Whisper or Other (all three: 300-3000 Hz in and out,\n"
                 "                           fudge 2, no ring modulator); the default\n"
                 "  --input-test-signal      use the built-in speech-like signal instead of INPUT.wav\n"
                 "  --test-seconds N         its length in seconds (default 4)\n"
                 "  --test-pitch HZ          its mean pitch (default 130)\n"
                 "  --save-input FILE        also write the input (e.g. the test signal) as a WAV file\n"
                 "  --spectrogram-before PNG draw the input's spectrogram\n"
                 "  --spectrogram-after PNG  draw the output's spectrogram\n"
                 "  --spectrograms PREFIX    both, as PREFIX-before.png and PREFIX-after.png\n"
                 "  --title TEXT             title of the pictures (default: the preset's values)\n"
                 "  --max-frequency HZ       top of the pictures (default 8000)\n"
                 "  -h, --help               show this help and exit\n"
                 "\n"
                 "Exit status: 0 on success, 1 when a file cannot be read or written, 2 for a bad command line\n"
                 "or preset.\n",
                 program, program);
}

// Filled by parseOptions, where an empty string means the option was not given and the number
// ranges are enforced.
struct Options {
    std::string input, output;
    bool testSignal = false;
    double testSeconds = 4.0;
    double testPitch = 130.0;
    std::string presetText, presetFile, presetName;
    std::string saveInput;
    std::string before, after;
    std::string title;
    double maxFrequency = 8000;
};

// Reads the whole file as bytes. It returns false when the file cannot be opened or the read
// fails.
bool readFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return !in.bad();
}

// Returns -1 to go on, 0 after --help, or 2 after printing a usage error. Both "--opt value" and
// "--opt=value" are accepted, with the value split off only for arguments starting with "--".
int parseOptions(int argc, char** argv, Options& o) {
    // Returns 2, so each check can end with `return usageError(...)`.
    auto usageError = [argv](const std::string& text) {
        std::fprintf(stderr, "tandrel-render: %s\n(try %s --help)\n", text.c_str(), argv[0]);
        return 2;
    };
    std::vector<std::string> positional;
    std::string prefix;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first '=', so "--title=A=B" gives the value "A=B".
        const size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        // Takes the value from "=value" or from the next argument, which it then skips by
        // advancing `i`. An empty value counts as missing.
        auto take = [&](std::string& out) {
            if (hasValue) {
                out = value;
                return !out.empty();
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return !out.empty();
        };
        // The whole text must be a number within [lo, hi]; "4s" fails because `end` stops at 's'.
        auto takeNumber = [&](double& out, double lo, double hi) {
            std::string text;
            if (!take(text)) return false;
            char* end = nullptr;
            out = std::strtod(text.c_str(), &end);
            return *end == '\0' && out >= lo && out <= hi;
        };
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout, argv[0]);
            return 0;
        } else if (arg == "--preset") {
            if (!take(o.presetText)) return usageError("--preset needs a JSON object");
        } else if (arg == "--preset-file") {
            if (!take(o.presetFile)) return usageError("--preset-file needs a file");
        } else if (arg == "--preset-name") {
            if (!take(o.presetName) || (o.presetName != "Home" && o.presetName != "Whisper" && o.presetName != "Other"))
                return usageError("--preset-name takes Home, Whisper or Other");
        } else if (arg == "--input-test-signal" && !hasValue) {
            o.testSignal = true;
        } else if (arg == "--test-seconds") {
            if (!takeNumber(o.testSeconds, 0.01, 3600))
                return usageError("--test-seconds takes a number of seconds from 0.01 to 3600");
        } else if (arg == "--test-pitch") {
            if (!takeNumber(o.testPitch, 50, 500))
                return usageError("--test-pitch takes a frequency from 50 to 500 Hz");
        } else if (arg == "--save-input") {
            if (!take(o.saveInput)) return usageError("--save-input needs a file");
        } else if (arg == "--spectrogram-before") {
            if (!take(o.before)) return usageError("--spectrogram-before needs a PNG file");
        } else if (arg == "--spectrogram-after") {
            if (!take(o.after)) return usageError("--spectrogram-after needs a PNG file");
        } else if (arg == "--spectrograms") {
            if (!take(prefix)) return usageError("--spectrograms needs a file name prefix");
        } else if (arg == "--title") {
            if (!take(o.title)) return usageError("--title needs a text");
        } else if (arg == "--max-frequency") {
            if (!takeNumber(o.maxFrequency, 500, 24000))
                return usageError("--max-frequency takes a frequency from 500 to 24000 Hz");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + std::string(argv[i]));
        } else {
            positional.push_back(arg);
        }
    }
    // Runs after the loop, so the prefix fills only the pictures not named explicitly, whatever
    // the option order.
    if (!prefix.empty()) {
        if (o.before.empty()) o.before = prefix + "-before.png";
        if (o.after.empty()) o.after = prefix + "-after.png";
    }
    // The bools add up as integers; more than one preset source is refused, and none means the
    // default values.
    if ((!o.presetText.empty()) + (!o.presetFile.empty()) + (!o.presetName.empty()) > 1)
        return usageError("give one of --preset, --preset-file and --preset-name");
    // The test signal replaces INPUT.wav, so only OUTPUT.wav is then expected.
    const size_t wanted = o.testSignal ? 1 : 2;
    if (positional.size() != wanted)
        return usageError(o.testSignal ? "with --input-test-signal give only OUTPUT.wav"
                                       : "give INPUT.wav and OUTPUT.wav (or --input-test-signal and OUTPUT.wav)");
    if (!o.testSignal) o.input = positional[0];
    o.output = positional.back();
    // -1 tells main that parsing succeeded and processing should go on.
    return -1;
}

// Draws the samples at kSampleRate, so they must already be at 48 kHz.
bool savePicture(const std::vector<float>& samples, const std::string& path, const QString& title,
                 double maxFrequency) {
    tools::SpectrogramOptions options;
    options.title = title;
    options.maxFrequency = maxFrequency;
    const QImage image = tools::renderSpectrogram(samples, kSampleRate, options);
    if (!image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "tandrel-render: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("tandrel-render: wrote %s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // A status of 0 or more ends the program: 0 after --help, 2 after a usage error.
    if (const int status = parseOptions(argc, argv, o); status >= 0) return status;

    // The preset first: a mistake there should not cost a long render.
    tools::RadioPreset preset = tools::RadioPreset::defaults();
    // --preset-name changes only this label; the values stay those of defaults(), the same for all
    // three names.
    std::string presetLabel = o.presetName.empty() ? "Home" : o.presetName;
    std::string error;
    // The file's content becomes `presetText`, so inline and file presets go through the same
    // parser.
    if (!o.presetFile.empty() && !readFile(o.presetFile, o.presetText)) {
        std::fprintf(stderr, "tandrel-render: cannot read the preset file %s\n", o.presetFile.c_str());
        return 1;
    }
    if (!o.presetText.empty()) {
        if (!tools::parseRadioPresetText(o.presetText, preset, &error)) {
            std::fprintf(stderr, "tandrel-render: bad preset: %s\n", error.c_str());
            return 2;
        }
        // The label is the title if given, else "preset" for inline JSON, else the file's base
        // name, e.g. "radio.json" gives "radio".
        presetLabel = !o.title.empty()       ? o.title
                      : o.presetFile.empty() ? std::string("preset")
                                             : QFileInfo(QString::fromStdString(o.presetFile)).baseName().toStdString();
    }

    tools::Audio input;
    QString inputLabel;
    if (o.testSignal) {
        tools::TestSignalOptions signal;
        signal.seconds = o.testSeconds;
        signal.pitch = o.testPitch;
        input.samples = tools::speechLikeSignal(signal);
        inputLabel = QStringLiteral("built-in test signal (%1 Hz)").arg(o.testPitch);
    } else {
        if (!tools::readWav(o.input, input, &error)) {
            std::fprintf(stderr, "tandrel-render: %s\n", error.c_str());
            return 1;
        }
        // Resampling happens before saving and processing, so the chain always sees 48 kHz.
        if (input.sampleRate != kSampleRate) {
            std::fprintf(stderr, "tandrel-render: %s is at %d Hz; resampled to 48000 Hz as the voice client would\n",
                         o.input.c_str(), input.sampleRate);
            input = tools::resample(input, kSampleRate);
        }
        inputLabel = QFileInfo(QString::fromStdString(o.input)).fileName();
    }
    // Saved after any resampling, so the file holds exactly what the chain receives.
    if (!o.saveInput.empty() && !tools::writeWav(o.saveInput, input, &error)) {
        std::fprintf(stderr, "tandrel-render: %s\n", error.c_str());
        return 1;
    }

    // The chain as the radio module runs it: one chain for the talker, parameters shared.
    auto settings = std::make_shared<RadioFX_Settings>();
    // The chain keeps the shared settings, so the preset must be applied before processing starts.
    preset.applyTo(*settings);
    RadioFX_Chain chain(settings);
    // Starts as a copy, so the output has the input's length and channel count; each block
    // overwrites its part.
    tools::Audio output = input;
    const size_t channels = static_cast<size_t>(input.channels);
    const size_t frames = input.frames();
    // Interleaved samples, 480 frames times the channel count.
    std::vector<short> block(kBlockFrames * channels);
    for (size_t at = 0; at < frames; at += kBlockFrames) {
        // The client always hands over whole blocks; the last one is padded with silence.
        const size_t n = std::min<size_t>(kBlockFrames, frames - at);
        // Clearing on every pass keeps samples from the previous block out of the padded tail.
        std::fill(block.begin(), block.end(), short(0));
        std::copy_n(input.samples.begin() + static_cast<std::ptrdiff_t>(at * channels), n * channels, block.begin());
        // The chain keeps state from block to block, so blocks must go in order.
        chain.process(block.data(), kBlockFrames, input.channels);
        // Only the n real frames are copied back and the padded output is dropped, so the output
        // keeps the input's length.
        std::copy_n(block.begin(), n * channels, output.samples.begin() + static_cast<std::ptrdiff_t>(at * channels));
    }
    if (!tools::writeWav(o.output, output, &error)) {
        std::fprintf(stderr, "tandrel-render: %s\n", error.c_str());
        return 1;
    }
    std::printf("tandrel-render: %s, %.2f s, %s -> %s\n", presetLabel.c_str(), output.seconds(),
                preset.describe().c_str(), o.output.c_str());

    // Without pictures the program ends before a Qt application is created.
    if (o.before.empty() && o.after.empty()) return 0;
    // Text in the pictures needs a GUI application; without a display it draws offscreen.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // By default the title combines the label and the preset description.
    const QString title = o.title.empty() ? QString::fromStdString(presetLabel + ": " + preset.describe())
                                          : QString::fromStdString(o.title);
    // The first picture that fails ends the program with status 1, so the second is not attempted.
    if (!o.before.empty() &&
        !savePicture(tools::monoFloat(input), o.before, QStringLiteral("Before: ") + inputLabel, o.maxFrequency))
        return 1;
    if (!o.after.empty() &&
        !savePicture(tools::monoFloat(output), o.after, QStringLiteral("After: ") + title, o.maxFrequency))
        return 1;
    return 0;
}
