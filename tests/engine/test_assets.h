#pragma once
// The generated assets of this build, loaded into one library on demand (each ctest run is its
// own process, so a test loads only the files it looks at).
#include <initializer_list>
#include <string>

#include "engine/scene.h"

namespace enginetest {

inline std::string assetsDir() { return ZANMORA_TEST_ASSETS; }

// The shared test library, with the given files (relative to the assets folder) loaded.
inline std::shared_ptr<engine::AssetLibrary> libraryWith(std::initializer_list<std::string> files) {
    static std::shared_ptr<engine::AssetLibrary> lib = [] {
        auto l = std::make_shared<engine::AssetLibrary>("test");
        l->enableParser(engine::FileKind::Model);
        l->enableParser(engine::FileKind::Particles);
        l->setReader(engine::AssetLibrary::directoryReader(assetsDir()));
        return l;
    }();
    for (const auto& f : files)
        if (!lib->fileLoaded("assets/" + f)) lib->load("assets/" + f);
    return lib;
}

inline std::shared_ptr<engine::AssetLibrary> characters() {
    return libraryWith({"awd/chara0.awd", "awd/chara1.awd", "awd/chara2.awd", "awd/chara3.awd", "awd/chara4.awd",
                        "awd/chara5.awd", "awd/chara6.awd", "awd/chara7.awd", "awd/chara8.awd", "awd/chara9.awd",
                        "awd/chara10.awd", "awd/chara11.awd", "awd/chara12.awd"});
}
inline std::shared_ptr<engine::AssetLibrary> weapons() {
    return libraryWith({"awd/weapon0.awd", "awd/weapon1.awd", "awd/weapon2.awd", "awd/weapon3.awd", "awd/weapon4.awd",
                        "awd/weapon5.awd", "awd/weapon6.awd", "awd/weapon7.awd", "awd/weapon8.awd"});
}
inline std::shared_ptr<engine::AssetLibrary> stages() {
    return libraryWith({"awd/landscape0.awd", "awd/landscape1.awd", "awd/landscape2.awd", "awd/landscape3.awd"});
}
inline std::shared_ptr<engine::AssetLibrary> particles() {
    return libraryWith({"awp/rain.awp", "awp/weapon5.awp", "awp/weapon6.awp"});
}

}  // namespace enginetest
