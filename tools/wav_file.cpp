/*
 * Reads and writes 16-bit PCM WAV data and converts audio between channel counts and sample rates.
 * parseWav walks the RIFF chunks of an in-memory file and fills an Audio only when a usable data
 * chunk follows a format chunk; readWav loads a file whole and passes it on. WavWriter streams
 * samples to disk behind a placeholder header that updateHeader() and close() rewrite with the
 * real sizes. It keeps write errors until close() reports them, and writeWav and writeSilence
 * build on it. toMono, monoFloat and resample return new Audio values and leave their input
 * untouched.
 */
#include "tools/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tandrel::tools {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Little-endian reads at byte offset at; the caller must make sure at+1 (at+3 for le32) lies
// inside b.
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// Builds the 44-byte header for 16-bit PCM. For example, 48000 Hz mono gives a byte rate of 96000
// and a block align of 2, and 9600 data bytes give a RIFF size of 9636.
std::string header(int sampleRate, int channels, uint64_t dataBytes) {
    // A RIFF size cannot exceed 32 bits; a longer stream keeps the largest size it can state.
    const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(dataBytes, 0xFFFFFFFFull - 36));
    std::string h;
    h.reserve(44);
    h += "RIFF";
    put32(h, 36 + data);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, kFormatPcm);
    put16(h, static_cast<uint16_t>(channels));
    put32(h, static_cast<uint32_t>(sampleRate));
    put32(h, static_cast<uint32_t>(sampleRate * channels * 2));
    put16(h, static_cast<uint16_t>(channels * 2));
    put16(h, 16);
    h += "data";
    put32(h, data);
    return h;
}

// Sets the reason when one is asked for and returns false, so that callers can write return
// fail(...).
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool parseWav(const std::string& bytes, const std::string& name, Audio& audio, std::string* error) {
    // Needs only the 12 bytes of "RIFF", the size and "WAVE"; the RIFF size field itself is not
    // checked.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return fail(error, name + ": not a WAV file (no RIFF/WAVE header)");

    bool haveFormat = false;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    // Each chunk is a 4-byte id, a 4-byte little-endian size and the body; chunks that are neither
    // format nor data are skipped by their size.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint64_t size = le32(bytes, at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            // Format tag at offset 0, channels at 2, rate at 4, bits at 14. A later format chunk
            // overwrites an earlier one.
            if (size < 16 || body + 16 > bytes.size()) return fail(error, name + ": the format chunk is cut short");
            format = le16(bytes, body);
            channels = le16(bytes, body + 2);
            rate = le32(bytes, body + 4);
            bits = le16(bytes, body + 14);
            if (format == kFormatExtensible) {
                // The extensible layout adds 24 bytes, so the sub-format sits at body+24 and the
                // chunk needs at least 40 bytes.
                if (size < 40 || body + 40 > bytes.size())
                    return fail(error, name + ": the extensible format chunk is cut short");
                format = le16(bytes, body + 24);  // the first two bytes of the sub-format GUID
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return fail(error, name + ": the data chunk comes before the format chunk");
            // The checks run in order and the first one that fails gives the message; only the
            // first data chunk is ever looked at.
            if (format == kFormatFloat)
                return fail(error, name +
                                       ": 32-bit float samples: only 16-bit PCM is read (convert it, e.g. "
                                       "`sox in.wav -b 16 out.wav`)");
            if (format != kFormatPcm)
                return fail(error, name + ": compressed audio (format " + std::to_string(format) +
                                       "): only 16-bit PCM is read");
            if (bits != 16)
                return fail(error, name + ": " + std::to_string(bits) +
                                       "-bit samples: only 16-bit PCM is read (convert it, e.g. "
                                       "`sox in.wav -b 16 out.wav`)");
            if (channels != 1 && channels != 2)
                return fail(error, name + ": " + std::to_string(channels) + " channels: only mono and stereo are read");
            if (rate < 1000 || rate > 384000)
                return fail(error, name + ": implausible sample rate " + std::to_string(rate) + " Hz");
            // Streamed files may state a size larger than what follows; take what is there.
            const size_t available = bytes.size() - std::min(body, bytes.size());
            size_t dataBytes = static_cast<size_t>(std::min<uint64_t>(size, available));
            // Trimmed to whole frames: a stereo body of 10 bytes keeps 8, that is 4 samples or 2
            // frames.
            dataBytes -= dataBytes % (2u * channels);
            Audio result;
            result.sampleRate = static_cast<int>(rate);
            result.channels = channels;
            result.samples.resize(dataBytes / 2);
            for (size_t i = 0; i < result.samples.size(); ++i)
                result.samples[i] = static_cast<short>(le16(bytes, body + 2 * i));
            // audio is replaced only here, so every failure leaves the caller's audio as it was.
            audio = std::move(result);
            return true;
        }
        // An odd size skips one pad byte: a 7-byte chunk whose body starts at b puts the next
        // chunk at b+8. A size past the end moves at beyond the buffer and ends the loop.
        at = body + static_cast<size_t>(size) + (size & 1);  // chunks are padded to even sizes
    }
    // The chunks ran out without a data chunk, and the message depends on whether a format chunk
    // was seen.
    if (!haveFormat) return fail(error, name + ": no format chunk");
    return fail(error, name + ": no data chunk");
}

