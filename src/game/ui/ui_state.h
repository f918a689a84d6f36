#pragma once
// State of the interface utilities: conversion records, the shake timer, the random source,
// running confetti bursts.

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "runtime/display.h"
#include "runtime/timer.h"

namespace game {

// Where a bitmap made from an item sits relative to it (interface pixels).
struct ConversionRecord {
  double gapX = 0, gapY = 0, newX = 0, newY = 0, newW = 0, newH = 0, oldX = 0, oldY = 0, oldW = 0, oldH = 0;
};

class ConfettiParticle;

struct UiState {
  // Weak keys: a record lives as long as its bitmap (expired entries are swept on insert).
  std::map<const runtime::DisplayObject*, std::pair<std::weak_ptr<runtime::DisplayObject>, ConversionRecord>> dic;
  std::unique_ptr<runtime::Timer> shakeTimer;
  std::weak_ptr<runtime::DisplayObject> shakeItem;
  double shakeOrigin = 0;
  std::mt19937_64 rng;
  std::vector<std::shared_ptr<ConfettiParticle>> confetti;

  const ConversionRecord* record(const runtime::DisplayObject* bmp) const {
    auto it = dic.find(bmp);
    return it == dic.end() || it->second.first.expired() ? nullptr : &it->second.second;
  }
  void store(const std::shared_ptr<runtime::DisplayObject>& bmp, const ConversionRecord& r) {
    for (auto it = dic.begin(); it != dic.end();) it = it->second.first.expired() ? dic.erase(it) : std::next(it);
    dic[bmp.get()] = {bmp, r};
  }
};

// One confetti burst: 80 squares shot up and inwards from both screen edges.
class ConfettiParticle : public runtime::Container {
 public:
  static constexpr int particleWidth = 40, particleHeight = 40, MAX_LIFE = 120;
  struct Particle {
    std::shared_ptr<runtime::Container> box;
    double vx = 0, vy = 0, rx = 0, ry = 0, rz = 0, life = 0;
  };
  double maxEmission = 1, numEmission = 0, baseX = 0, baseY = 0, timeRate = 1;
  std::vector<Particle> particleList;
  // The interface's own colours: gold, red, green, sky blue, white and pale gold.
  const uint32_t colors[6] = {0xF6C744, 0xE94F37, 0x4CAF50, 0x5B9BE0, 0xFFFFFF, 0xFFE58A};
  int frameListener = 0;
};

}  // namespace game
