// libFuzzer target: any bytes given to the model loader end in success or a clean failure.
#include <cstddef>
#include <cstdint>

#include "engine/asset_library.h"
#include "engine/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::shared_ptr<engine::Asset>> out;
    std::string error;
    if (engine::parseGlb(data, size, engine::FileKind::Model, out, error)) {
        // Use what came out the way the game does: pose every animator once.
        for (const auto& a : out)
            if (auto* m = dynamic_cast<engine::Mesh*>(a.get()); m && m->animator) {
                m->animator->setAutoUpdate(false);
                for (const auto& c : m->animator->clips()->clips) {
                    m->animator->play(c->name, 200);
                    m->animator->step(300);
                }
            }
    }
    return 0;
}