bool readWav(const std::string& path, Audio& audio, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open " + path + ": " + std::strerror(errno));
    // The whole file is read into memory and parsed at once; the path also serves as the name in
    // error texts.
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return fail(error, "cannot read " + path);
    return parseWav(content.str(), path, audio, error);
}

std::string wavBytes(const Audio& audio) {
    // The header is sized for every sample at 2 bytes, then each sample is appended low byte
    // first: 100 stereo frames give 44 + 400 bytes.
    std::string out = header(audio.sampleRate, audio.channels, audio.samples.size() * 2);
    out.reserve(out.size() + audio.samples.size() * 2);
    for (short s : audio.samples) put16(out, static_cast<uint16_t>(s));
    return out;
}

bool writeWav(const std::string& path, const Audio& audio, std::string* error) {
    WavWriter writer;
    if (!writer.open(path, audio.sampleRate, audio.channels, error)) return false;
    // frames() counts whole frames, so a last sample that does not fill a frame is not written.
    writer.write(audio.samples.data(), audio.frames());
    return writer.close(error);
}

// ----- WavWriter -----

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, int sampleRate, int channels, std::string* error) {
    // A file still open is finished first, so one writer can be reused for several files.
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return fail(error, "cannot write " + path + ": " + std::strerror(errno));
    path_ = path;
    sampleRate_ = sampleRate;
    channels_ = channels;
    frames_ = 0;
    failed_ = false;
    // A header with data size 0 reserves the first 44 bytes. A failed header write is kept in
    // failed_ and reported by close(); open() still returns true.
    const std::string h = header(sampleRate_, channels_, 0);
    failed_ = std::fwrite(h.data(), 1, h.size(), file_) != h.size();
    return true;
}

void WavWriter::write(const short* samples, size_t frames) {
    if (!file_ || frames == 0) return;
    // Counts samples across all channels; frames_ advances even when fwrite fails, and the failure
    // surfaces at close().
    const size_t count = frames * static_cast<size_t>(channels_);
    // WAV is little-endian, as is every machine this runs on; convert anyway to stay correct.
    char buffer[4096];
    size_t done = 0;
    while (done < count) {
        // Up to 2048 samples per pass, which is the 4096-byte buffer's capacity at 2 bytes each.
        const size_t n = std::min(count - done, sizeof buffer / 2);
        for (size_t i = 0; i < n; ++i) {
            const auto v = static_cast<uint16_t>(samples[done + i]);
            buffer[2 * i] = static_cast<char>(v & 0xFF);
            buffer[2 * i + 1] = static_cast<char>(v >> 8);
        }
        if (std::fwrite(buffer, 1, 2 * n, file_) != 2 * n) failed_ = true;
        done += n;
    }
    frames_ += frames;
}

void WavWriter::writeSilence(size_t frames) {
    // One block of 1024 zero frames is reused: 9600 frames go out as nine blocks of 1024 and one
    // of 384. On a closed writer each write() returns at once.
    const std::vector<short> zeros(1024 * static_cast<size_t>(channels_), 0);
    while (frames > 0) {
        const size_t n = std::min<size_t>(frames, 1024);
        write(zeros.data(), n);
        frames -= n;
    }
}

void WavWriter::updateHeader() {
    if (!file_) return;
    // The data size comes from the frames written so far: 48000 mono frames give 96000 bytes.
    const std::string h = header(sampleRate_, channels_, static_cast<uint64_t>(frames_) * 2u * channels_);
    // The current end is remembered so that later writes resume there after the header is
    // rewritten at offset 0; a failed seek is kept for close().
    const long end = std::ftell(file_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file_) != h.size()) failed_ = true;
    if (end < 0 || std::fseek(file_, end, SEEK_SET) != 0) failed_ = true;
    std::fflush(file_);
}

