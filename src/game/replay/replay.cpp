/*
 * Turns a recorded battle into one line of JSON text and back. On the way out the inputs are
 * packed as runs and changes, then written as base64, while 64-bit seeds and checksums become hex
 * strings. Decoding undoes these steps in reverse and checks format, version and rules before the
 * rest, then the ranges and counts. The packer and the unpacker must change together, since the
 * byte stream carries no lengths or slot marks of its own. The decoder fills its output as it
 * reads, so after a failure the Replay may be half written and only the reason is meaningful.
 */
#include "game/replay/replay.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace game {

namespace {

using nlohmann::json;

constexpr const char* kMagic = "zanmora-replay";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each three bytes become four letters of six bits; missing bytes count as zero and show as '='.
// The single byte 0x4D gives the indexes 19 and 16, so "TQ==".
std::string base64(const std::vector<uint8_t>& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (size_t i = 0; i < in.size(); i += 3) {
        const uint32_t n = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0) |
                           (i + 2 < in.size() ? in[i + 2] : 0);
        out += kB64[n >> 18 & 63];
        out += kB64[n >> 12 & 63];
        out += i + 1 < in.size() ? kB64[n >> 6 & 63] : '=';
        out += i + 2 < in.size() ? kB64[n & 63] : '=';
    }
    return out;
}

