/*
 * Turns model and particle files into registered assets and finds them again by name or kind.
 * load() checks the suffix, the enabled parser and the reader, then hands the path over; when the
 * bytes arrive, loadBytes() parses them, registers the assets and tells the listeners. Refusals
 * and failures reach the listeners too, as events with ok left false. A parser and a reader must
 * therefore be set up before load() can succeed.
 */
#include "engine/asset_library.h"

#include <algorithm>

#include "engine/object3d.h"

namespace engine {

namespace {
// A function-local static is built on first call, so it is ready even for callers running during
// static initialisation. The map shares ownership, which keeps a library alive after its users
// drop it.
std::map<std::string, std::shared_ptr<AssetLibrary>>& libraries() {
    static std::map<std::string, std::shared_ptr<AssetLibrary>> libs;
    return libs;
}

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}
}  // namespace

std::shared_ptr<AssetLibrary> AssetLibrary::getLibrary(const std::string& name) {
    auto& libs = libraries();
    auto it = libs.find(name);
    if (it != libs.end()) return it->second;
    auto lib = std::make_shared<AssetLibrary>(name);
    libs[name] = lib;
    return lib;
}

AssetLibrary::AssetLibrary(std::string name) : name_(std::move(name)) {}

void AssetLibrary::enableParser(FileKind kind) {
    if (kind == FileKind::Model) modelParser_ = true;
    else particleParser_ = true;
}

bool AssetLibrary::parserEnabled(FileKind kind) const { return kind == FileKind::Model ? modelParser_ : particleParser_; }

void AssetLibrary::load(const std::string& path) {
    LoadEvent ev;
    ev.path = path;
    const bool model = endsWith(path, ".awd"), particles = endsWith(path, ".awp");
    if (!model && !particles) {
        ev.message = "unknown file kind";
        dispatch(ev);
        return;
    }
    if (!parserEnabled(model ? FileKind::Model : FileKind::Particles)) {
        ev.message = "no reader enabled for this kind of file";
        dispatch(ev);
        return;
    }
    // The confirming event has empty assetNames, because nothing new is added.
    if (fileLoaded(path)) {
        // Loaded assets stay; a second request just confirms them.
        ev.ok = true;
        dispatch(ev);
        return;
    }
    if (!reader_) {
        ev.message = "no file reader installed";
        dispatch(ev);
        return;
    }
    // Count before calling the reader: directoryReader() calls done before it returns, and the
    // decrement would otherwise wrap the unsigned counter.
    ++pending_;
    // The callback holds a raw this, so it carries this weak pointer to learn whether the library
    // still exists. It must be tested before any member is touched.
    std::weak_ptr<int> alive = alive_;
    reader_(path, [this, path, alive](bool ok, std::vector<uint8_t> bytes, std::string err) {
        if (alive.expired()) return;  // the library went away before the read ended
        // Lowered before any event goes out, so listeners see a count that no longer includes this
        // read.
        --pending_;
        if (!ok) {
            LoadEvent fail;
            fail.path = path;
            fail.message = err.empty() ? "could not read the file" : err;
            dispatch(fail);
            return;
        }
        loadBytes(path, bytes.data(), bytes.size());
    });
}

LoadEvent AssetLibrary::loadBytes(const std::string& path, const uint8_t* data, size_t size) {
    LoadEvent ev;
    ev.path = path;
    std::vector<std::shared_ptr<Asset>> assets;
    std::string err;
    // Any suffix other than .awp is parsed as a model here, and the enabled kinds are not
    // consulted; load() makes those checks.
    const FileKind kind = endsWith(path, ".awp") ? FileKind::Particles : FileKind::Model;
    if (!parseGlb(data, size, kind, assets, err)) {
        ev.message = err;
        dispatch(ev);
        return ev;
    }
    // Registration comes before dispatch(), so a listener can look up the new assets at once.
    for (const auto& a : assets) addAsset(a, ev.assetNames);
    if (!fileLoaded(path)) loadedFiles_.push_back(path);
    ev.ok = true;
    dispatch(ev);
    return ev;
}

// Unnamed assets go into order_ alone, so they can be found by kind but not by name. A third asset
// called "tree" gets the key "tree#3". Suffixes must stay without gaps, because get() stops
// searching at the first missing number.
void AssetLibrary::addAsset(const std::shared_ptr<Asset>& a, std::vector<std::string>& names) {
    order_.push_back(a);
    if (a->name.empty()) return;
    std::string key = a->name;
    if (byName_.count(key)) {
        for (int n = 2;; ++n) {
            key = a->name + "#" + std::to_string(n);
            if (!byName_.count(key)) break;
        }
    }
    byName_[key] = a;
    names.push_back(key);
}

void AssetLibrary::dispatch(const LoadEvent& ev) {
    // Listeners may add or remove listeners while we call them.
    auto copy = listeners_;
    // Iterating over the copy keeps the loop valid when the list changes. The check against the
    // live list skips a listener removed earlier in this round; one added now waits for the next
    // event.
    for (auto& entry : copy) {
        const int id = entry.first;
        const bool stillThere = std::any_of(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; });
        if (stillThere && entry.second) entry.second(ev);
    }
}

int AssetLibrary::addListener(Listener fn) {
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(fn));
    return id;
}

void AssetLibrary::removeListener(int id) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == id; }),
                     listeners_.end());
}

std::shared_ptr<Asset> AssetLibrary::getAsset(std::string_view assetName) const {
    auto it = byName_.find(assetName);
    return it == byName_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Asset>> AssetLibrary::assets(AssetKind kind) const {
    std::vector<std::shared_ptr<Asset>> out;
    for (const auto& a : order_)
        if (a->assetKind() == kind) out.push_back(a);
    return out;
}

void AssetLibrary::forEach(AssetKind kind, const std::function<void(const std::shared_ptr<Asset>&)>& fn) const {
    // Walks the separate list that assets() returns, so fn may load more assets without upsetting
    // the loop.
    for (const auto& a : assets(kind)) fn(a);
}

bool AssetLibrary::fileLoaded(const std::string& path) const {
    return std::find(loadedFiles_.begin(), loadedFiles_.end(), path) != loadedFiles_.end();
}

}  // namespace engine

#include <fstream>
#include <iterator>

namespace engine {

AssetLibrary::Reader AssetLibrary::directoryReader(const std::string& root) {
    return [root](const std::string& path, ReadDone done) {
        // The prefix is 7 characters long: "assets/awd/a.awd" becomes "awd/a.awd" under root.
        std::string rel = path.rfind("assets/", 0) == 0 ? path.substr(7) : path;
        // Tested after the prefix is removed, so "assets//x" is refused as well. The search for
        // ".." also refuses names such as "a..b".
        if (rel.find("..") != std::string::npos || (!rel.empty() && rel[0] == '/')) {
            done(false, {}, "path leaves the assets folder");
            return;
        }
        std::ifstream in(root + "/" + rel, std::ios::binary);
        if (!in) {
            done(false, {}, "file not found");
            return;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        done(true, std::move(bytes), {});
    };
}

}  // namespace engine
