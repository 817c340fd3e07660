// WAV files: what is written reads back the same, and what cannot be read says why.
#include "tools/spectrogram.h"
#include "tools/wav_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>

namespace tandrel::tools {
namespace {

// Writes the value little-endian, low byte first: 0x1234 gives 0x34 then 0x12.
std::string le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// Built as two le16 halves, low half first, which gives the four bytes in little-endian order.
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// The size field counts only the body, and an odd body gets one pad byte: "LIST" with "abc" makes
// 4 + 4 + 3 + 1 = 12 bytes.
std::string chunk(const std::string& id, const std::string& body) {
    std::string out = id + le32(static_cast<unsigned>(body.size())) + body;
    if (body.size() % 2) out += '\0';
    return out;
}

// Writes a 16-byte PCM format body. Byte rate is rate × channels × bits / 8 and block align is
// channels × bits / 8, so 48000 Hz mono 16-bit gives 96000 and 2.
std::string fmt(unsigned format, unsigned channels, unsigned rate, unsigned bits) {
    return chunk("fmt ", le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                             le16(channels * bits / 8) + le16(bits));
}

std::string riff(const std::string& chunks) {
    // The RIFF size counts the four bytes of "WAVE" plus every chunk after it.
    return "RIFF" + le32(static_cast<unsigned>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Audio sine(int rate, int channels, size_t frames, double frequency, double amplitude) {
    Audio a;
    a.sampleRate = rate;
    a.channels = channels;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            a.samples.push_back(static_cast<short>(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate))));
    return a;
}

TEST(Wav, WrittenFilesReadBackUnchanged) {
    QTemporaryDir folder;
    struct Case {
        int rate, channels;
        size_t frames;
    };
    for (const Case& c :
         {Case{48000, 1, 0}, Case{48000, 1, 1000}, Case{44100, 2, 777}, Case{8000, 1, 1}, Case{96000, 2, 4800}}) {
        Audio original = sine(c.rate, c.channels, c.frames, 440, 30000);
        // A 30000-amplitude sine never reaches -32768, so the last sample is forced to that
        // minimum.
        if (!original.samples.empty()) original.samples.back() = -32768;  // the extremes survive
        const std::string path = folder.filePath("a.wav").toStdString();
        std::string error;
        ASSERT_TRUE(writeWav(path, original, &error)) << error;
        const std::string bytes = readBytes(path);
        EXPECT_EQ(bytes, wavBytes(original));
        // 777 stereo frames, for example, make 44 + 2 × 1554 = 3152 bytes.
        EXPECT_EQ(bytes.size(), 44 + 2 * original.samples.size()) << "a plain 44-byte header";
        Audio back;
        ASSERT_TRUE(readWav(path, back, &error)) << error;
        EXPECT_EQ(back.sampleRate, c.rate);
        EXPECT_EQ(back.channels, c.channels);
        EXPECT_EQ(back.samples, original.samples);
    }
}

TEST(Wav, ReadsExtensiblePcmAndSkipsOtherChunks) {
    const std::string pcmGuid = le16(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    // 0xFFFE marks the extensible layout. Byte rate 192000 is 48000 × 4 and block align 4 is two
    // 16-bit channels, followed by 22 extension bytes.
    const std::string extensible = chunk("fmt ", le16(0xFFFE) + le16(2) + le32(48000) + le32(192000) + le16(4) +
                                                     le16(16) + le16(22) + le16(16) + le32(3) + pcmGuid);
    const std::string data = le16(1) + le16(2) + le16(0xFFFF) + le16(0x8000);
    Audio audio;
    std::string error;
    // The LIST chunk's odd body forces the parser to skip its pad byte before it can find the
    // format chunk.
    ASSERT_TRUE(parseWav(riff(chunk("LIST", "odd") + extensible + chunk("data", data)), "x.wav", audio, &error))
        << error;
    EXPECT_EQ(audio.channels, 2);
    // The bytes are read as signed 16-bit, so 0xFFFF is -1 and 0x8000 is -32768.
    EXPECT_EQ(audio.samples, (std::vector<short>{1, 2, -1, -32768}));

    // A streamed file whose data size says more than there is: what is there is read.
    std::string cut = riff(fmt(1, 1, 48000, 16) + "data" + le32(1000) + le16(7) + le16(8));
    ASSERT_TRUE(parseWav(cut, "cut.wav", audio, &error)) << error;
    EXPECT_EQ(audio.samples, (std::vector<short>{7, 8}));
}

TEST(Wav, RefusesWhatItCannotReadWithTheReason) {
    const std::string data = chunk("data", le16(0) + le16(0));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "not a WAV file"},
        {"text", "hello, this is not audio at all", "not a WAV file"},
        {"24-bit", riff(fmt(1, 1, 48000, 24) + data), "24-bit samples: only 16-bit PCM is read"},
        {"8-bit", riff(fmt(1, 1, 8000, 8) + data), "8-bit samples"},
        {"float", riff(fmt(3, 1, 48000, 32) + data), "32-bit float samples"},
        {"compressed", riff(fmt(2, 1, 48000, 4) + data), "compressed audio (format 2)"},
        {"surround", riff(fmt(1, 6, 48000, 16) + data), "6 channels: only mono and stereo"},
        {"no data", riff(fmt(1, 1, 48000, 16)), "no data chunk"},
        {"no format", riff(data), "data chunk comes before the format chunk"},
        {"nothing", riff(""), "no format chunk"},
        {"format cut short", riff("fmt " + le32(16) + le16(1)), "format chunk is cut short"},
        {"silly rate", riff(fmt(1, 1, 10, 16) + data), "implausible sample rate 10 Hz"},
    };
    for (const Case& c : cases) {
        Audio audio;
        // The odd rate is a sentinel that proves a refused file leaves the output unchanged.
        audio.sampleRate = 1234;
        std::string error;
        EXPECT_FALSE(parseWav(c.bytes, "in.wav", audio, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        // rfind with position 0 only matches at the start, so this requires the message to begin
        // with the file name.
        EXPECT_EQ(error.rfind("in.wav: ", 0), 0u) << c.name << ": names the file";
        EXPECT_EQ(audio.sampleRate, 1234) << c.name << ": untouched";
    }
    Audio audio;
    std::string error;
    // A missing file fails at opening, and the message carries the path.
    EXPECT_FALSE(readWav("/nonexistent/voice.wav", audio, &error));
    EXPECT_NE(error.find("cannot open /nonexistent/voice.wav"), std::string::npos) << error;
}

TEST(Wav, StreamedFileIsValidAfterEachHeaderUpdate) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("stream.wav").toStdString();
    WavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, 48000, 1, &error)) << error;
    const std::vector<short> block(480, 1000);
    writer.write(block.data(), block.size());
    // 480 voiced frames plus 100 silent ones make 580, so the last of them is 0. After
    // updateHeader the file on disk already parses.
    writer.writeSilence(100);
    writer.updateHeader();
    Audio partial;
    ASSERT_TRUE(parseWav(readBytes(path), "stream.wav", partial, &error)) << error;
    EXPECT_EQ(partial.frames(), 580u) << "a run cut short still plays what was written";
    EXPECT_EQ(partial.samples[579], 0);
    writer.write(block.data(), block.size());
    EXPECT_TRUE(writer.close(&error)) << error;
    Audio whole;
    ASSERT_TRUE(readWav(path, whole, &error)) << error;
    // A second 480-frame block brings the total to 1060.
    EXPECT_EQ(whole.frames(), 1060u);

