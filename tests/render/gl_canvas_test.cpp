// The 2D pass on a real GL ES 3 context: a masked list and filtered items look on screen as
// the software compositor draws them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "backends/desktop/system_allocs.h"
#include "canvas_scenes.h"
#include "gl_context.h"
#include "render/canvas2d.h"
#include "render/image.h"
#include "render/paint.h"
#include "render/renderer.h"

namespace {

using scenes::kH;
using scenes::kW;
using scenes::Rgb;

class Gl2D : public ::testing::Test {
 protected:
  void SetUp() override {
    backends::SystemAllocs driverOnly;
    ctx = std::make_unique<GlContext>(kW, kH);
    if (!ctx->ok()) GTEST_SKIP() << "no GL ES 3 display: " << ctx->why;
    ASSERT_TRUE(renderer.init());
    render::Layout l;
    l.windowW = l.deviceW = kW;
    l.windowH = l.deviceH = kH;
    l.deviceToWindow = render::showAll(kW, kH, kW, kH);
    l.canvasToDevice = scenes::fit();
    renderer.setLayout(l);
  }

  render::Image gl(const runtime::DisplayObject& root) {
    backends::SystemAllocs driverOnly;
    renderer.present(&root);
    render::Image img = renderer.capture();
    if (const char* dir = std::getenv("RENDER_TEST_DUMP"))
      render::writePng(std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                           ".png",
                       img);
    return img;
  }
  static render::Image software(const runtime::DisplayObject& root) {
    render::Canvas2D canvas(render::sharedText());
    canvas.build(root, scenes::fit());
    render::Image img;
    img.width = kW;
    img.height = kH;
    img.rgba.assign(size_t(kW) * kH * 4, 0);
    render::composeCanvas(canvas, img);
    return img;
  }
  // Both pictures agree at every canvas point (GL filters its textures, software samples the
  // nearest texel: a little slack on soft edges).
  void agree(const runtime::DisplayObject& root, std::initializer_list<runtime::Point> points, int tolerance) {
    render::Image a = gl(root), b = software(root);
    ASSERT_EQ(renderer.stats().glErrors, 0);
    for (const auto& p : points) {
      Rgb x = scenes::at(a, p.x, p.y), y = scenes::at(b, p.x, p.y);
      EXPECT_NEAR(x.r, y.r, tolerance) << p.x << "," << p.y;
      EXPECT_NEAR(x.g, y.g, tolerance) << p.x << "," << p.y;
      EXPECT_NEAR(x.b, y.b, tolerance) << p.x << "," << p.y;
    }
  }

  std::unique_ptr<GlContext> ctx;
  render::Renderer renderer;
};

TEST_F(Gl2D, MaskedListDrawsNothingOutsideItsWindow) {
  scenes::MaskedList s;
  render::Image img = gl(*s.stage);
  EXPECT_TRUE(scenes::isGrey(scenes::at(img, 300, 295))) << "rows scrolled above the window";
  EXPECT_TRUE(scenes::isGrey(scenes::at(img, 300, 620))) << "rows below it";
  Rgb in = scenes::at(img, 300, 310);
  EXPECT_GT(in.r, 200);
  EXPECT_LT(in.g, 40);
  agree(*s.stage, {{300, 310}, {300, 333}, {300, 590}, {300, 295}, {300, 620}, {90, 450}, {510, 450}}, 8);
  s.window->setRotation(30);
  agree(*s.stage, {s.window->localToGlobal({200, 10}), s.window->localToGlobal({200, -10}),
                   s.window->localToGlobal({410, 150}), s.window->localToGlobal({390, 150})},
        8);
}

TEST_F(Gl2D, DropShadowAndGlowAppearWhereTheSoftwarePassPutsThem) {
  scenes::Filtered s;
  render::Image img = gl(*s.stage);
  Rgb shadow = scenes::at(img, 150, 312), glow = scenes::at(img, 395, 650);
  EXPECT_LT(shadow.r, 100) << "the shadow under the square";
  EXPECT_GT(glow.r, 150) << "the red glow left of the glowing square";
  EXPECT_LT(glow.g, 110);
  // The soft layers are stretched from half resolution, and the atlas keeps half a texel off
  // each edge: on the glow's steep slope that moves a level or two of shade.
  agree(*s.stage, {{150, 250}, {150, 312}, {150, 190}, {450, 595}, {450, 705}, {395, 650}, {505, 650}, {450, 560}},
        32);
}

}  // namespace
