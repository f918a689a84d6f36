#pragma once
// Connects the asset library to the runtime's asynchronous asset-file reads.
#include "engine/asset_library.h"
#include "runtime/files.h"

namespace engine {

inline AssetLibrary::Reader runtimeReader(runtime::Files& files) {
    return [&files](const std::string& path, AssetLibrary::ReadDone done) {
        files.readAsset(path, [done = std::move(done)](runtime::FileResult r) {
            done(r.ok, std::move(r.data), std::move(r.error));
        });
    };
}

}  // namespace engine
