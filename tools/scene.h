// The scene tandrel-host plays: servers with their channel trees and clients, and a script of who
// talks when, with which voice. Read from a JSON file (docs/scene-format.md) or the built-in scene.
#pragma once

#include "tools/radio_preset.h"
#include "sdk/ts3_sdk.h"

#include <memory>
#include <string>
#include <vector>

namespace tandrel::host {
class Host;
}

namespace tandrel::tools {

struct SceneChannel {
    std::string name;
    std::string password;  // empty: none
    uint64 id = 0;         // always set after parsing (given, or the lowest free id)
    std::vector<SceneChannel> children;
};

struct SceneClient {
    std::string nickname;
    std::vector<std::string> channelPath;  // channel names from the top
    uint64 channel = 0;                    // its id, resolved while parsing
    anyID id = 0;                          // always set after parsing
    bool own = false;
    bool query = false;
    bool inputMuted = false;
    bool outputMuted = false;
    std::string uniqueId;  // empty: the simulator makes one from the id
};

struct SceneServer {
    std::string name;
    std::string address = "127.0.0.1";
    uint64 port = 9987;
    std::string uniqueId;  // empty: the simulator's default
    bool connected = true;
    bool current = false;  // exactly one server is current after parsing
    std::vector<SceneChannel> channels;
    std::vector<SceneClient> clients;

    const SceneClient* client(anyID id) const;
    // "Game/Team A" for a channel id; "" when unknown.
    std::string channelPathText(uint64 id) const;
};

struct SceneTalk {
    size_t server = 0;  // index into Scene::servers
    size_t client = 0;  // index into that server's clients
    double at = 0;      // seconds from the start (of each round when the scene repeats)
    double duration = 0;
    bool whisper = false;
    // Mono 48 kHz samples, at least `duration` long (zeros after a file's end).
    std::shared_ptr<const std::vector<short>> voice;
    std::string voiceText;  // "built-in voice at 210 Hz" or the file's path, for the log
};

// A preset of the Radio FX dialog as the simulated user has set it: "Home", "Whisper" or "Other".
struct ScenePreset {
    std::string name;
    RadioPreset values;
};

struct Scene {
    std::vector<SceneServer> servers;
    std::vector<SceneTalk> talk;  // sorted by start time
    double repeat = 0;            // seconds between starts of the talk script; 0: it plays once
    // Without "presets" in the file: all three switched on with their starting values, so that the
    // effect is heard before a game binds; with it: the ones named (the others as a fresh install).
    std::vector<ScenePreset> presets;
};

// Where and why a scene was refused. line and column are 1-based (0: unknown), path is the JSON
// pointer of the offending value ("" for syntax errors).
struct SceneError {
    int line = 0;
    int column = 0;
    std::string path;
    std::string message;
    // "FILE:LINE:COLUMN: PATH: MESSAGE", leaving out what is unknown.
    std::string format(const std::string& file) const;
};

// Parses and checks a scene. Relative voice file paths are taken from baseDir. Reads the voice
// files (16-bit PCM, resampled to 48 kHz, mixed to mono) and renders the built-in voices. On error
// returns false with `error` set; `scene` is then unchanged.
bool parseScene(const std::string& text, const std::string& baseDir, Scene& scene, SceneError& error);
// The same for a file; relative voice paths are taken from the file's folder.
bool loadSceneFile(const std::string& path, Scene& scene, SceneError& error);

// Writes the presets into the settings file of the plugin named `pluginName` (as ts3plugin_name
// gives it) in the simulated client's configuration folder (configPath ends with '/'), where the
// plugin reads them when it starts.
bool writePresetsFile(const Scene& scene, const std::string& configPath, const std::string& pluginName,
                      std::string* error);

// The built-in scene as JSON text (also printed by tandrel-host --print-scene).
const char* defaultSceneText();

// Builds the scene's servers, channels and clients in the simulator (model only, no events).
// Returns the connection id of each server, in order (they are 1, 2, ... in a fresh Host).
std::vector<uint64> buildScene(const Scene& scene, host::Host& host);

}  // namespace tandrel::tools
