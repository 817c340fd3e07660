// WAV files for the developer tools: 16-bit PCM, mono or stereo, read whole or written as a stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tandrel::tools {

// Interleaved 16-bit samples.
struct Audio {
    int sampleRate = 48000;
    int channels = 1;
    std::vector<short> samples;  // frames() * channels values

    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
    double seconds() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0.0; }
};

// Reads a RIFF/WAVE file holding 16-bit PCM with one or two channels at any sample rate (plain PCM
// or the extensible format with the PCM sub-format). Anything else is refused with a text that
// says what the file holds and what is needed, e.g. "24-bit samples: only 16-bit PCM is read".
bool readWav(const std::string& path, Audio& audio, std::string* error);
// The same from the bytes of a file (tests; `name` only appears in error texts).
bool parseWav(const std::string& bytes, const std::string& name, Audio& audio, std::string* error);

// The bytes of a 16-bit PCM WAV file holding the audio.
std::string wavBytes(const Audio& audio);
// Writes the audio as a 16-bit PCM WAV file; false and a reason when the file cannot be written.
bool writeWav(const std::string& path, const Audio& audio, std::string* error);

// A 16-bit PCM WAV file written block by block. The header is brought up to date with every
// updateHeader() and on close(), so a file cut short by a crash still plays what was written up
// to the last update.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, int sampleRate, int channels, std::string* error);
    bool isOpen() const { return file_ != nullptr; }
    // frames x channels interleaved samples.
    void write(const short* samples, size_t frames);
    void writeSilence(size_t frames);
    void updateHeader();
    // Updates the header and closes; false when anything went wrong on the way (disk full, ...).
    bool close(std::string* error = nullptr);

    size_t frames() const { return frames_; }
    const std::string& path() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int sampleRate_ = 48000;
    int channels_ = 1;
    size_t frames_ = 0;
    bool failed_ = false;
};

// The audio at another sample rate (windowed-sinc interpolation, band-limited below the lower of
// the two Nyquist frequencies). The same audio when the rates are equal.
Audio resample(const Audio& audio, int targetRate);
// Mono from any channel count (the average of the channels); the rate is kept.
Audio toMono(const Audio& audio);
// Samples scaled to -1..1, one channel (the average of the channels).
std::vector<float> monoFloat(const Audio& audio);

}  // namespace tandrel::tools
