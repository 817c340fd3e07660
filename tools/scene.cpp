/*
 * Turns a JSON scene text into a Scene of servers, channel trees, clients, talk entries and radio
 * presets, and refuses bad input with a message that names the JSON pointer and the line and
 * column of the offending value. parseScene first lets nlohmann parse the text. A Reader then
 * checks the tree, while its Locator rescans the raw text for value positions and repeated keys.
 * The Reader fills gaps as it goes: the current tab, channel and client ids, talk durations, and
 * the voice samples of each talk, built in or read from a WAV file. A parsed Scene then goes to
 * buildScene, which recreates it in a host::Host, and to writePresetsFile, which stores its
 * presets.
 */
#include "tools/scene.h"

#include "host/host.h"
#include "tools/test_signal.h"
#include "tools/wav_file.h"

#include "radio/radiofx_preset_ini.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

namespace tandrel::tools {

using nlohmann::json;

namespace {

// Rate of every voice buffer: WAV voices are resampled to it, and padding lengths are counted in
// it.
constexpr int kSampleRate = 48000;
// Upper bound in seconds for "at", "duration" and "repeat".
constexpr double kMaxSeconds = 3600.0;
// Length of a built-in voice talk that gives no "duration".
constexpr double kDefaultBuiltinSeconds = 3.0;
// Pitches of the built-in voice, one per talking client in order, so that talkers sound apart.
constexpr double kBuiltinPitches[] = {210, 115, 165, 95, 240, 140};

// ---------------------------------------------------------------------------------------------
// Where each value of a JSON text begins, by JSON pointer, for error messages. nlohmann's parser
// keeps no positions, so a second, small pass over the (already validated) text finds them. It also
// finds repeated keys, which the parser silently resolves by keeping the last.
// ---------------------------------------------------------------------------------------------
class Locator {
public:
    explicit Locator(const std::string& text) : text_(text) {
        // When the text opens with these three marker bytes, scanning starts after them, but pos_
        // stays an offset into the whole text, so recorded offsets still index the same string
        // that lineAndColumn is given.
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
        // The root is recorded under the empty pointer, so fail() always finds at least one
        // position when it walks up a path.
        value("");
    }

    // Offset of the value at the pointer (of its key, for an object member); npos when unknown.
    size_t offset(const std::string& pointer) const {
        // A pointer the scan never reached yields npos, and callers then try its parent.
        const auto it = offsets_.find(pointer);
        return it == offsets_.end() ? std::string::npos : it->second;
    }
    // Only the first repeated key in text order is kept.
    bool hasDuplicate() const { return duplicateOffset_ != std::string::npos; }
    size_t duplicateOffset() const { return duplicateOffset_; }
    const std::string& duplicatePath() const { return duplicatePath_; }

