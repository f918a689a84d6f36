#pragma once
// Operations of screens that are still being written (house-ad tiles, the home labels, the
// two-player results): called when they exist, skipped until then.
#include <string>

namespace game::flowcalls {

template <class G>
void disposeHouseAds(G& g, const std::string& screen) {
  if constexpr (requires { g.disposeHouseAds(screen); }) g.disposeHouseAds(screen);
}
template <class G>
void createHouseAds(G& g, const std::string& screen) {
  if constexpr (requires { g.createHouseAds(screen); }) g.createHouseAds(screen);
}
template <class G>
void updateWinsAndKillsLabels(G& g) {
  if constexpr (requires { g.updateWinsLabel(); }) g.updateWinsLabel();
  if constexpr (requires { g.updateKillsLabel(); }) g.updateKillsLabel();
}
template <class G>
bool showResultMulti(G& g) {
  if constexpr (requires { g.showResult_Multi(); }) {
    g.showResult_Multi();
    return true;
  } else {
    return false;
  }
}
template <class G>
void unlistenMultiplayPads(G& g) {
  if constexpr (requires { g.unlistenMultiplayPads(); }) g.unlistenMultiplayPads();
}

}  // namespace game::flowcalls
