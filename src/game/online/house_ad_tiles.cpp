// House-ad tiles on the home and result screens, built from pictures cached earlier. Animated
// tiles are GIF files decoded into frames and flipped by the game: downloaded bytes are only
// ever decoded as pictures, never run.
#include <stb/stb_image.h>

#include <algorithm>

#include "game/app/game.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "schema/names.h"

namespace game {

using nlohmann::json;

namespace {
// Bigger pictures are refused before decoding: a tile is a few hundred units wide.
constexpr int kMaxSide = 2048;
// A longer animation is cut to its first 600 frames rather than refused; each kept frame is a full
// bitmap of its own.
constexpr int kMaxFrames = 600;

// A missing key and a value of another type both read as an empty string, so a mistyped entry
// cannot make get throw.
std::string str(const json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Decodes a still picture or every frame of an animation; empty when the bytes are not one.
bool decode(const std::vector<uint8_t>& bytes, bool animated, std::vector<std::shared_ptr<runtime::BitmapData>>& out,
            std::vector<int>& delays) {
  // The 64 MiB limit also keeps the size within an int, which is what the stb calls take.
  if (bytes.empty() || bytes.size() > 64u * 1024 * 1024) return false;
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // Reads only the picture's header, so an oversized one is turned away before memory is spent on
  // its pixels.
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp) || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
    return false;
  // Copies one RGBA frame, 4 bytes a pixel, so the stb buffer can be freed afterwards. w and h are
  // captured by reference: the size used is the one the latest stb call wrote.
  auto frameOf = [&](const unsigned char* px) {
    auto bd = std::make_shared<runtime::BitmapData>(w, h);
    std::copy(px, px + static_cast<size_t>(w) * h * 4, bd->pixels().begin());
    bd->touch();
    return bd;
  };
  if (!animated) {
    unsigned char* px = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, 4);
    if (!px) return false;
    out.push_back(frameOf(px));
    // Keeps delays as long as frames; a still gets no frame listener, so this 0 is not used for
    // timing.
    delays.push_back(0);
    stbi_image_free(px);
    return true;
  }
  int* d = nullptr;
  int z = 0;
  // All z frames come back in one block, one after another, with their delays in a separate array;
  // both must be freed on every way out.
  unsigned char* px = stbi_load_gif_from_memory(bytes.data(), len, &d, &w, &h, &z, &comp, 4);
  if (!px || z <= 0) {
    if (px) stbi_image_free(px);
    if (d) stbi_image_free(d);
    return false;
  }
  const int n = std::min(z, kMaxFrames);
  for (int i = 0; i < n; ++i) {
    // Frame i starts i whole pictures into the block: at 300x250, frame 2 starts at byte 300 * 250
    // * 4 * 2 = 600000.
    out.push_back(frameOf(px + static_cast<size_t>(w) * h * 4 * i));
    // A missing or zero delay becomes 100 ms, otherwise the tile would flip on every frame event.
    delays.push_back(d && d[i] > 0 ? d[i] : 100);
  }
  stbi_image_free(px);
  if (d) stbi_image_free(d);
  return true;
}

// Store pages only: a configured address cannot make the browser open a local file or script.
bool openableUrl(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 || url.rfind("market://", 0) == 0;
}
}  // namespace

