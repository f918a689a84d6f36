// zanmora-assetgen OUTDIR: writes every asset file the game loads under OUTDIR.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "assetgen.h"

// Writes each file that assetgen::buildAll returns in memory under the given directory, creating
// parent folders as needed. The first failure ends the run with 1, leaving files already written
// in place; a wrong argument count gives 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zanmora-assetgen OUTDIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    size_t total = 0, count = 0;
    for (const auto& f : assetgen::buildAll()) {
        const fs::path p = root / f.path;
        std::error_code ec;
        // The error is not tested here: if the folder is missing, the stream below fails to open
        // and that check reports it.
        fs::create_directories(p.parent_path(), ec);
        // Write beside and rename, so a reader never sees half a file.
        const fs::path tmp = p.string() + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
            if (!out) {
                std::fprintf(stderr, "zanmora-assetgen: cannot write %s\n", tmp.string().c_str());
                return 1;
            }
        }
        // The stream's block has ended, so the file is closed and flushed before it takes its
        // final name.
        fs::rename(tmp, p, ec);
        if (ec) {
            std::fprintf(stderr, "zanmora-assetgen: cannot write %s: %s\n", p.string().c_str(), ec.message().c_str());
            return 1;
        }
        total += f.bytes.size();
        ++count;
    }
    std::printf("zanmora-assetgen: %zu files, %zu bytes in %s\n", count, total, root.string().c_str());
    return 0;
}
