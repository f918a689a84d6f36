/*
 * Linear scans over the fixed tables, where a miss gives nullptr, an empty string or speed 1.0
 * instead of an error. Found rows are pointers into the tables, so they stay valid and must not be
 * freed.
 */
#include "game/battle/catalogue.h"

#include <charconv>

namespace game {

const CharaRow* findChara(std::string_view id) {
    for (const auto& r : _charaMaster)
        if (id == r.id) return &r;
    return nullptr;
}

const WeaponRow* findWeapon(std::string_view id) {
    for (const auto& r : _weaponMaster)
        if (id == r.id) return &r;
    return nullptr;
}

std::string getCharaIDFromPageNum(int pageNum) {
    // Page numbers are not ids: page 4 gives character "11".
    for (const auto& r : _charaMaster)
        if (r.pageNum == pageNum) return r.id;
    return "";
}

std::string getWeaponIDFromPageNum(int pageNum) {
    for (const auto& r : _weaponMaster)
        if (r.pageNum == pageNum) return r.id;
    return "";
}

namespace {
// Anything that is not a known decimal id is treated as "beyond the catalogue".
std::string sanitize(std::string_view id, bool known, const char* fallback) {
    if (known) return std::string(id);
    return fallback;
}
}  // namespace

std::string sanitizeCharaID(std::string_view id) { return sanitize(id, findChara(id) != nullptr, "7"); }
std::string sanitizeWeaponID(std::string_view id) { return sanitize(id, findWeapon(id) != nullptr, "4"); }

double initPlaybackSpeed(std::string_view state) {
    for (const auto& p : _initPlaybackSpeeds)
        if (state == p.state) return p.speed;
    return 1.0;
}

const AttackParam& attackParamForLevel(int lv) {
    // Levels share rows in pairs: 5 and 6 use index 2, while 7 and above use index 3. Anything
    // below 1 also gets index 0.
    if (lv <= 2) return _attackParams[0];
    if (lv <= 4) return _attackParams[1];
    if (lv <= 6) return _attackParams[2];
    return _attackParams[3];
}

}  // namespace game
