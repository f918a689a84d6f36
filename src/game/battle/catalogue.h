/*
 * Holds the game's fixed data as compile-time tables, together with the lookups that read them.
 * Characters and weapons are found by id or by page number, and clip speeds by state name. Attack
 * rows are chosen by level. The rows hold string literals, so pointers and views taken from them
 * last as long as the program.
 */
#pragma once
// Fixed game data: characters, weapons, stages, clip speeds and attack timings.
#include <array>
#include <string>
#include <string_view>

#include "schema/cloud.h"

namespace game {

struct CharaRow {
    // Ids are compared as whole text, so "07" does not find "7".
    const char* id;
    int pageNum;
    const char* name;
    int strength;
    int speed;
    int coinPrice;
    const char* condition;  // "" when bought with coins or owned
};

struct WeaponRow {
    const char* id;
    int pageNum;
    const char* name;
    int length;
    int strength;
    int speed;
    int coinPrice;
    const char* condition;
};

struct AttackParam {
    const char* clip;
    double weaponRZ;
    // In each row of _attackParams this is smaller than attackOffTime.
    double attackOnTime;
    double attackOffTime;
};

struct PlaybackSpeed {
    const char* state;
    double speed;
};

// The size comes from the schema. An extra row does not compile, but a missing one would leave a
// null id at the end, which findChara must not compare. Row order follows the ids while pageNum
// runs differently: id "8" is on page 7.
inline constexpr std::array<CharaRow, schema::kCharacterCount> _charaMaster{{
    {"0", 0, "Wanderer", 80, 80, 0, ""},
    {"1", 1, "Maid", 80, 80, 0, "play tomorrow"},
    {"2", 2, "Ninja", 80, 90, 5000, ""},
    {"3", 3, "Jade", 85, 95, 10000, ""},
    {"4", 5, "Elder", 100, 90, 15000, ""},
    {"5", 6, "Raven", 95, 95, 15000, ""},
    {"6", 9, "Samurai", 100, 100, 20000, ""},
    {"7", 10, "Kunoichi", 95, 115, 25000, ""},
    {"8", 7, "Helmet", 100, 90, 15000, ""},
    {"9", 8, "Suzu", 90, 100, 15000, ""},
    {"10", 11, "Sanada", 110, 100, 25000, ""},
    {"11", 4, "Miko", 90, 90, 10000, ""},
    {"12", 12, "Tengu", 120, 110, 0, "30 wins in hell"},
}};

inline constexpr std::array<WeaponRow, schema::kWeaponCount> _weaponMaster{{
    {"0", 0, "Japanese Katana", 10, 5, 0, 0, ""},
    {"1", 1, "Shirasaya", 10, 10, 5, 1500, ""},
    {"2", 2, "Long Sword", 10, 15, 5, 2500, ""},
    {"3", 3, "Glow Saber", 10, 15, 10, 3500, ""},
    {"4", 4, "Black Blade", 10, 20, 10, 4500, ""},
    {"5", 6, "Flow Blade", 10, 40, 0, 21500, ""},
    {"6", 7, "Flame Blade", 10, 50, -10, 0, "play 6 days"},
    {"7", 5, "Crescent Moon", 10, 30, 10, 6500, ""},
    {"8", 8, "Naginata", 10, 50, 10, 0, "15 wins in hell"},
}};

inline constexpr std::array<int, 4> _stageConditions{0, 5, 15, 30};

// States are matched exactly, so "clip_attack" does not cover "clip_attack1", which gets the
// default 1.0.
inline constexpr std::array<PlaybackSpeed, 8> _initPlaybackSpeeds{{
    {"clip_idle", 0.5},
    {"clip_walk", 0.75},
    {"clip_run", 0.6},
    {"clip_attack", 1.0},
    {"clip_victory", 0.67},
    {"clip_down1", 0.5},
    {"clip_down2", 0.5},
    {"clip_getUp", 0.5},
}};

// attackParamForLevel returns references into this array by fixed index, so reordering rows
// changes which levels use them.
inline constexpr std::array<AttackParam, 5> _attackParams{{
    {"clip_attack1", 30, 525, 600},
    {"clip_attack2", 30, 450, 550},
    {"clip_attack3", 90, 350, 475},
    {"clip_attack4", 30, 525, 675},
    {"clip_attack5", 60, 800, 1000},
}};

inline constexpr double _timeMagicScale = 0.2;
inline constexpr double _timeMagicDuration = 18;
// Fighter::hp has its own default of 300, so the two values need to be changed together.
inline constexpr double INITIAL_HP = 300;

// Id "" or unknown gives nullptr.
const CharaRow* findChara(std::string_view id);
const WeaponRow* findWeapon(std::string_view id);
std::string getCharaIDFromPageNum(int pageNum);
std::string getWeaponIDFromPageNum(int pageNum);
// Ids from other players may be beyond our tables: "7" and "4" stand in for them.
std::string sanitizeCharaID(std::string_view id);
std::string sanitizeWeaponID(std::string_view id);
double initPlaybackSpeed(std::string_view state);
// Attack row for a level (1..9); the victory row is index 4.
const AttackParam& attackParamForLevel(int lv);

}  // namespace game
