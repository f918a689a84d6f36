#pragma once
// A kept match: how it was set up, every frame's inputs and checksums of the battle along the
// way, so that it plays back bit-exactly and a playback that drifts is caught at once.
// The file is JSON text (a few kilobytes): the set-up in plain fields, the inputs run-length
// and delta coded in base64, a checksum for every second of play and one for the last frame.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/battle/battle_state.h"

namespace game {

struct ReplayFighter {
    std::string chara, weapon, nickname;
    double x = 0, z = 0, rotationY = 0;  // where it stood when the fight began
};

struct Replay {
    static constexpr int kFormat = 1;
    static constexpr int kChecksumEvery = 60;  // frames between recorded checksums
    std::string gameVersion;
    int rules = 0;        // the battle rules' version (kBattleRules when recorded)
    bool duel = false;    // the local two-player duel; else a single-player match
    int stage = 0;
    int fps = 60;
    double interval = 40;  // the computer fighters' decision interval
    bool timeMagic = false;
    uint64_t seed = 0;     // the battle's random numbers from the first frame on
    std::vector<ReplayFighter> fighters;
    int slots = 1;         // player inputs per frame
    std::vector<BattleInput> inputs;    // frame-major: inputs[frame * slots + slot]
    std::vector<uint64_t> checksums;    // after frame k * kChecksumEvery + kChecksumEvery - 1
    int64_t frames = 0;
    uint64_t finalChecksum = 0;         // after the last frame
    std::string result;                 // "win", "lose", "winnerA", "winnerB", or "" if none
};

// The battle rules' version: a replay recorded under other rules is refused, not misplayed.
inline constexpr int kBattleRules = 1;

std::string encodeReplay(const Replay& r);
// False with a reason a player can act on (not a replay, damaged, another format or rules).
bool decodeReplay(const std::string& text, Replay& out, std::string& why);

}  // namespace game
