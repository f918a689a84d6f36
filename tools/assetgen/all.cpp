/*
 * Collects the generated landscape, character, weapon, particle and sound files into one list of
 * relative paths and bytes, using the id passed to each model builder as the number in its file
 * name; nothing is written to disk here.
 */
#include "assetgen.h"

namespace assetgen {

std::vector<OutFile> buildAll() {
    std::vector<OutFile> files;
    for (int i = 0; i < kStageCount; ++i) files.push_back({"awd/landscape" + std::to_string(i) + ".awd", buildLandscape(i)});
    for (int i = 0; i < kCharacterCount; ++i) files.push_back({"awd/chara" + std::to_string(i) + ".awd", buildCharacter(i)});
    for (int i = 0; i < kWeaponCount; ++i) files.push_back({"awd/weapon" + std::to_string(i) + ".awd", buildWeapon(i)});
    for (const char* p : {"rain", "weapon5", "weapon6"}) files.push_back({std::string("awp/") + p + ".awp", buildParticles(p)});
    for (auto& s : buildSounds()) files.push_back({"sound/" + s.name + ".wav", std::move(s.wav)});
    return files;
}

}  // namespace assetgen