bool WavWriter::close(std::string* error) {
    // A writer that is not open reports success, so closing twice is harmless.
    if (!file_) return true;
    updateHeader();
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    // One message covers a failed header write, data write or fclose; failed_ is cleared only by
    // the next open().
    if (failed_) return fail(error, "writing " + path_ + " failed (disk full?)");
    return true;
}

// ----- conversions -----

Audio toMono(const Audio& audio) {
    // Mono input comes back unchanged as a returned copy.
    if (audio.channels == 1) return audio;
    Audio mono;
    mono.sampleRate = audio.sampleRate;
    mono.channels = 1;
    const size_t frames = audio.frames();
    mono.samples.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        int sum = 0;
        for (int c = 0; c < audio.channels; ++c)
            sum += audio.samples[f * static_cast<size_t>(audio.channels) + static_cast<size_t>(c)];
        // Integer average, truncated toward zero: samples 3 and -4 sum to -1 and give 0. The
        // average of 16-bit values always fits a short.
        mono.samples[f] = static_cast<short>(sum / audio.channels);
    }
    return mono;
}

std::vector<float> monoFloat(const Audio& audio) {
    const Audio mono = toMono(audio);
    std::vector<float> out(mono.samples.size());
    // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(mono.samples[i]) / 32768.0f;
    return out;
}

Audio resample(const Audio& audio, int targetRate) {
    // Equal rates, no channels or a non-positive target rate return the input unchanged.
    if (audio.sampleRate == targetRate || audio.channels < 1 || targetRate <= 0) return audio;
    constexpr int kHalfTaps = 32;
    constexpr double kPi = 3.14159265358979323846;
    const double ratio = static_cast<double>(audio.sampleRate) / targetRate;  // input samples per output sample
    // Cut-off relative to the input rate, a little below the lower Nyquist frequency.
    const double cutoff = 0.95 * std::min(1.0, 1.0 / ratio) * 0.5;
    const size_t inFrames = audio.frames();
    // The length rounds down: 1000 frames from 44100 to 48000 Hz (ratio 0.91875) give 1088 frames.
    const auto outFrames = static_cast<size_t>(std::floor(static_cast<double>(inFrames) / ratio));
    const int ch = audio.channels;

    Audio out;
    out.sampleRate = targetRate;
    out.channels = ch;
    out.samples.resize(outFrames * static_cast<size_t>(ch));
    // The weights depend only on the output position, so they are computed once per output frame
    // and shared by all channels.
    std::vector<double> weights(2 * kHalfTaps);
    for (size_t n = 0; n < outFrames; ++n) {
        const double t = static_cast<double>(n) * ratio;
        const auto base = static_cast<long long>(std::floor(t));
        double sum = 0.0;
        for (int k = 0; k < 2 * kHalfTaps; ++k) {
            // x is the distance from the output position t to input frame base-31+k, so the 64
            // taps span base-31 to base+32.
            const double x = t - static_cast<double>(base - kHalfTaps + 1 + k);
            const double arg = 2.0 * cutoff * x;
            const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
            // Blackman window over ±32 input frames; taps with |x| ≥ 32 get weight 0.
            const double w = 0.42 + 0.5 * std::cos(kPi * x / kHalfTaps) + 0.08 * std::cos(2.0 * kPi * x / kHalfTaps);
            weights[static_cast<size_t>(k)] = std::fabs(x) < kHalfTaps ? 2.0 * cutoff * sinc * w : 0.0;
            sum += weights[static_cast<size_t>(k)];
        }
        for (int c = 0; c < ch; ++c) {
            double acc = 0.0;
            for (int k = 0; k < 2 * kHalfTaps; ++k) {
                const long long i = base - kHalfTaps + 1 + k;
                // Taps outside the input add nothing but still count in sum, so they act as
                // silence and output near the ends is attenuated.
                if (i < 0 || i >= static_cast<long long>(inFrames)) continue;
                acc += weights[static_cast<size_t>(k)] *
                       audio.samples[static_cast<size_t>(i) * static_cast<size_t>(ch) + static_cast<size_t>(c)];
            }
            // Normalised by the weights' sum so that a constant stays constant.
            const double v = sum != 0.0 ? acc / sum : 0.0;
            out.samples[n * static_cast<size_t>(ch) + static_cast<size_t>(c)] =
                static_cast<short>(std::lround(std::clamp(v, -32768.0, 32767.0)));
        }
    }
    return out;
}

}  // namespace tandrel::tools
