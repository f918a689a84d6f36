// A running match draws its 2D layer without allocating: a list scrolling behind its window,
// filtered items moving and fading, and a button going down and up all reuse what the first
// frames made.
#include <gtest/gtest.h>

#include "canvas_scenes.h"
#include "render/canvas2d.h"

#include "../support/counting_new.h"

TEST(CanvasAllocation, NonePerFrameOnceEveryLookIsPainted) {
  scenes::MaskedList list;
  scenes::Filtered filtered;
  list.stage->addChild(filtered.stage->childAt(2));  // the glowing container, over the list
  list.stage->addChild(filtered.shadowed);
  auto up = scenes::box("up", 200, 80, 0xFFE0A030), down = scenes::box("down", 200, 80, 0xFFC08020);
  auto button = runtime::Button::create("btn", up, up, down);
  button->setFilters(filtered.shadowed->filters());
  button->setPosition(200, 900);
  list.stage->addChild(button);

  render::Canvas2D canvas(render::sharedText());
  auto frame = [&](int i) {
    list.list->setY(180 - 7.0 * (i % 100));
    filtered.shadowed->setX(100 + i % 50);
    list.stage->childAt(2)->setAlpha(0.5 + 0.005 * (i % 100));
    button->setState(i % 20 < 10 ? runtime::Button::State::Pressed : runtime::Button::State::Normal);
    canvas.build(*list.stage, scenes::fit());
  };
  for (int i = 0; i < 120; ++i) frame(i);  // warm-up: both button looks painted, buffers at size
  const uint64_t paints = canvas.filterPaints();
  const long before = g_allocs.load();
  for (int i = 0; i < 240; ++i) frame(i);
  EXPECT_EQ(g_allocs.load() - before, 0) << "over 240 frames";
  EXPECT_EQ(canvas.filterPaints(), paints) << "no layer repainted";
  EXPECT_GT(canvas.quadCount(), 5u);
}
