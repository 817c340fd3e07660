#include "gamecontrol/scene_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string_view>

#include "gamecontrol/json_request.h"
#include "radio/radiofx_json.h"

namespace gamecontrol {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A strict JSON reader over the body that only takes what it can read exactly as the JSON library
// would; every `false` means "let the library do it".
class Reader {
public:
    explicit Reader(const std::string& text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    bool AtEnd() {
        SkipSpace();
        return m_p == m_end;
    }

    bool Consume(char c) {
        SkipSpace();
        if (m_p == m_end || *m_p != c) return false;
        ++m_p;
        return true;
    }

    bool ConsumeNull() {
        SkipSpace();
        return Literal("null");
    }

    // Printable ASCII without escapes; anything else is left to the library.
    bool String(std::string_view& out) {
        if (!Consume('"')) return false;
        const char* start = m_p;
        for (; m_p < m_end; ++m_p) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                out = std::string_view(start, static_cast<size_t>(m_p - start));
                ++m_p;
                return true;
            }
            if (c < 0x20 || c >= 0x7f || c == '\\') return false;
        }
        return false;
    }

    // A number, true, false or null, with the kind the library would give it.
    bool Scalar(json& out) {
        SkipSpace();
        if (m_p == m_end) return false;
        if (*m_p == '-' || IsDigit(*m_p)) return Number(out);
        if (Literal("true")) {
            out = true;
            return true;
        }
        if (Literal("false")) {
            out = false;
            return true;
        }
        if (Literal("null")) {
            out = nullptr;
            return true;
        }
        return false;
    }

    // Any value, checked and dropped; `depth` is the nesting depth of its container.
    bool Skip(int depth) {
        SkipSpace();
        if (m_p == m_end) return false;
        if (*m_p == '"') {
            std::string_view ignored;
            return String(ignored);
        }
        if (*m_p == '[') return Array(depth + 1, [&](int inner) { return Skip(inner); });
        if (*m_p == '{') return Object(depth + 1, [&](std::string_view, int inner) { return Skip(inner); });
        json ignored;
        return Scalar(ignored);
    }

    // An array whose elements `element(depth)` reads; `depth` is the array's own depth.
    template <typename Element>
    bool Array(int depth, Element&& element) {
        if (depth > kMaxJsonDepth || !Consume('[')) return false;
        if (Consume(']')) return true;
        do {
            if (!element(depth)) return false;
        } while (Consume(','));
        return Consume(']');
    }

    // An object whose members `member(key, depth)` reads; `depth` is the object's own depth.
    template <typename Member>
    bool Object(int depth, Member&& member) {
        if (depth > kMaxJsonDepth || !Consume('{')) return false;
        if (Consume('}')) return true;
        do {
            std::string_view key;
            if (!String(key) || !Consume(':') || !member(key, depth)) return false;
        } while (Consume(','));
        return Consume('}');
    }

private:
    bool Literal(std::string_view word) {
        if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
        m_p += word.size();
        return true;
    }