// Appends to out without clearing it, and may already have added bytes when it returns false.
bool unbase64(const std::string& in, std::vector<uint8_t>& out) {
    if (in.size() % 4) return false;
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + size_t(k)];
            // '=' passes as zero only in the third or fourth place of the last group; anywhere
            // else val() rejects it.
            v[k] = c == '=' && k >= 2 && i + 4 == in.size() ? 0 : val(c);
            if (v[k] < 0) return false;
        }
        const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(uint8_t(n >> 16));
        if (in[i + 2] != '=') out.push_back(uint8_t(n >> 8));
        if (in[i + 3] != '=') out.push_back(uint8_t(n));
    }
    return true;
}

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
void varint(std::vector<uint8_t>& o, uint64_t v) {
    while (v >= 0x80) {
        o.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    o.push_back(uint8_t(v));
}

// Moves pos past the bytes it reads. Fails when the data ends inside a number or when a tenth byte
// still asks for more.
bool readVarint(const std::vector<uint8_t>& in, size_t& pos, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= in.size()) return false;
        const uint8_t b = in[pos++];
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Per slot, in frame order: a run of frames equal to the one before (count), then one frame
// that differs, as a mask of what changed and the changes (the angle as a signed step).
std::vector<uint8_t> packInputs(const std::vector<BattleInput>& in, int slots) {
    std::vector<uint8_t> o;
    // Inputs lie frame by frame with the slots side by side, so slot s of frame f is at f * slots
    // + s. An incomplete last frame is dropped by the division.
    const size_t frames = slots > 0 ? in.size() / size_t(slots) : 0;
    for (int s = 0; s < slots; ++s) {
        // unpackInputs starts each slot from the same default input, so opening frames equal to it
        // cost only a run count.
        BattleInput prev{};
        uint64_t same = 0;
        for (size_t f = 0; f < frames; ++f) {
            const BattleInput& cur = in[f * size_t(slots) + size_t(s)];
            if (cur == prev) {
                ++same;
                continue;
            }
            // Written even when zero, because the reader expects a count before each mask. If only
            // the radius changes, to 5 at the third of four frames, the slot's bytes are 2, 2, 5,
            // 1.
            varint(o, same);
            same = 0;
            const uint8_t mask = uint8_t((cur.angle != prev.angle) | (cur.radius != prev.radius) << 1 |
                                         (cur.flags != prev.flags) << 2);
            o.push_back(mask);
            if (mask & 1) {
                // The step wraps at 16 bits and so takes the short way round: from 65530 to 4 is
                // +10.
                const int16_t d = int16_t(uint16_t(cur.angle - prev.angle));
                // Folds the sign into the lowest bit so that small steps either way stay short: 3
                // becomes 6 and -3 becomes 5. Steps from -64 to 63 fit in one byte.
                varint(o, uint64_t((uint32_t(d) << 1) ^ uint32_t(d >> 15)) & 0x1FFFF);
            }
            if (mask & 2) o.push_back(cur.radius);
            if (mask & 4) o.push_back(cur.flags);
            prev = cur;
        }
        // The closing run, possibly zero, brings the reader's frame count to the end and so marks
        // where the next slot starts.
        varint(o, same);
    }
    return o;
}

// Allocates for slots * frames at once, so the caller must have bounded both first, as
// decodeReplay does.
bool unpackInputs(const std::vector<uint8_t>& b, int slots, int64_t frames, std::vector<BattleInput>& out) {
    out.assign(size_t(frames) * size_t(slots), BattleInput{});
    size_t pos = 0;
    for (int s = 0; s < slots; ++s) {
        BattleInput prev{};
        int64_t f = 0;
        while (true) {
            uint64_t same;
            // A run may not pass the last frame. This keeps the writes below inside out, including
            // the single changed frame, which is reached only while f < frames.
            if (!readVarint(b, pos, same) || same > uint64_t(frames - f)) return false;
            for (uint64_t k = 0; k < same; ++k) out[size_t(f++) * size_t(slots) + size_t(s)] = prev;
            if (f == frames) break;
            if (pos >= b.size()) return false;
            const uint8_t mask = b[pos++];
            // A changed frame must change something, and only three bits have a meaning.
            if (mask == 0 || mask > 7) return false;
            if (mask & 1) {
                uint64_t z;
                if (!readVarint(b, pos, z) || z > 0x1FFFF) return false;
                // Undoes the folding: 5 gives 2 ^ -1 = -3. The cast on the next line wraps the
                // sum, so 65530 + 10 comes back as 4.
                const int32_t d = int32_t(z >> 1) ^ -int32_t(z & 1);
                prev.angle = uint16_t(prev.angle + d);
            }
            if (mask & 2) {
                if (pos >= b.size()) return false;
                prev.radius = b[pos++];
            }
            if (mask & 4) {
                if (pos >= b.size()) return false;
                prev.flags = b[pos++];
            }
            out[size_t(f++) * size_t(slots) + size_t(s)] = prev;
        }
    }
    // Bytes left over after the last slot make the data invalid.
    return pos == b.size();
}

// Pads to 16 digits, the only length unhex accepts; the 17th byte of the buffer is the terminator.
std::string hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Takes exactly 16 lowercase digits; capitals are refused.
bool unhex(const json& j, uint64_t& v) {
    if (!j.is_string()) return false;
    const std::string s = j.get<std::string>();
    if (s.size() != 16) return false;
    v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | uint64_t(d);
    }
    return true;
}

}  // namespace

std::string encodeReplay(const Replay& r) {
    json j;
    j["format"] = kMagic;
    j["version"] = Replay::kFormat;
    j["game"] = r.gameVersion;
    j["rules"] = r.rules;
    j["mode"] = r.duel ? "duel" : "single";
    j["stage"] = r.stage;
    j["fps"] = r.fps;
    j["interval"] = r.interval;
    j["timeMagic"] = r.timeMagic;
    j["seed"] = hex(r.seed);
    json fs = json::array();
    for (const auto& f : r.fighters)
        fs.push_back({{"chara", f.chara}, {"weapon", f.weapon}, {"nickname", f.nickname}, {"x", f.x}, {"z", f.z},
                      {"rotationY", f.rotationY}});
    j["fighters"] = fs;
    j["slots"] = r.slots;
    j["frames"] = r.frames;
    j["inputs"] = base64(packInputs(r.inputs, r.slots));
    json cs = json::array();
    for (uint64_t c : r.checksums) cs.push_back(hex(c));
    j["checksums"] = cs;
    j["final"] = hex(r.finalChecksum);
    j["result"] = r.result;
    // dump() throws if a string, such as a nickname, is not valid UTF-8.
    return j.dump() + "\n";
}

