#pragma once
// The asset library: loads model (.awd) and particle (.awp) files — glTF 2.0 binaries —
// and hands out what they hold by name. Loaded assets stay for the life of the app.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/asset.h"

namespace engine {

enum class FileKind { Model, Particles };

struct LoadEvent {
    std::string path;          // as requested, e.g. "assets/awd/chara0.awd"
    bool ok = false;
    std::string message;       // why it failed
    std::vector<std::string> assetNames;  // what the file added (top-level and nested)
};

class AssetLibrary {
public:
    // The shared library by name ("main"); created on first use.
    static std::shared_ptr<AssetLibrary> getLibrary(const std::string& name = "main");

    explicit AssetLibrary(std::string name);
    const std::string& name() const { return name_; }

    // Reading files is the platform's: the reader gets a path and must call done exactly once,
    // later, on the game thread, with the bytes or an error text.
    using ReadDone = std::function<void(bool ok, std::vector<uint8_t> bytes, std::string error)>;
    using Reader = std::function<void(const std::string& path, ReadDone done)>;
    void setReader(Reader reader) { reader_ = std::move(reader); }

    // Files are parsed only for enabled kinds (.awd = Model, .awp = Particles).
    void enableParser(FileKind kind);
    bool parserEnabled(FileKind kind) const;

    // Starts an asynchronous load; completion or failure arrives as an event naming the file.
    void load(const std::string& path);
    // Parses bytes at once (what load does when they arrive) and sends the event.
    LoadEvent loadBytes(const std::string& path, const uint8_t* data, size_t size);
    size_t pendingLoads() const { return pending_; }

    using Listener = std::function<void(const LoadEvent&)>;
    int addListener(Listener fn);
    void removeListener(int id);

    // Lookup. The first asset loaded under a name keeps it; later ones under the same name
    // are kept as "<name>#2", "#3", ... so nothing is lost.
    std::shared_ptr<Asset> getAsset(std::string_view assetName) const;
    // Prefers the kind asked for: a mesh and its geometry may share a name, and whichever
    // loaded first must not hide the other.
    template <class T>
    std::shared_ptr<T> get(std::string_view assetName) const {
        if (auto a = std::dynamic_pointer_cast<T>(getAsset(assetName))) return a;
        std::string key;
        for (int n = 2;; ++n) {
            key.assign(assetName).append("#").append(std::to_string(n));
            auto other = getAsset(key);
            if (!other) return nullptr;
            if (auto a = std::dynamic_pointer_cast<T>(other)) return a;
        }
    }
    bool has(std::string_view assetName) const { return getAsset(assetName) != nullptr; }
    // Every loaded asset of a kind, in load order.
    std::vector<std::shared_ptr<Asset>> assets(AssetKind kind) const;
    void forEach(AssetKind kind, const std::function<void(const std::shared_ptr<Asset>&)>& fn) const;
    size_t size() const { return order_.size(); }
    bool fileLoaded(const std::string& path) const;

    // A reader for tools and tests: synchronous reads from disk, "assets/" mapped onto root.
    static Reader directoryReader(const std::string& root);

private:
    void addAsset(const std::shared_ptr<Asset>& asset, std::vector<std::string>& names);
    void dispatch(const LoadEvent& ev);

    std::string name_;
    Reader reader_;
    bool modelParser_ = false, particleParser_ = false;
    size_t pending_ = 0;
    std::map<std::string, std::shared_ptr<Asset>, std::less<>> byName_;
    std::vector<std::shared_ptr<Asset>> order_;
    std::vector<std::string> loadedFiles_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 1;
    // Reads that finish after the library is gone must not touch it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
using AssetLibraryPtr = std::shared_ptr<AssetLibrary>;

// Parses one glTF binary into assets (used by the library, the fuzzer and the benchmarks).
// Returns false with a reason on anything malformed; never throws.
bool parseGlb(const uint8_t* data, size_t size, FileKind kind, std::vector<std::shared_ptr<Asset>>& out,
              std::string& error);

}  // namespace engine