    void SkipSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }

    // The library reads an integer without fraction or exponent as unsigned (or signed with a
    // minus sign) when it fits, and everything else as a double with strtod, as done here.
    bool Number(json& out) {
        const char* start = m_p;
        const char* q = m_p;
        bool isInteger = true;
        const bool negative = *q == '-';
        if (negative) ++q;
        if (q == m_end) return false;
        if (*q == '0') {
            ++q;
        } else if (IsDigit(*q)) {
            while (q < m_end && IsDigit(*q)) ++q;
        } else {
            return false;
        }
        if (q < m_end && *q == '.') {
            isInteger = false;
            ++q;
            if (q == m_end || !IsDigit(*q)) return false;
            while (q < m_end && IsDigit(*q)) ++q;
        }
        if (q < m_end && (*q == 'e' || *q == 'E')) {
            isInteger = false;
            ++q;
            if (q < m_end && (*q == '+' || *q == '-')) ++q;
            if (q == m_end || !IsDigit(*q)) return false;
            while (q < m_end && IsDigit(*q)) ++q;
        }
        m_p = q;
        if (isInteger) {
            if (negative) {
                int64_t value = 0;
                const auto result = std::from_chars(start, q, value);
                if (result.ec == std::errc() && result.ptr == q) {
                    out = json::number_integer_t{value};
                    return true;
                }
            } else {
                uint64_t value = 0;
                const auto result = std::from_chars(start, q, value);
                if (result.ec == std::errc() && result.ptr == q) {
                    out = json::number_unsigned_t{value};
                    return true;
                }
            }
        }
        double value = 0;
        if (!ShortDecimal(start, q, value) && !ParseDouble(start, q, value)) return false;
        out = json::number_float_t{value};
        return true;
    }

    // strtod in the "C" locale, whatever the application's (the client's Qt sets the user's, whose
    // decimal point may be a comma). The text after the number ends it for strtod (the body is a
    // std::string, so a NUL at the latest). Like the library, a number below the smallest double
    // is taken as strtod rounds it (ERANGE or not); one that strtod reads differently or that
    // overflows is left to the library.
    static bool ParseDouble(const char* p, const char* end, double& value) {
        static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
        if (cLocale == locale_t{}) return false;
        char* stop = nullptr;
        const double parsed = strtod_l(p, &stop, cLocale);
        if (stop != end || !std::isfinite(parsed)) return false;
        value = parsed;
        return true;
    }

    // Most numbers of a scene have a few digits and a small exponent: their digits as an integer
    // and the power of ten are both exact doubles, so one multiplication or division rounds
    // exactly as strtod does, at a fraction of its cost. Anything longer goes the general way.
    static bool ShortDecimal(const char* p, const char* end, double& value) {
        static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const bool negative = *p == '-';
        if (negative) ++p;
        uint64_t digits = 0;
        int exponent = 0;
        bool fraction = false;
        for (; p < end && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                fraction = true;
                continue;
            }
            if (digits > (uint64_t{1} << 53) / 10) return false;
            digits = digits * 10 + static_cast<uint64_t>(*p - '0');
            if (fraction) --exponent;
        }
        if (p < end) {
            ++p;
            const bool negativeExponent = *p == '-';
            if (*p == '+' || *p == '-') ++p;
            int written = 0;
            for (; p < end; ++p) {
                if (written > 100) return false;
                written = written * 10 + (*p - '0');
            }
            exponent += negativeExponent ? -written : written;
        }
        if (digits > (uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
        value = static_cast<double>(digits);
        value = exponent < 0 ? value / kPowersOfTen[-exponent] : value * kPowersOfTen[exponent];
        if (negative) value = -value;
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// Kinds the typed conversions take without an error.
bool IsFloatKind(const json& value) { return value.is_number() || value.is_boolean(); }

// Marks a member as seen; a repeated one (the library keeps the last) is left to the library.
bool FirstTime(unsigned& seen, unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
}

bool ReadFloat(Reader& r, float& out) {
    json value;
    if (!r.Scalar(value) || !IsFloatKind(value)) return false;
    out = ToFloat(value);
    return true;
}

bool ReadDouble(Reader& r, double& out) {
    json value;
    if (!r.Scalar(value) || !value.is_number()) return false;
    out = ToDouble(value);
    return true;
}

bool ReadVector(Reader& r, int depth, TS3_VECTOR& vector) {
    unsigned seen = 0;
    const bool read = r.Object(depth, [&](std::string_view key, int inner) {
        if (key == "x") return FirstTime(seen, 1) && ReadFloat(r, vector.x);
        if (key == "y") return FirstTime(seen, 2) && ReadFloat(r, vector.y);
        if (key == "z") return FirstTime(seen, 4) && ReadFloat(r, vector.z);
        return r.Skip(inner);
    });
    return read && seen == 7;
}

bool ReadRange(Reader& r, int depth, double& low, double& high) {
    size_t count = 0;
    const bool read = r.Array(depth, [&](int inner) {
        ++count;
        if (count == 1) return ReadDouble(r, low);
        if (count == 2) return ReadDouble(r, high);
        return r.Skip(inner);
    });
    return read && count >= 2;
}

bool ReadRadioFX(Reader& r, int depth, RadioFXUpdate& radio) {
    unsigned seen = 0;
    const bool read = r.Object(depth, [&](std::string_view key, int inner) {
        if (key == radiofx_json::kEnabled) {
            json value;
            if (!FirstTime(seen, 1) || !r.Scalar(value) || !value.is_boolean()) return false;
            radio.enabled = value.get<bool>();
            return true;
        }
        if (key == radiofx_json::kFrequencyRangeIn) {
            if (!FirstTime(seen, 2)) return false;
            if (r.ConsumeNull()) return true;
            radio.hasRangeIn = true;
            return ReadRange(r, inner + 1, radio.lowFreq, radio.highFreq);
        }
        if (key == radiofx_json::kRingModulator) {
            if (!FirstTime(seen, 4)) return false;
            if (r.ConsumeNull()) return true;
            radio.hasRingModulator = true;
            unsigned members = 0;
            const bool object = r.Object(inner + 1, [&](std::string_view name, int innermost) {
                if (name == radiofx_json::kRingFrequency)
                    return FirstTime(members, 1) && ReadDouble(r, radio.ringModFreq);
                if (name == radiofx_json::kRingMix) return FirstTime(members, 2) && ReadDouble(r, radio.ringModMix);
                return r.Skip(innermost);
            });
            return object && members == 3;
        }
        if (key == radiofx_json::kFudge) {
            if (!FirstTime(seen, 8)) return false;
            if (r.ConsumeNull()) return true;
            radio.hasFudge = true;
            return ReadDouble(r, radio.fudge);
        }
        if (key == radiofx_json::kFrequencyRangeOut) {
            if (!FirstTime(seen, 16)) return false;
            if (r.ConsumeNull()) return true;
            radio.hasRangeOut = true;
            return ReadRange(r, inner + 1, radio.outLowFreq, radio.outHighFreq);
        }
        return r.Skip(inner);
    });
    return read && (seen & 1);
}

bool ReadRemoteClient(Reader& r, int depth, RemoteClientUpdate& client) {
    unsigned seen = 0;
    const bool read = r.Object(depth, [&](std::string_view key, int inner) {
        if (key == "ClientID") {
            json value;
            if (!FirstTime(seen, 1) || !r.Scalar(value) || !IsFloatKind(value)) return false;
            client.clientId = ToClientId(value);
            return true;
        }
        if (key == "Position") return FirstTime(seen, 2) && ReadVector(r, inner + 1, client.position);
        if (key == "Volume") {
            if (!FirstTime(seen, 4)) return false;
            if (r.ConsumeNull()) return true;
            client.hasVolume = true;
            return ReadFloat(r, client.volume);
        }
        if (key == "RadioFX") {
            if (!FirstTime(seen, 8)) return false;
            if (r.ConsumeNull()) return true;
            client.hasRadioFX = true;
            return ReadRadioFX(r, inner + 1, client.radioFX);
        }
        return r.Skip(inner);
    });
    return read && (seen & 3) == 3;
}

bool ReadSceneObject(Reader& r, int depth, SceneUpdate& scene) {
    unsigned seen = 0;
    return r.Object(depth, [&](std::string_view key, int inner) {
        if (key == "Settings") {
            if (!FirstTime(seen, 1)) return false;
            if (r.ConsumeNull()) return true;
            scene.hasSettings = true;
            unsigned members = 0;
            const bool object = r.Object(inner + 1, [&](std::string_view name, int innermost) {
                if (name == "DistanceFactor") return FirstTime(members, 1) && ReadFloat(r, scene.distanceFactor);
                if (name == "RolloffScale") return FirstTime(members, 2) && ReadFloat(r, scene.rolloffScale);
                return r.Skip(innermost);
            });
            return object && members == 3;
        }
        if (key == "Listener") {
            if (!FirstTime(seen, 2)) return false;
            if (r.ConsumeNull()) return true;
            scene.hasListener = true;
            unsigned members = 0;
            const bool object = r.Object(inner + 1, [&](std::string_view name, int innermost) {
                if (name == "Position") return FirstTime(members, 1) && ReadVector(r, innermost + 1, scene.position);
                if (name == "Forward") return FirstTime(members, 2) && ReadVector(r, innermost + 1, scene.forward);
                if (name == "Up") return FirstTime(members, 4) && ReadVector(r, innermost + 1, scene.up);
                return r.Skip(innermost);
            });
            return object && members == 7;
        }
        if (key == "RemoteClients") {
            if (!FirstTime(seen, 4)) return false;
            if (r.ConsumeNull()) return true;
            return r.Array(inner + 1, [&](int arrayDepth) {
                scene.remoteClients.emplace_back();
                return ReadRemoteClient(r, arrayDepth + 1, scene.remoteClients.back());
            });
        }
        return r.Skip(inner);
    });
}

}  // namespace

bool ReadScene(const std::string& body, SceneUpdate& scene) {
    scene.hasSettings = false;
    scene.hasListener = false;
    scene.remoteClients.clear();
    Reader r(body);
    size_t index = 0;
    const bool read = r.Array(1, [&](int depth) {
        // Only a scene object as the parameters; the rarer kinds are the library's.
        if (index++ == 0) return ReadSceneObject(r, depth + 1, scene);
        return r.Skip(depth);
    });
    return read && index > 0 && r.AtEnd();
}

}  // namespace gamecontrol
