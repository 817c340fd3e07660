/*
 * Records each talking client of a simulator. begin() registers a talk and opens one or two WAV
 * writers per (connection, client) key. fill() hands the voice to the audio thread block by block
 * and logs it to the input file, and processed() logs what came back from the plugin. finish()
 * closes everything and lists the files. All talker state sits in one map behind one mutex, shared
 * by the main thread and the audio threads. An entry lives from its first begin() onward, so later
 * talks append to the same files, and each block needs fill() before processed() to be recorded.
 */
#include "tools/voice_recorder.h"

#include <algorithm>
#include <cctype>

namespace tandrel::tools {

VoiceRecorder::VoiceRecorder(std::string folder, bool writeInput, size_t gapFrames)
    : folder_(std::move(folder)), writeInput_(writeInput), gapFrames_(gapFrames) {
    // Adds a trailing '/' so that folder_ + stem forms a path; an empty folder stays empty, so
    // files go to the working directory.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

VoiceRecorder::~VoiceRecorder() {
    std::vector<File> files;
    // Closes whatever is still open and drops the list and the reasons; after an earlier finish()
    // every writer is closed and this does nothing.
    finish(files, nullptr);
}

std::string VoiceRecorder::stem(const std::string& nickname, anyID client, uint64 connection, bool withConnection) {
    std::string name;
    // ASCII letters and digits are kept in lower case, and a run of '-', '_', ' ' or '.' after a
    // kept character becomes one '-'. Everything else is dropped. Example: "Dr. Who_" with client
    // 7 gives "dr-who-" and is trimmed to "dr-who". It then becomes "dr-who-7", or "s1-dr-who-7"
    // with connection 1.
    for (char c : nickname) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) name += static_cast<char>(std::tolower(u));
        else if ((c == '-' || c == '_' || c == ' ' || c == '.') && !name.empty() && name.back() != '-') name += '-';
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    // A nickname with no usable character, such as "...", still yields a stem.
    if (name.empty()) name = "client";
    name += "-" + std::to_string(client);
    return withConnection ? "s" + std::to_string(connection) + "-" + name : name;
}

bool VoiceRecorder::begin(uint64 connection, anyID client, const std::string& stem,
                          std::shared_ptr<const std::vector<short>> voice, size_t frames, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts an empty slot for a new key, and it is erased again when a file cannot be
    // opened, so a failed begin() leaves no talker behind.
    std::unique_ptr<Talker>& slot = talkers_[{connection, client}];
    if (!slot) {
        auto talker = std::make_unique<Talker>();
        if (!talker->processed.open(folder_ + stem + ".wav", 48000, 1, error))
            return talkers_.erase({connection, client}), false;
        if (writeInput_ && !talker->input.open(folder_ + stem + ".input.wav", 48000, 1, error))
            return talkers_.erase({connection, client}), false;
        slot = std::move(talker);
    }
    Talker& t = *slot;
    t.voice = std::move(voice);
    // A null voice gives 0 frames, and a count beyond the voice is clamped, so fill() never reads
    // past the vector; 0 frames make the whole talk silence.
    t.frames = t.voice ? std::min(frames, t.voice->size()) : 0;
    t.cursor = 0;
    // The bump makes the next fill() see writtenTalks != talks and put the gap before this talk's
    // first block.
    ++t.talks;
    return true;
}

void VoiceRecorder::end(uint64 connection, anyID client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = talkers_.find({connection, client});
    if (it == talkers_.end()) return;
    Talker& t = *it->second;
    // The talker stays in the map so that tail blocks are still recorded; an input writer that was
    // never opened ignores the update.
    t.processed.updateHeader();
    t.input.updateHeader();
}

void VoiceRecorder::writeMono(WavWriter& writer, const short* samples, int frames, int channels) {
    if (!writer.isOpen() || frames <= 0) return;
    if (channels == 1) {
        writer.write(samples, static_cast<size_t>(frames));
        return;
    }
    // Works in 1024-frame chunks and keeps only the first channel of each frame, which fill()
    // makes equal to the voice in every channel.
    short mono[1024];
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, 1024);
        for (int i = 0; i < n; ++i) mono[i] = samples[static_cast<size_t>(done + i) * static_cast<size_t>(channels)];
        writer.write(mono, static_cast<size_t>(n));
        done += n;
    }
}

void VoiceRecorder::fill(uint64 connection, anyID client, short* samples, int frames, int channels) {
    const size_t total = static_cast<size_t>(std::max(frames, 0)) * static_cast<size_t>(std::max(channels, 1));
    // Silenced before taking the lock, so a client without a talker, or a block past the voice's
    // end, plays silence. Negative frames count as 0 and channels below 1 as 1.
    std::fill(samples, samples + total, short(0));
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = talkers_.find({connection, client});
    if (it == talkers_.end()) return;
    // Blocks after end() are the talk's tail, the voice the client still had buffered: they belong to
    // the talk that ended (and carry the rest of its voice, if any).
    Talker& t = *it->second;
    // Marks the block so that the matching processed() call writes it.
    t.blockCounted = true;
    if (t.writtenTalks != t.talks) {
        // A new talk: a pause first, unless it is the first one in the files.
        if (t.writtenTalks > 0) {
            t.processed.writeSilence(gapFrames_);
            t.input.writeSilence(gapFrames_);
        }
        t.writtenTalks = t.talks;
    }
    // Copies each mono voice sample into every channel of a frame until the talk's frames run out;
    // the rest of the block stays zero.
    for (int f = 0; f < frames && t.cursor < t.frames; ++f, ++t.cursor)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                (*t.voice)[t.cursor];
    writeMono(t.input, samples, frames, channels);
}

void VoiceRecorder::processed(uint64 connection, anyID client, const short* samples, int frames, int channels) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = talkers_.find({connection, client});
    // Only a block marked by fill() is written, and the mark is cleared, so each filled block
    // reaches the processed file at most once.
    if (it == talkers_.end() || !it->second->blockCounted) return;
    writeMono(it->second->processed, samples, frames, channels);
    it->second->blockCounted = false;
}

bool VoiceRecorder::finish(std::vector<File>& files, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool ok = true;
    std::string reasons;
    for (auto& [key, talker] : talkers_) {
        // Writers closed by an earlier finish() are skipped, so the list holds only the files
        // closed now.
        if (!talker->processed.isOpen()) continue;
        File file;
        file.processedPath = talker->processed.path();
        file.inputPath = talker->input.isOpen() ? talker->input.path() : std::string();
        // Uses the fixed 48000 Hz rate, with gaps and tails included: 57600 frames give 1.2 s.
        file.seconds = static_cast<double>(talker->processed.frames()) / 48000.0;
        file.talks = talker->talks;
        std::string why;
        // The input writer is closed here only when the processed one closed without error, so why
        // holds the reason of whichever failed; reasons are joined with "; ".
        if (!talker->processed.close(&why) || !talker->input.close(&why)) {
            ok = false;
            reasons += (reasons.empty() ? "" : "; ") + why;
        }
        files.push_back(file);
    }
    if (!ok && error) *error = reasons;
    return ok;
}

}  // namespace tandrel::tools