    // Escapes a key as a JSON pointer token: "~" becomes "~0" and "/" becomes "~1", so "a/b~c"
    // gives "a~1b~0c" and a key holding a slash does not split the path.
    static std::string escape(const std::string& key) {
        std::string out;
        for (char c : key) {
            if (c == '~') out += "~0";
            else if (c == '/') out += "~1";
            else out += c;
        }
        return out;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    void skipSpace() {
        // Only the four JSON whitespace characters are skipped.
        while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // Walks one value recursively and records where it starts, then consumes it: objects and
    // arrays member by member, strings through string(), and anything else up to the next
    // delimiter.
    void value(const std::string& pointer) {
        skipSpace();
        // The first record wins. An object member's pointer already holds its key's offset, set
        // before this call, so errors point at the key rather than at the value after the colon.
        if (!offsets_.count(pointer)) offsets_[pointer] = pos_;
        if (atEnd()) return;
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            // Keys seen in this object only; the same key in a sibling or nested object is not a
            // repeat.
            std::set<std::string> keys;
            for (;;) {
                skipSpace();
                if (atEnd()) return;
                if (text_[pos_] == '}') {
                    ++pos_;
                    return;
                }
                // Commas are just stepped over; the parser has already accepted the text, so the
                // scan need not check where they stand.
                if (text_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                const size_t keyOffset = pos_;
                const std::string key = string();
                const std::string member = pointer + "/" + escape(key);
                // insert fails on a repeat; only the first repeat met in text order is kept for
                // the error.
                if (!keys.insert(key).second && duplicateOffset_ == std::string::npos) {
                    duplicateOffset_ = keyOffset;
                    duplicatePath_ = member;
                }
                // On a repeat this is overwritten, so a repeated key's pointer ends at its last
                // occurrence, which is the value nlohmann keeps.
                offsets_[member] = keyOffset;
                skipSpace();
                if (!atEnd() && text_[pos_] == ':') ++pos_;
                value(member);
            }
        } else if (c == '[') {
            ++pos_;
            // Indices count elements, not commas, so "[1, 2]" records "/0" and "/1" under the
            // array's pointer.
            size_t index = 0;
            for (;;) {
                skipSpace();
                if (atEnd()) return;
                if (text_[pos_] == ']') {
                    ++pos_;
                    return;
                }
                if (text_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                value(pointer + "/" + std::to_string(index++));
            }
        } else if (c == '"') {
            // The decoded content is dropped; only the advance of pos_ matters here.
            string();
        } else {
            while (!atEnd() && std::string(",]} \t\r\n").find(text_[pos_]) == std::string::npos) ++pos_;
        }
    }

    // Reads a string literal and returns its decoded UTF-8 content.
    std::string string() {
        std::string out;
        // Not at a quote: returns an empty key without moving.
        if (atEnd() || text_[pos_] != '"') return out;
        ++pos_;
        while (!atEnd() && text_[pos_] != '"') {
            char c = text_[pos_++];
            // Ordinary characters, and a backslash at the very end, are copied as they are.
            if (c != '\\' || atEnd()) {
                out += c;
                continue;
            }
            c = text_[pos_++];
            switch (c) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned long code = hex4();
                    if (code >= 0xD800 && code < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        const unsigned long low = hex4();
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    out += c;
                    break;
            }
        }
        // Steps over the closing quote when there is one.
        if (!atEnd()) ++pos_;
        return out;
    }

    // Reads up to four hex digits. (h | 0x20) folds upper-case letters to lower case, so "A" and
    // "a" both give 10, and "00E9" gives 0xE9.
    unsigned long hex4() {
        unsigned long v = 0;
        for (int i = 0; i < 4 && !atEnd(); ++i) {
            const char h = text_[pos_++];
            v = v * 16 + static_cast<unsigned long>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        return v;
    }

    // Encodes a code point as one to four UTF-8 bytes. For example, 0xE9 gives 0xC3 0xA9, that is
    // 0xC0 | 3 and then 0x80 | 0x29.
    static void appendUtf8(std::string& out, unsigned long code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // The scanned text is held by reference, so it must outlive the Locator.
    const std::string& text_;
    size_t pos_ = 0;
    // Maps a JSON pointer to a byte offset: the key's offset for an object member, the value's own
    // offset otherwise.
    std::unordered_map<std::string, size_t> offsets_;
    size_t duplicateOffset_ = std::string::npos;
    std::string duplicatePath_;
};

// 1-based line and column (in characters, not bytes) of a byte offset.
void lineAndColumn(const std::string& text, size_t offset, int& line, int& column) {
    line = 1;
    column = 1;
    // An offset past the end is clamped, which gives the position just after the last character.
    offset = std::min(offset, text.size());
    for (size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// Joins names with "/", so {"Game", "Team A"} gives "Game/Team A"; used only in messages.
std::string joinPath(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : "/") + n;
    return out;
}

// The checks of one scene text: every refusal names the JSON pointer of the value and where it is.
class Reader {
public:
    // Holds the text and the caller's error by reference. The Locator is built here and scans the
    // whole text once, before any check runs.
    Reader(const std::string& text, const std::string& baseDir, SceneError& error)
        : text_(text), baseDir_(baseDir), locator_(text), error_(error) {}

    bool read(const json& root, Scene& scene);

private:
    // Always returns false, so a check can end with "return fail(...)". The error is reset first.
    // Its position comes from the path, or else from the nearest ancestor the Locator knows:
    // "/servers/0/port" falls back to "/servers/0", and so on up to the root.
    bool fail(const std::string& path, const std::string& message) {
        error_ = SceneError();
        error_.path = path;
        error_.message = message;
        // The closest enclosing value that has a position.
        std::string p = path;
        for (;;) {
            const size_t at = locator_.offset(p);
            if (at != std::string::npos) {
                lineAndColumn(text_, at, error_.line, error_.column);
                break;
            }
            if (p.empty()) break;
            // For a path such as "/servers", rfind gives 0, so the next try is the empty root
            // pointer.
            p = p.substr(0, p.rfind('/'));
        }
        return false;
    }

    // Accepts only an object whose keys all appear in keys. The first unknown key fails, and the
    // message lists the known ones, so a misspelled key is reported instead of being ignored.
    bool object(const json& value, const std::string& path, std::initializer_list<const char*> keys) {
        if (!value.is_object()) return fail(path, std::string("must be an object, not ") + value.type_name());
        for (const auto& item : value.items()) {
            bool known = false;
            std::string list;
            for (const char* k : keys) {
                known = known || item.key() == k;
                list += (list.empty() ? "" : ", ") + std::string(k);
            }
            if (!known)
                return fail(path + "/" + Locator::escape(item.key()),
                            "unknown key " + inQuotes(item.key()) + " (known here: " + list + ")");
        }
        return true;
    }

    // Pointer into object; nullptr when the key is absent.
    const json* member(const json& object, const char* key) const {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // A missing optional key returns true and leaves out as it was, so a default set beforehand
    // survives. A missing required key fails at the parent's path; a wrong type fails at the key's
    // path.
    bool string(const json& object, const std::string& path, const char* key, bool required, std::string& out) {
        const json* v = member(object, key);
        if (!v) return !required || fail(path, std::string("the key ") + inQuotes(key) + " is missing");
        if (!v->is_string()) return fail(path + "/" + key, std::string("must be a string, not ") + v->type_name());
        out = v->get<std::string>();
        return true;
    }

    // An absent key keeps out's current value.
    bool boolean(const json& object, const std::string& path, const char* key, bool& out) {
        const json* v = member(object, key);
        if (!v) return true;
        if (!v->is_boolean())
            return fail(path + "/" + key, std::string("must be true or false, not ") + v->type_name());
        out = v->get<bool>();
        return true;
    }

    // The bounds are inclusive, and the check is written negated so that any failing comparison
    // refuses the value: a port of 65535 passes, 65536 does not.
    bool number(const json& object, const std::string& path, const char* key, bool required, double lo, double hi,
                double& out) {
        const json* v = member(object, key);
        if (!v) return !required || fail(path, std::string("the key ") + inQuotes(key) + " is missing");
        if (!v->is_number()) return fail(path + "/" + key, std::string("must be a number, not ") + v->type_name());
        const double d = v->get<double>();
        if (!(d >= lo && d <= hi)) {
            std::ostringstream range;
            range << "must lie between " << lo << " and " << hi << ", not " << d;
            return fail(path + "/" + key, range.str());
        }
        out = d;
        return true;
    }

    // Ids are optional. An absent one leaves out unchanged, and callers keep it at 0 to mean
    // "assign one later". Only integer literals from 1 to max pass, so 0, negatives and 2.5 are
    // refused.
    bool id(const json& object, const std::string& path, const char* key, uint64 max, uint64& out) {
        const json* v = member(object, key);
        if (!v) return true;
        if (!v->is_number_integer() || v->get<long long>() < 1 || v->get<unsigned long long>() > max)
            return fail(path + "/" + key, "must be a whole number from 1 to " + std::to_string(max));
        out = v->get<uint64>();
        return true;
    }

    bool server(const json& value, const std::string& path, size_t index, SceneServer& out);
    bool presets(const json& root, std::vector<ScenePreset>& out);
    bool channels(const json& value, const std::string& path, std::vector<SceneChannel>& out, std::set<uint64>& ids,
                  size_t& count);
    void assignChannelIds(std::vector<SceneChannel>& list, std::set<uint64>& ids);
    bool client(const json& value, const std::string& path, const SceneServer& server, SceneClient& out);
    bool talk(const json& value, const std::string& path, const Scene& scene,
              std::map<std::pair<size_t, size_t>, size_t>& talkerIndex, SceneTalk& out);
    bool voice(const json& value, const std::string& path, SceneTalk& out, bool hasDuration, bool hasPitch,
               double pitch, size_t talkerIndex);

    const std::string& text_;
    std::string baseDir_;
    Locator locator_;
    SceneError& error_;
};

bool Reader::read(const json& root, Scene& scene) {
    // Repeated keys are refused before any other check, because the parsed tree has already
    // dropped all but one of them.
    if (locator_.hasDuplicate()) {
        error_ = SceneError();
        lineAndColumn(text_, locator_.duplicateOffset(), error_.line, error_.column);
        error_.path = locator_.duplicatePath();
        error_.message = "this key appears twice in the same object";
        return false;
    }
    // Only these four keys may appear at the top level.
    if (!object(root, "", {"servers", "talk", "repeat", "presets"})) return false;
    const json* servers = member(root, "servers");
    if (!servers) return fail("", "the key \"servers\" is missing (a list of at least one server)");
    if (!servers->is_array() || servers->empty()) return fail("/servers", "must be a list of at least one server");

    Scene result;
    for (size_t i = 0; i < servers->size(); ++i) {
        SceneServer server;
        if (!this->server((*servers)[i], "/servers/" + std::to_string(i), i, server)) return false;
        result.servers.push_back(std::move(server));
    }
    // The tab in front: the one marked current, else the first.
    size_t currents = 0;
    // ++currents runs only for marked servers, so the second marked server is the one reported.
    // With none marked, the first server becomes current just below.
    for (size_t i = 0; i < result.servers.size(); ++i) {
        if (result.servers[i].current && ++currents > 1)
            return fail("/servers/" + std::to_string(i) + "/current", "only one server can be the current tab");
    }
    if (currents == 0) result.servers.front().current = true;
    // Server names must differ because talk entries may pick a server by name.
    std::set<std::string> names;
    for (size_t i = 0; i < result.servers.size(); ++i)
        if (!names.insert(result.servers[i].name).second)
            return fail("/servers/" + std::to_string(i) + "/name",
                        "two servers are called " + inQuotes(result.servers[i].name) + "; give each its own name");

    // Optional; when absent, result.repeat keeps Scene's initial value. A value above 0 requires
    // every talk to end by then.
    if (!number(root, "", "repeat", false, 0, kMaxSeconds, result.repeat)) return false;
    if (!presets(root, result.presets)) return false;

    if (const json* talk = member(root, "talk")) {
        if (!talk->is_array())
            return fail("/talk", std::string("must be a list of talk entries, not ") + talk->type_name());
        std::map<std::pair<size_t, size_t>, size_t> talkerIndex;  // (server, client) -> order of first talk
        // Entries are checked in file order, so a talker's voice number follows its first
        // appearance in the file, not its start time.
        for (size_t i = 0; i < talk->size(); ++i) {
            SceneTalk entry;
            if (!this->talk((*talk)[i], "/talk/" + std::to_string(i), result, talkerIndex, entry)) return false;
            // The 1e-9 slack lets an entry end exactly at the repeat despite rounding. With
            // "repeat": 12, a talk at 9 s lasting 2.5 s ends at 11.5 s and passes; one at 10 s
            // would end at 12.5 s and fail.
            if (result.repeat > 0 && entry.at + entry.duration > result.repeat + 1e-9) {
                std::ostringstream text;
                text << "ends at " << entry.at + entry.duration
                     << " s, after the script starts again (\"repeat\": " << result.repeat << ")";
                return fail("/talk/" + std::to_string(i), text.str());
            }
            // One client talks once at a time.
            for (size_t j = 0; j < result.talk.size(); ++j) {
                const SceneTalk& other = result.talk[j];
                // Intervals are half-open: a talk from 1 s lasting 3 s ends at 4 s, so another
                // starting at 4 s does not overlap it, while one at 3.9 s does.
                if (other.server == entry.server && other.client == entry.client &&
                    entry.at < other.at + other.duration && other.at < entry.at + entry.duration) {
                    std::ostringstream text;
                    text << inQuotes(result.servers[entry.server].clients[entry.client].nickname)
                         << " talks already then (/talk/" << j << ", " << other.at << " s to "
                         << other.at + other.duration << " s)";
                    return fail("/talk/" + std::to_string(i), text.str());
                }
            }
            result.talk.push_back(std::move(entry));
        }
        // Sorting comes after all checks, so error messages keep file indices; stable_sort leaves
        // entries with equal starts in file order.
        std::stable_sort(result.talk.begin(), result.talk.end(),
                         [](const SceneTalk& a, const SceneTalk& b) { return a.at < b.at; });
    }
    // scene is written only on success; on failure it keeps what it held.
    scene = std::move(result);
    return true;
}

bool Reader::presets(const json& root, std::vector<ScenePreset>& out) {
    const json* presets = member(root, "presets");
    if (!presets) {
        // With no "presets" key, all three names get RadioPreset defaults, in this order.
        for (const char* name : {"Home", "Whisper", "Other"}) out.push_back({name, RadioPreset::defaults()});
        return true;
    }
    // Only these three names are allowed, but any subset may be given; names left out get no entry
    // at all.
    if (!object(*presets, "/presets", {"Home", "Whisper", "Other"})) return false;
    // Iteration follows the json object's order, which for nlohmann::json is sorted by key, so
    // "Home", "Other", "Whisper".
    for (const auto& item : presets->items()) {
        ScenePreset preset{item.key(), {}};
        std::string why;
        if (!parseRadioPreset(item.value(), preset.values, &why))
            return fail("/presets/" + item.key(), why + " (a preset is written like /3DSync's \"RadioFX\")");
        out.push_back(preset);
    }
    return true;
}

bool Reader::server(const json& value, const std::string& path, size_t index, SceneServer& out) {
    if (!object(value, path, {"name", "address", "port", "uniqueId", "connected", "current", "channels", "clients"}))
        return false;
    // The default name is set before reading, so an absent "name" keeps it: index 0 gets the name
    // used in defaultSceneText, index 2 gets "Server 3".
    out.name = index == 0 ? "Tandrel Test Server" : "Server " + std::to_string(index + 1);
    // The port is read as a double to reuse number()'s range check, and then it must be whole:
    // 9987 passes, 9987.5 is refused.
    double port = static_cast<double>(out.port);
    if (!string(value, path, "name", false, out.name) || !string(value, path, "address", false, out.address) ||
        !number(value, path, "port", false, 1, 65535, port) || !string(value, path, "uniqueId", false, out.uniqueId) ||
        !boolean(value, path, "connected", out.connected) || !boolean(value, path, "current", out.current))
        return false;
    if (port != std::floor(port)) return fail(path + "/port", "must be a whole number");
    out.port = static_cast<uint64>(port);

    const json* channelList = member(value, "channels");
    if (!channelList) return fail(path, "the key \"channels\" is missing (a list of at least one channel)");
    if (!channelList->is_array() || channelList->empty())
        return fail(path + "/channels", "must be a list of at least one channel");
    // channelIds and count are shared by this server's whole channel tree, so ids are unique
    // across all levels and the 10000 limit counts every channel.
    std::set<uint64> channelIds;
    size_t count = 0;
    if (!channels(*channelList, path + "/channels", out.channels, channelIds, count)) return false;
    // Ids must be set before the clients are read, because client() resolves a channel path to its
    // id and takes 0 as "not found".
    assignChannelIds(out.channels, channelIds);

    const json* clientList = member(value, "clients");
    if (!clientList) return fail(path, "the key \"clients\" is missing (a list with the own client)");
    if (!clientList->is_array() || clientList->empty())
        return fail(path + "/clients", "must be a list of clients, one of them with \"own\": true");
    std::set<anyID> clientIds;
    std::set<std::string> nicknames;
    size_t own = 0;
    for (size_t i = 0; i < clientList->size(); ++i) {
        const std::string clientPath = path + "/clients/" + std::to_string(i);
        SceneClient c;
        if (!client((*clientList)[i], clientPath, out, c)) return false;
        // Id 0 means none was given; only given ids are checked for repeats here.
        if (c.id != 0 && !clientIds.insert(c.id).second)
            return fail(clientPath + "/id", "client id " + std::to_string(c.id) + " is used twice on this server");
        if (!nicknames.insert(c.nickname).second)
            return fail(clientPath + "/nickname", "two clients on this server are called " + inQuotes(c.nickname));
        if (c.own && ++own > 1) return fail(clientPath + "/own", "only one client can be the own client");
        out.clients.push_back(std::move(c));
    }
    // Exactly one own client must exist; the check for more than one runs inside the loop.
    if (own == 0) return fail(path + "/clients", "no client has \"own\": true (the user of the simulated client)");
    // Clients without an id get the lowest free ones, in order.
    anyID next = 1;
    // next only moves forward, and it starts once all given ids are collected: with ids 1 and 3
    // given, two clients without ids get 2 and 4.
    for (SceneClient& c : out.clients) {
        if (c.id != 0) continue;
        while (clientIds.count(next)) ++next;
        c.id = next;
        clientIds.insert(next);
    }
    return true;
}

bool Reader::channels(const json& value, const std::string& path, std::vector<SceneChannel>& out, std::set<uint64>& ids,
                      size_t& count) {
    // Names are unique among siblings only, so "Lobby" may exist both at the top level and inside
    // "Game".
    std::set<std::string> names;
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string channelPath = path + "/" + std::to_string(i);
        const json& c = value[i];
        if (!object(c, channelPath, {"name", "password", "id", "channels"})) return false;
        SceneChannel channel;
        if (!string(c, channelPath, "name", true, channel.name) ||
            !string(c, channelPath, "password", false, channel.password) ||
            !id(c, channelPath, "id", 0xFFFFFFFFull, channel.id))
            return false;
        if (channel.name.empty()) return fail(channelPath + "/name", "a channel needs a name");
        if (!names.insert(channel.name).second)
            return fail(channelPath + "/name", "two channels here are called " + inQuotes(channel.name));
        // Only given ids are checked here; channels without an id get theirs after the whole tree
        // is read.
        if (channel.id != 0 && !ids.insert(channel.id).second)
            return fail(channelPath + "/id",
                        "channel id " + std::to_string(channel.id) + " is used twice on this server");
        // The limit is checked before descending, so a deep tree stops at the 10001st channel met
        // in file order.
        if (++count > 10000) return fail(channelPath, "more than 10000 channels");
        if (const json* children = member(c, "channels")) {
            if (!children->is_array())
                return fail(channelPath + "/channels",
                            std::string("must be a list of channels, not ") + children->type_name());
            // Children fill channel.children and share ids and count with the whole server.
            if (!channels(*children, channelPath + "/channels", channel.children, ids, count)) return false;
        }
        out.push_back(std::move(channel));
    }
    return true;
}

// Walks depth-first, each channel before its children. next restarts at 1 for each channel, so the
// lowest free id is taken every time: in defaultSceneText, Lobby, Game, Team A, Team B, Briefing
// and AFK get 1 to 6.
void Reader::assignChannelIds(std::vector<SceneChannel>& list, std::set<uint64>& ids) {
    // In file order, parents before their children, as a server hands out ids.
    for (SceneChannel& c : list) {
        if (c.id == 0) {
            uint64 next = 1;
            while (ids.count(next)) ++next;
            c.id = next;
            ids.insert(next);
        }
        assignChannelIds(c.children, ids);
    }
}

// Follows path one name per level and takes the first sibling with that name. Returns the id of
// the last name, or 0 when any name is missing. path must not be empty.
uint64 findChannel(const std::vector<SceneChannel>& list, const std::vector<std::string>& path, size_t depth = 0) {
    for (const SceneChannel& c : list) {
        if (c.name != path[depth]) continue;
        if (depth + 1 == path.size()) return c.id;
        return findChannel(c.children, path, depth + 1);
    }
    return 0;
}

// Lists every channel as a full path, parents first, as in "Lobby, Game, Game/Team A, Game/Team B,
// Briefing, AFK".
void listChannels(const std::vector<SceneChannel>& list, const std::string& prefix, std::string& out) {
    for (const SceneChannel& c : list) {
        out += (out.empty() ? "" : ", ") + prefix + c.name;
        listChannels(c.children, prefix + c.name + "/", out);
    }
}

// Reads one client and resolves its channel against server's channels, whose ids must already be
// set.
bool Reader::client(const json& value, const std::string& path, const SceneServer& server, SceneClient& out) {
    if (!object(value, path, {"nickname", "channel", "id", "own", "query", "inputMuted", "outputMuted", "uniqueId"}))
        return false;
    // Read into a uint64 for id(), which limits it to 65535, then stored as anyID; 0 stays for "no
    // id given".
    uint64 id = 0;
    if (!string(value, path, "nickname", true, out.nickname) || !this->id(value, path, "id", 65535, id) ||
        !boolean(value, path, "own", out.own) || !boolean(value, path, "query", out.query) ||
        !boolean(value, path, "inputMuted", out.inputMuted) || !boolean(value, path, "outputMuted", out.outputMuted) ||
        !string(value, path, "uniqueId", false, out.uniqueId))
        return false;
    out.id = static_cast<anyID>(id);
    if (out.nickname.empty()) return fail(path + "/nickname", "a client needs a nickname");
    // A query client may not be the own client.
    if (out.own && out.query) return fail(path + "/query", "the own client cannot be a query client");

    const json* channel = member(value, "channel");
    if (!channel) return fail(path, "the key \"channel\" is missing (e.g. \"Lobby\" or \"Game/Team A\")");
    if (channel->is_string()) {
        const std::string text = channel->get<std::string>();
        std::string part;
        // Appending "/" makes the loop push the last part as well: "Game/Team A" gives "Game" and
        // "Team A". An empty text gives one empty name and "Game//A" gives an empty middle name;
        // both are refused below.
        for (char c : text + "/") {
            if (c != '/') {
                part += c;
                continue;
            }
            out.channelPath.push_back(part);
            part.clear();
        }
    } else if (channel->is_array()) {
        // The list form allows names that contain "/", since no splitting happens.
        for (const json& name : *channel) {
            if (!name.is_string())
                return fail(path + "/channel", "a channel path given as a list must hold channel names (strings)");
            out.channelPath.push_back(name.get<std::string>());
        }
    } else {
        return fail(path + "/channel", std::string("must be a channel path such as \"Game/Team A\" (or a list of "
                                                   "names), not ") +
                                           channel->type_name());
    }
    if (out.channelPath.empty() ||
        std::any_of(out.channelPath.begin(), out.channelPath.end(), [](const std::string& n) { return n.empty(); }))
        return fail(path + "/channel", "not a channel path (empty names)");
    // findChannel returns 0 for a path that leads nowhere, which is why ids were assigned first.
    out.channel = findChannel(server.channels, out.channelPath);
    if (out.channel == 0) {
        std::string known;
        listChannels(server.channels, "", known);
        return fail(path + "/channel",
                    "no channel " + inQuotes(joinPath(out.channelPath)) + " on this server (there are: " + known + ")");
    }
    return true;
}

bool Reader::talk(const json& value, const std::string& path, const Scene& scene,
                  std::map<std::pair<size_t, size_t>, size_t>& talkerIndex, SceneTalk& out) {
    // Reads one talk entry. It resolves its server and client to indices, then reads times and
    // hands the voice to voice().
    if (!object(value, path, {"client", "server", "at", "duration", "whisper", "voice", "pitch"})) return false;
    // The server: by index or name; may be left out when there is only one.
    if (const json* server = member(value, "server")) {
        // is_number_unsigned is true for non-negative integer literals, so 1 picks the second
        // server; -1, 1.0 or an index past the end fall through to the error.
        if (server->is_number_unsigned() && server->get<size_t>() < scene.servers.size()) {
            out.server = server->get<size_t>();
        } else if (server->is_string()) {
            const auto it = std::find_if(scene.servers.begin(), scene.servers.end(),
                                         [&](const SceneServer& s) { return s.name == server->get<std::string>(); });
            if (it == scene.servers.end())
                return fail(path + "/server", "no server called " + inQuotes(server->get<std::string>()));
            out.server = static_cast<size_t>(it - scene.servers.begin());
        } else {
            return fail(path + "/server", "must name a server (its \"name\", or its index from 0 to " +
                                              std::to_string(scene.servers.size() - 1) + ")");
        }
    } else if (scene.servers.size() > 1) {
        return fail(path, "the key \"server\" is missing: with several servers, say whose client talks");
    }
    // When "server" is absent, only one server exists, and out.server keeps SceneTalk's initial
    // value.
    const SceneServer& server = scene.servers[out.server];

    const json* client = member(value, "client");
    if (!client) return fail(path, "the key \"client\" is missing (a nickname or a client id)");
    const auto& clients = server.clients;
    auto found = clients.end();
    // A string is matched against nicknames and an unsigned integer against ids, assigned ones
    // included; any other type is refused.
    if (client->is_string())
        found = std::find_if(clients.begin(), clients.end(),
                             [&](const SceneClient& c) { return c.nickname == client->get<std::string>(); });
    else if (client->is_number_unsigned())
        found = std::find_if(clients.begin(), clients.end(),
                             [&](const SceneClient& c) { return c.id == client->get<uint64>(); });
    else return fail(path + "/client", std::string("must be a nickname or a client id, not ") + client->type_name());
    if (found == clients.end())
        return fail(path + "/client", "no client " + client->dump() + " on server " + inQuotes(server.name));
    if (found->query)
        return fail(path + "/client", inQuotes(found->nickname) + " is a query client; query clients do not talk");
    // Talk needs a connected server.
    if (!server.connected)
        return fail(path + "/client", "server " + inQuotes(server.name) + " is not connected; nobody talks there");
    // Stores the client's index in server.clients, not its id.
    out.client = static_cast<size_t>(found - clients.begin());

    if (!number(value, path, "at", true, 0, kMaxSeconds, out.at) || !boolean(value, path, "whisper", out.whisper))
        return false;
    const bool hasDuration = member(value, "duration") != nullptr;
    // Checked only when present, so a missing duration can default by voice kind in voice().
    if (hasDuration && !number(value, path, "duration", true, 0.01, kMaxSeconds, out.duration)) return false;
    double pitch = 0;
    const bool hasPitch = member(value, "pitch") != nullptr;
    // A given pitch must lie between 50 and 500 Hz.
    if (hasPitch && !number(value, path, "pitch", true, 50, 500, pitch)) return false;
    // Each talking client keeps one built-in voice: its order among the talkers picks pitch and seed.
    const size_t order = talkerIndex.emplace(std::make_pair(out.server, out.client), talkerIndex.size()).first->second;
    return voice(value, path, out, hasDuration, hasPitch, pitch, order);
}

bool Reader::voice(const json& value, const std::string& path, SceneTalk& out, bool hasDuration, bool hasPitch,
                   double pitch, size_t talkerIndex) {
    std::string voice = "builtin";
    if (!string(value, path, "voice", false, voice)) return false;
    if (voice == "builtin") {
        if (!hasDuration) out.duration = kDefaultBuiltinSeconds;
        // Cycles through the six pitches: in defaultSceneText, Alice, Bob and Carol get 210, 115
        // and 165 Hz, and a seventh talker would get 210 again.
        if (!hasPitch) pitch = kBuiltinPitches[talkerIndex % (sizeof kBuiltinPitches / sizeof kBuiltinPitches[0])];
        TestSignalOptions options;
        options.seconds = out.duration + 0.05;  // a block more than needed, so the talk never runs dry
        options.pitch = pitch;
        // The seed is the talker number plus one, so all entries of one talker share pitch and
        // seed, and talkers differ.
        options.seed = static_cast<uint32_t>(talkerIndex + 1);
        out.voice = std::make_shared<const std::vector<short>>(speechLikeSignal(options));
        std::ostringstream text;
        text << "built-in voice at " << pitch << " Hz";
        out.voiceText = text.str();
        return true;
    }
    // A pitch can only be set for the built-in voice.
    if (hasPitch) return fail(path + "/pitch", "\"pitch\" applies to the built-in voice only, not to a voice file");
    if (voice.empty()) return fail(path + "/voice", "must be \"builtin\" or the path of a WAV file");
    // A relative voice path is taken from baseDir_, which is the scene file's folder when the
    // scene comes from loadSceneFile; an absolute path is kept.
    const QString file = QDir(QString::fromStdString(baseDir_)).absoluteFilePath(QString::fromStdString(voice));
    Audio audio;
    std::string why;
    if (!readWav(file.toStdString(), audio, &why)) return fail(path + "/voice", why);
    // Converted to mono at kSampleRate first, so audio.seconds() and the sample count below are in
    // the target rate.
    audio = resample(toMono(audio), kSampleRate);
    if (audio.samples.empty()) return fail(path + "/voice", file.toStdString() + " holds no samples");
    // Without "duration", the talk lasts as long as the file.
    if (!hasDuration) out.duration = audio.seconds();
    // Padding target: with a duration of 2 s, ceil(2.05 * 48000) = 98400 samples. A longer file is
    // kept whole, not cut.
    const auto needed = static_cast<size_t>(std::ceil((out.duration + 0.05) * kSampleRate));
    if (audio.samples.size() < needed) audio.samples.resize(needed, 0);  // silence after the file's end
    out.voice = std::make_shared<const std::vector<short>>(std::move(audio.samples));
    out.voiceText = QDir::cleanPath(file).toStdString();
    return true;
}

// Strips nlohmann's "[json.exception.parse_error.101] parse error at line 3, column 5: " prefix.
std::string parseErrorReason(const std::string& what) {
    // The reason starts after the first ": " that follows "column ". Without "column " the search
    // starts at 0, and without any ": " the message is kept whole.
    const size_t column = what.find("column ");
    const size_t colon = what.find(": ", column == std::string::npos ? 0 : column);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

// Adds each channel before its children, so a child's parent id already exists; top-level channels
// pass parent 0. The ids are the ones the Reader assigned.
void addChannels(host::Host& host, uint64 connection, const std::vector<SceneChannel>& list, uint64 parent) {
    for (const SceneChannel& c : list) {
        host.addChannel(connection, c.name, parent, c.password, c.id);
        addChannels(host, connection, c.children, c.id);
    }
}

// Depth-first search for id. prefix carries the parent path, so Team A's id gives "Game/Team A".
// out is written only on a hit.
bool channelPathOf(const std::vector<SceneChannel>& list, uint64 id, std::string prefix, std::string& out) {
    for (const SceneChannel& c : list) {
        if (c.id == id) {
            out = prefix + c.name;
            return true;
        }
        if (channelPathOf(c.children, id, prefix + c.name + "/", out)) return true;
    }
    return false;
}

}  // namespace

// Linear search by id; nullptr when no client has it.
const SceneClient* SceneServer::client(anyID id) const {
    for (const SceneClient& c : clients)
        if (c.id == id) return &c;
    return nullptr;
}

// Gives an empty string when no channel of this server has the id.
std::string SceneServer::channelPathText(uint64 id) const {
    std::string out;
    channelPathOf(channels, id, "", out);
    return out;
}

// Builds "file:line:column: path: message". The location is dropped when line is 0, the column
// when it is 0, and the path when it is empty, as in "scene.json:12:9: /servers/0/port: must be a
// whole number".
std::string SceneError::format(const std::string& file) const {
    std::string out = file;
    if (line > 0) {
        out += ":" + std::to_string(line);
        if (column > 0) out += ":" + std::to_string(column);
    }
    out += ": ";
    if (!path.empty()) out += path + ": ";
    return out + message;
}

// Runs two passes. nlohmann parses the text and reports syntax errors with a byte position; only
// valid JSON reaches the Reader, whose Locator scans the same text again for positions.
bool parseScene(const std::string& text, const std::string& baseDir, Scene& scene, SceneError& error) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        error = SceneError();
        // The byte nlohmann names is the one it read last, 1-based: the offending character.
        lineAndColumn(text, e.byte > 0 ? e.byte - 1 : 0, error.line, error.column);
        // Only the reason part of nlohmann's message is kept, since line and column are stored
        // separately.
        error.message = "not valid JSON: " + parseErrorReason(e.what());
        return false;
    }
    Reader reader(text, baseDir, error);
    return reader.read(root, scene);
}

bool loadSceneFile(const std::string& path, Scene& scene, SceneError& error) {
    // Read in binary so the bytes, and therefore byte offsets and line counts, are those of the
    // file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = SceneError();
        error.message = "cannot open the scene file";
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // Voice file paths in the scene are resolved against the scene file's folder.
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    return parseScene(content.str(), folder.toStdString(), scene, error);
}

// Creates one connection per server in scene order and returns their ids in that order. For each
// server, channels are added before clients, since clients are placed by channel id, and the
// current tab is set last.
std::vector<uint64> buildScene(const Scene& scene, host::Host& host) {
    std::vector<uint64> connections;
    for (const SceneServer& server : scene.servers) {
        const uint64 connection =
            host.addConnection(server.name, server.connected ? STATUS_CONNECTION_ESTABLISHED : STATUS_DISCONNECTED);
        host.setServerAddress(connection, server.address, server.port);
        if (!server.uniqueId.empty()) host.setServerUniqueId(connection, server.uniqueId);
        addChannels(host, connection, server.channels, 0);
        for (const SceneClient& c : server.clients) {
            if (c.own) host.addOwnClient(connection, c.nickname, c.channel, c.id);
            else host.addClient(connection, c.nickname, c.channel, c.query ? 1 : 0, c.id);
            // Optional settings are sent only when set.
            if (!c.uniqueId.empty()) host.setClientUniqueId(connection, c.id, c.uniqueId);
            if (c.inputMuted) host.setClientInputMuted(connection, c.id, true);
            if (c.outputMuted) host.setClientOutputMuted(connection, c.id, true);
        }
        // read() leaves exactly one server marked current, so a scene from parseScene makes a
        // single setCurrentConnection call.
        if (server.current) host.setCurrentConnection(connection);
        connections.push_back(connection);
    }
    return connections;
}

bool writePresetsFile(const Scene& scene, const std::string& configPath, const std::string& pluginName,
                      std::string* error) {
    // configPath is joined to the file name with no separator added, so it must end with one.
    const QString path =
        QString::fromStdString(configPath) + radiofx_preset_ini::fileName(QString::fromStdString(pluginName));
    // Presets are written in the Scene's order.
    std::vector<std::pair<QString, RadioFXValues>> presets;
    for (const ScenePreset& preset : scene.presets)
        presets.emplace_back(QString::fromStdString(preset.name), preset.values);
    if (!radiofx_preset_ini::writePresetsFile(path, presets)) {
        // error may be null, in which case only the return value reports failure.
        if (error) *error = "cannot write " + path.toStdString();
        return false;
    }
    return true;
}

// A sample scene: one server with a nested channel and a password channel, a query client, and
// three talks, the last one whispered. All three end before the 12 s repeat; Carol ends at 11.5 s.
const char* defaultSceneText() {
    return R"json({
  "servers": [
    {
      "name": "Tandrel Test Server",
      "address": "127.0.0.1",
      "port": 9987,
      "channels": [
        {"name": "Lobby"},
        {"name": "Game", "channels": [{"name": "Team A"}, {"name": "Team B"}]},
        {"name": "Briefing", "password": "secret"},
        {"name": "AFK"}
      ],
      "clients": [
        {"nickname": "Me", "channel": "Lobby", "own": true},
        {"nickname": "Alice", "channel": "Lobby"},
        {"nickname": "Bob", "channel": "Lobby"},
        {"nickname": "Carol", "channel": "Game/Team A"},
        {"nickname": "Dave", "channel": "AFK"},
        {"nickname": "ServerQuery", "channel": "Lobby", "query": true}
      ]
    }
  ],
  "talk": [
    {"client": "Alice", "at": 1.0, "duration": 3.0},
    {"client": "Bob", "at": 5.0, "duration": 3.0},
    {"client": "Carol", "at": 9.0, "duration": 2.5, "whisper": true}
  ],
  "repeat": 12
}
)json";
}

}  // namespace tandrel::tools
