// The voices of tandrel-host's talkers: feeds each talker's voice into the simulator's audio thread
// and writes what the plugin made of it to one WAV file per talker (and the voice as sent beside it).
#pragma once

#include "sdk/ts3_sdk.h"
#include "tools/wav_file.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::tools {

class VoiceRecorder {
public:
    // Files go to `folder` (which must exist): STEM.wav holds the processed voice, STEM.input.wav
    // (when writeInput) the voice as it went into the plugin. Successive talks of one client are
    // appended, with `gapFrames` of silence between them so that they can be told apart.
    VoiceRecorder(std::string folder, bool writeInput, size_t gapFrames = 9600);
    ~VoiceRecorder();

    // Main thread. The client starts talking: its next blocks take the voice from the start, for
    // `frames` frames (silence after that). Opens the client's files at its first talk; false and a
    // reason when they cannot be written.
    bool begin(uint64 connection, anyID client, const std::string& stem,
               std::shared_ptr<const std::vector<short>> voice, size_t frames, std::string* error);
    // The talk ended; the files' headers are brought up to date. Blocks that still come (the tail the
    // client plays after the event) are recorded with the talk.
    void end(uint64 connection, anyID client);

    // Audio threads: the source and the observer of the simulator's voice stream (blocks of different
    // connections come on different threads).
    void fill(uint64 connection, anyID client, short* samples, int frames, int channels);
    void processed(uint64 connection, anyID client, const short* samples, int frames, int channels);

    struct File {
        std::string processedPath;
        std::string inputPath;  // empty without input files
        double seconds = 0;     // of voice in the processed file, gaps included
        int talks = 0;
    };
    // Closes every file. False (and the reasons) if one could not be written completely.
    bool finish(std::vector<File>& files, std::string* error);

    // A file name stem for a client: the nickname reduced to letters, digits, '-' and '_', lower
    // case, then '-' and the id ("alice-2"); prefixed by "s<connection>-" when asked to.
    static std::string stem(const std::string& nickname, anyID client, uint64 connection, bool withConnection);

private:
    struct Talker {
        WavWriter processed;
        WavWriter input;
        std::shared_ptr<const std::vector<short>> voice;
        size_t cursor = 0;
        size_t frames = 0;
        bool blockCounted = false;  // the block in flight belongs to a talk
        int talks = 0;
        int writtenTalks = 0;  // talks that have reached the files
    };

    static void writeMono(WavWriter& writer, const short* samples, int frames, int channels);

    std::string folder_;
    bool writeInput_;
    size_t gapFrames_;
    std::mutex mutex_;
    std::map<std::pair<uint64, anyID>, std::unique_ptr<Talker>> talkers_;
};

}  // namespace tandrel::tools