    // The folder "missing" does not exist, so open fails and reports "cannot write".
    EXPECT_FALSE(writer.open(folder.filePath("missing/x.wav").toStdString(), 48000, 1, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

// The loudest FFT bin of the first 32768 samples of channel 0, in Hz.
double dominantFrequency(const Audio& audio) {
    // Zero-padding to 32768 points gives bins 48000 / 32768 ≈ 1.46 Hz apart at 48 kHz. Stepping by
    // the channel count picks out channel 0.
    std::vector<std::complex<double>> data(32768);
    for (size_t i = 0; i < data.size() && i < audio.frames(); ++i)
        data[i] = audio.samples[i * static_cast<size_t>(audio.channels)];
    fft(data);
    // The search starts at bin 1 so DC is never chosen, and it stops below n/2 where the mirror
    // half begins.
    size_t best = 1;
    for (size_t k = 1; k < data.size() / 2; ++k)
        if (std::abs(data[k]) > std::abs(data[best])) best = k;
    return static_cast<double>(best) * audio.sampleRate / static_cast<double>(data.size());
}

TEST(Wav, ResamplingKeepsPitchLengthAndLevel) {
    for (int rate : {44100, 22050, 96000}) {
        // One second at the source rate, so a length-preserving resample must give about 48000
        // frames.
        const Audio in = sine(rate, 2, static_cast<size_t>(rate), 1000, 16000);
        const Audio out = resample(in, 48000);
        EXPECT_EQ(out.sampleRate, 48000);
        EXPECT_EQ(out.channels, 2);
        EXPECT_NEAR(static_cast<double>(out.frames()), 48000, 1) << rate;
        EXPECT_NEAR(dominantFrequency(out), 1000, 2) << rate;
        short peak = 0;
        // The first and last 1000 samples are left out, so only the middle of the output is held
        // to 16000 ± 200.
        for (size_t i = 1000; i < out.samples.size() - 1000; ++i)
            peak = std::max<short>(peak, static_cast<short>(std::abs(out.samples[i])));
        EXPECT_NEAR(peak, 16000, 200) << rate;
    }
    // Above the new Nyquist frequency nothing is left (no aliasing into the voice band).
    const Audio high = sine(96000, 1, 96000, 30000, 16000);
    const Audio down = resample(high, 48000);
    short peak = 0;
    for (size_t i = 1000; i < down.samples.size() - 1000; ++i)
        peak = std::max<short>(peak, static_cast<short>(std::abs(down.samples[i])));
    EXPECT_LT(peak, 200);
    const Audio same = sine(48000, 1, 100, 100, 100);
    // Resampling to the same rate returns the samples unchanged.
    EXPECT_EQ(resample(same, 48000).samples, same.samples);
}

TEST(Wav, StereoBecomesTheAverageInMono) {
    Audio stereo;
    stereo.channels = 2;
    stereo.samples = {100, 300, -32768, -32768, 32767, 1};
    const Audio mono = toMono(stereo);
    EXPECT_EQ(mono.channels, 1);
    // Each pair is averaged without overflowing short: (100 + 300) / 2 = 200, (-32768 - 32768) / 2
    // = -32768, and (32767 + 1) / 2 = 16384.
    EXPECT_EQ(mono.samples, (std::vector<short>{200, -32768, 16384}));
    const std::vector<float> f = monoFloat(stereo);
    ASSERT_EQ(f.size(), 3u);
    // The scale maps -32768 to exactly -1.0.
    EXPECT_FLOAT_EQ(f[1], -1.0f);
}

}  // namespace
}  // namespace tandrel::tools

namespace tandrel::tools {
namespace {

// Damaged files (cut short, bytes flipped) are read or refused with a reason, never read past
// their end (run under AddressSanitizer).
TEST(Wav, DamagedFilesAreReadOrRefusedSafely) {
    // 300 stereo frames give 1200 bytes of sample data. wavBytes(...).substr(44) keeps only those
    // bytes after the 44-byte header.
    const Audio original = sine(44100, 2, 300, 440, 20000);
    const std::string good =
        riff(chunk("LIST", "abc") + fmt(1, 2, 44100, 16) + chunk("data", wavBytes(original).substr(44)));
    // A linear congruential generator with a fixed seed makes all 3000 damaged inputs the same on
    // every run. Returning state >> 8 drops the weakest low bits.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        // The cut length runs from 0 to the full size inclusive, so both the empty input and the
        // undamaged file can occur.
        std::string bytes = good.substr(0, next() % (good.size() + 1));
        // Zero to three random bytes are overwritten, and only when something is left to
        // overwrite.
        for (int flips = static_cast<int>(next() % 4); flips > 0 && !bytes.empty(); --flips)
            bytes[next() % bytes.size()] = static_cast<char>(next());
        Audio audio;
        std::string error;
        if (parseWav(bytes, "x.wav", audio, &error)) {
            // Each sample needs two input bytes, so an accepted file can never yield more samples
            // than its bytes allow, and only whole frames are kept.
            EXPECT_LE(audio.samples.size() * 2, bytes.size());
            EXPECT_EQ(audio.samples.size() % static_cast<size_t>(audio.channels), 0u);
        } else {
            // A refused file must still say why.
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
}  // namespace tandrel::tools
