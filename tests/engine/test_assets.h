#pragma once
// The generated assets of this build, loaded once per test binary.
#include <string>

#include "engine/scene.h"

namespace enginetest {

inline std::string assetsDir() { return ZANMORA_TEST_ASSETS; }

// A library holding every file of the game, read straight from the build's assets folder.
inline std::shared_ptr<engine::AssetLibrary> fullLibrary() {
    static std::shared_ptr<engine::AssetLibrary> lib = [] {
        auto l = std::make_shared<engine::AssetLibrary>("test");
        l->enableParser(engine::FileKind::Model);
        l->enableParser(engine::FileKind::Particles);
        l->setReader(engine::AssetLibrary::directoryReader(assetsDir()));
        for (int i = 0; i < 4; ++i) l->load("assets/awd/landscape" + std::to_string(i) + ".awd");
        for (int i = 0; i < 13; ++i) l->load("assets/awd/chara" + std::to_string(i) + ".awd");
        for (int i = 0; i < 9; ++i) l->load("assets/awd/weapon" + std::to_string(i) + ".awd");
        for (const char* p : {"rain", "weapon5", "weapon6"}) l->load(std::string("assets/awp/") + p + ".awp");
        return l;
    }();
    return lib;
}

}  // namespace enginetest