// Returns true only when every check passes; otherwise why holds a message that says what did not
// fit.
bool decodeReplay(const std::string& text, Replay& r, std::string& why) {
    // With exceptions switched off, broken text gives a discarded value, tested below before any
    // field is read.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("format", "") != std::string(kMagic)) {
        why = "not a replay file";
        return false;
    }
    auto bad = [&](const std::string& what) {
        why = "the replay is damaged (" + what + ")";
        return false;
    };
    try {
        const int version = j.at("version").get<int>();
        if (version != Replay::kFormat) {
            why = "the replay was written in format " + std::to_string(version) + "; this game reads format " +
                  std::to_string(Replay::kFormat);
            return false;
        }
        r.gameVersion = j.value("game", "");
        r.rules = j.at("rules").get<int>();
        // Inputs only reproduce the battle under the rules they were recorded with, so another
        // rules number is refused outright.
        if (r.rules != kBattleRules) {
            why = "the replay was recorded under battle rules " + std::to_string(r.rules) + " (game " + r.gameVersion +
                  "); this game plays rules " + std::to_string(kBattleRules);
            return false;
        }
        const std::string mode = j.at("mode").get<std::string>();
        if (mode != "single" && mode != "duel") return bad("mode");
        r.duel = mode == "duel";
        r.stage = j.at("stage").get<int>();
        r.fps = j.at("fps").get<int>();
        r.interval = j.at("interval").get<double>();
        r.timeMagic = j.at("timeMagic").get<bool>();
        if (!unhex(j.at("seed"), r.seed)) return bad("seed");
        if (r.stage < 0 || r.stage > 3 || (r.fps != 30 && r.fps != 60) || !(r.interval >= 1 && r.interval <= 1000))
            return bad("set-up");
        r.fighters.clear();
        for (const auto& f : j.at("fighters")) {
            ReplayFighter rf;
            rf.chara = f.at("chara").get<std::string>();
            rf.weapon = f.at("weapon").get<std::string>();
            rf.nickname = f.at("nickname").get<std::string>();
            rf.x = f.at("x").get<double>();
            rf.z = f.at("z").get<double>();
            rf.rotationY = f.at("rotationY").get<double>();
            r.fighters.push_back(std::move(rf));
        }
        // A duel needs exactly two fighters, a single battle from two up to kMaxFighters.
        const size_t want = r.duel ? 2 : size_t(kMaxFighters);
        if (r.fighters.size() < 2 || r.fighters.size() > want) return bad("fighters");
        r.slots = j.at("slots").get<int>();
        r.frames = j.at("frames").get<int64_t>();
        // A duel records two input slots, a single battle one. The limit is 216000 frames, an hour
        // at 60 fps or two at 30, and it must hold before unpackInputs allocates.
        if (r.slots != (r.duel ? 2 : 1) || r.frames < 0 || r.frames > 60LL * 60 * 60) return bad("frame count");
        std::vector<uint8_t> packed;
        if (!unbase64(j.at("inputs").get<std::string>(), packed)) return bad("inputs");
        if (!unpackInputs(packed, r.slots, r.frames, r.inputs)) return bad("inputs");
        r.checksums.clear();
        for (const auto& c : j.at("checksums")) {
            uint64_t v;
            if (!unhex(c, v)) return bad("checksums");
            r.checksums.push_back(v);
        }
        // Rounds down, so an incomplete last stretch has no entry here: at one checksum per 100
        // frames, 250 frames would need two.
        if (int64_t(r.checksums.size()) != r.frames / Replay::kChecksumEvery) return bad("checksum count");
        if (!unhex(j.at("final"), r.finalChecksum)) return bad("final checksum");
        r.result = j.value("result", "");
    } catch (const std::exception& e) {
        // at() throws on a missing key and get() on a wrong type; both end up here as a damaged
        // replay.
        return bad(e.what());
    }
    return true;
}

}  // namespace game
