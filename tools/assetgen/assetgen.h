#pragma once
// The asset generator's parts. Each returns the bytes of one file; main writes them.
#include <cstdint>
#include <string>
#include <vector>

#include "schema/cloud.h"

namespace assetgen {

// One model for every catalogue entry.
constexpr int kCharacterCount = schema::kCharacterCount;
constexpr int kWeaponCount = schema::kWeaponCount;
constexpr int kStageCount = 4;

std::vector<uint8_t> buildCharacter(int id);
std::vector<uint8_t> buildWeapon(int id);
std::vector<uint8_t> buildLandscape(int stage);
// "rain", "weapon5", "weapon6"
std::vector<uint8_t> buildParticles(const std::string& which);

struct SoundFile {
    std::string name;   // "ClickSE", ...
    std::vector<uint8_t> wav;
};
std::vector<SoundFile> buildSounds();

// Every file of the game: relative path under the assets folder -> bytes.
struct OutFile {
    std::string path;
    std::vector<uint8_t> bytes;
};
std::vector<OutFile> buildAll();

}  // namespace assetgen
