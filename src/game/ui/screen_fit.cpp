// Device classification and fitting the interface and the 3D view to the screen.
#include <algorithm>
#include <cmath>

#include "engine/camera.h"
#include "engine/view.h"
#include "game/app/game.h"
#include "runtime/log.h"

namespace game {

double Game::getAppScale() const {
  bool big = (_w == 1125 && _h == 2436) || (_w == 1242 && _h == 2688);
  return big ? 3 : 2;
}

std::string Game::getStageMode() const {
  double r = _w > 0 ? _h / _w : 0;
  if (r >= 1.775) return "iPhone5+";
  if (r >= 1.5) return "iPhone4-";
  if (r >= 1.4) return "iPadPro11";
  if (r >= 1.3) return "iPad";
  return "Mac";
}

int Game::getTargetFrameRate() const {
  int year = platform_.device ? platform_.device->yearClass() : 0;
  return year >= 2018 ? 60 : 30;
}

void Game::initScreen() {
  auto* dev = platform_.device;
  if (_stageMode == "iPhone5+" || _stageMode == "iPhone4-") {
    dev->setScaleMode(platform::ScaleMode::ShowAll);
    _view->setSize(static_cast<float>(_w * 840 / 640), static_cast<float>(_h));
    _view->x = -100;
    _view->y = static_cast<float>(-std::max(std::trunc((_h / _w * 640 - 1136) / 2), 0.0));
  } else if (_stageMode == "iPad") {
    dev->setScaleMode(platform::ScaleMode::ShowAll);
    _view->setSize(static_cast<float>(_w * 1052 / 852), static_cast<float>(_w * 1136 / 852));
    _view->x = -206;
    adjustMultiplayUI();
  } else if (_stageMode == "iPadPro11") {
    dev->setScaleMode(platform::ScaleMode::ShowAll);
    _view->setSize(static_cast<float>(_w * 994 / 794), static_cast<float>(_w * 1136 / 794));
    _view->x = -177;
    adjustMultiplayUI();
  } else {
    // Desktop-shaped screens keep the platform's own fitting; the engine has no statistics
    // panel of its own, so there is nothing to add on top.
  }
}

void Game::adjustMultiplayUI() {
  static const std::pair<const char*, double> kX[] = {
      {"btn_back", -417},          {"tf_back", -441},          {"tf_playerA", -437},     {"mc_statusFrameA", -437},
      {"tf_strengthTitleA", -407}, {"tf_speedTitleA", -407},   {"tf_strengthA", -130},   {"tf_speedA", -130},
      {"tf_playerB", 600},         {"mc_statusFrameB", 600},   {"tf_strengthTitleB", 630}, {"tf_speedTitleB", 630},
      {"tf_strengthB", 907},       {"tf_speedB", 907}};
  for (const auto& [name, x] : kX)
    if (auto i = item(std::string("mc_multiplay.") + name)) {
      restingSpot(std::string("mc_multiplay.") + name);  // the layout's place, for the landscape panels
      i->setX(x);
    }
  for (const char* pad : {"mc_pad_A", "mc_pad_B"})
    if (auto p = item(pad)) p->setScale(1.6);
}

void Game::showLandscapeView() {
  double vw = _h, vh = _w;
  _view->setSize(static_cast<float>(vw), static_cast<float>(vh));
  // The canvas keeps its 1136 design units of height, now across the landscape screen's short side.
  double s = 1136.0 / vh;
  _view->x = static_cast<float>(320 - (vw / 2) * s);
  _view->y = 0;
  platform_.device->setScaleMode(platform::ScaleMode::ShowAll);
}

void Game::applyLens(engine::Camera3D& cam, double fieldOfView) {
  cam.fieldOfView = static_cast<float>(fieldOfView);
  if (_stageMode == "iPhone5+")
    cam.setFocalLength(static_cast<float>(cam.focalLength() * 1136 / std::max(_h / _w * 640, 1136.0)));
}

}  // namespace game