void Game::createHouseAds(const std::string& viewName) {
  if (!_houseAds.is_object()) return;
  auto screen = itemAs<runtime::Container>(viewName);
  if (!screen) return;
  const std::string lang = platform().device ? platform().device->language() : std::string("en");
  const bool fps30 = getTargetFrameRate() == 30;
  for (const auto& [key, entry] : _houseAds.items()) {
    if (!entry.is_object()) continue;
    auto views = entry.find("views");
    if (views == entry.end() || !views->is_object() || !views->contains(viewName)) continue;
    const json& pos = (*views)[viewName];
    if (!pos.is_object()) continue;
    if (lang == "ja" && !entry.contains("appName")) continue;
    // A language other than ja or en passes both tests and uses appName_en below, which may then
    // be empty.
    if (lang == "en" && !entry.contains("appName_en")) continue;
    const std::string holderName = "houseAd" + key;
    if (screen->child(holderName)) continue;  // already placed

    HouseAdTile tile;
    bool animated = false;
    const std::string image = str(entry, "image");
    const std::string anim = str(entry, fps30 ? "swf_30fps" : "swf_60fps");
    // The name must pass isBareFileName before a cache path is built from it.
    auto cached = [&](const std::string& f) {
      return !f.empty() && schema::isBareFileName(f) && files().dataExists(remoteFileCachePath(f));
    };
    bool ok = false;
    if (cached(image)) {
      auto r = files().readData(remoteFileCachePath(image));
      ok = r.ok && decode(r.data, false, tile.frames, tile.delaysMs);
    }
    // The still picture wins; the animation is tried when the still is not cached or does not
    // decode.
    if (!ok && cached(anim)) {
      tile.frames.clear();
      tile.delaysMs.clear();
      auto r = files().readData(remoteFileCachePath(anim));
      ok = r.ok && decode(r.data, true, tile.frames, tile.delaysMs);
      animated = ok;
    }
    if (!ok) {
      // A picture that is not cached yet is skipped silently. No holder was added, so a later call
      // can still place the tile.
      if (cached(image) || cached(anim)) runtime::logInfo("house ads: a cached tile picture could not be read");
      continue;
    }
    tile.view = viewName;
    tile.holder = holderName;
    tile.appName = str(entry, lang == "ja" ? "appName" : "appName_en");
    tile.url = str(entry, "AndroidURL");

    auto holder = runtime::Container::create(holderName);
    auto pic = runtime::Bitmap::create(tile.frames[0], "picture");
    if (animated) {
      // There is one frame item for the whole game, borrowed by the holder here and handed back in
      // disposeHouseAds.
      if (auto frame = itemAs<runtime::Container>("mc_houseAdFrame")) {
        if (auto t = frame->childAs<runtime::TextField>("tf_appName")) t->setText(tile.appName);
        frame->setVisible(true);
        frame->setPosition(0, 0);
        holder->addChild(frame);
      }
      pic->setPosition(10, 20);
    }
    holder->addChild(pic);
    holder->setPosition(pos.value("x", 0.0), pos.value("y", 0.0));
    screen->addChild(holder);
    screen->setChildRef(holderName, holder);
    addMouseListener(holder, "click", [this, viewName, holderName](bool t) { clickHouseAd(viewName, holderName, t); });
    if (animated && tile.frames.size() > 1) {
      tile.frameStartMs = rt().nowMs();
      std::weak_ptr<runtime::Bitmap> weak = pic;
      // Finds its tile by view and holder names on each event, because houseAdTiles_ moves its
      // elements as it grows or shrinks. The weak pointer keeps the listener from holding the
      // picture alive.
      tile.frameListener = rt().frameEvent().add([this, weak, viewName, holderName] {
        auto p = weak.lock();
        for (auto& t : houseAdTiles_) {
          if (t.view != viewName || t.holder != holderName || !p) continue;
          const int64_t now = rt().nowMs();
          if (now - t.frameStartMs < t.delaysMs[t.frame]) return;
          t.frameStartMs = now;
          // Moves one frame per event at most and wraps: with 3 frames, 2 is followed by 0. A late
          // event does not skip frames.
          t.frame = (t.frame + 1) % t.frames.size();
          p->setBitmapData(t.frames[t.frame]);
          return;
        }
      });
    }
    houseAdTiles_.push_back(std::move(tile));
  }
}

void Game::disposeHouseAds(const std::string& viewName) {
  if (!_houseAds.is_object()) return;
  if (auto frame = item("mc_houseAdFrame")) {
    // The shared frame goes back to the root before the holders are removed, so it does not leave
    // the screen with one of them.
    root().addChild(frame);
    frame->setVisible(false);
  }
  auto screen = itemAs<runtime::Container>(viewName);
  for (auto it = houseAdTiles_.begin(); it != houseAdTiles_.end();) {
    if (it->view != viewName) {
      ++it;
      continue;
    }
    // The listener goes before its tile is erased, or it would keep running on each frame event
    // with nothing to flip.
    if (it->frameListener) rt().frameEvent().remove(it->frameListener);
    if (screen) {
      if (auto h = screen->child(it->holder)) {
        removeMouseListener(h, "click");
        screen->removeChild(h);
      }
      screen->clearChildRef(it->holder);
    }
    it = houseAdTiles_.erase(it);
  }
}

void Game::clickHouseAd(const std::string& viewName, const std::string& holderName, bool byTouch) {
  if (byTouch) playSE(_clickSE);
  for (const auto& t : houseAdTiles_) {
    if (t.view != viewName || t.holder != holderName) continue;
    if (openableUrl(t.url) && platform().browser && platform().browser->supported())
      platform().browser->openUrl(t.url);
    else if (!t.url.empty())
      runtime::logInfo("house ads: a tile address that is not a web or store page was not opened");
    // The click is logged whether or not the address was opened.
    logEvent("click_houseAd", {{"appName", t.appName}, {"url", t.url}, {"daysFromInstall", getDaysFromInstall()}});
    return;
  }
}

}  // namespace game
