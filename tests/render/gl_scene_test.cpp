// The renderer on a real GL ES 3 context: a small lit scene and a 2D layer, read back.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <cstdlib>
#include <string>

#include "backends/shared/overlay.h"
#include "backends/desktop/system_allocs.h"
#include "engine/scene.h"
#include "gl_context.h"
#include "render/image.h"
#include "render/renderer.h"
#include "runtime/display.h"

namespace {

constexpr int W = 240, H = 400;

struct Rgb {
  int r, g, b;
};

Rgb at(const render::Image& img, int x, int y) {
  const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2]};
}

bool near(Rgb a, uint32_t c, int tol) {
  return std::abs(a.r - int(c >> 16 & 255)) <= tol && std::abs(a.g - int(c >> 8 & 255)) <= tol &&
         std::abs(a.b - int(c & 255)) <= tol;
}

class RendererScene : public ::testing::Test {
 protected:
  void SetUp() override {
    backends::SystemAllocs driverOnly;
    ctx = std::make_unique<GlContext>(W, H);
    if (!ctx->ok()) GTEST_SKIP() << "no GL ES 3 display: " << ctx->why;
    ASSERT_TRUE(renderer.init());
    render::Layout l;
    l.windowW = W;
    l.windowH = H;
    l.deviceW = W;
    l.deviceH = H;
    l.deviceToWindow = render::showAll(W, H, W, H);
    l.canvasToDevice = render::showAll(640, 1136, W, H);
    renderer.setLayout(l);

    view.setSize(W, H);
    // The view's corner is in canvas units: put it on the screen's corner.
    render::Rect visible = render::visibleSource(l.canvasToDevice, W, H);
    view.x = visible.x;
    view.y = visible.y;
    view.backgroundColor = 0x203040;
    auto cam = view.camera();
    cam->setPosition({0, 900, -1400});
    cam->lookAt({0, 0, 0});
    cam->farPlane = 20000;

    light = std::make_shared<engine::DirectionalLight>("sun");
    light->direction = {0.7f, -1.f, -0.6f};  // towards the camera: the shadow falls in view
    light->ambientColor = 0xFFFFFF;
    light->ambient = 0.4f;
    picker = std::make_shared<engine::LightPicker>();
    picker->lights.push_back(light);
    shadow = std::make_shared<engine::ShadowMethod>();
    shadow->light = light;
    shadow->alpha = 0.8f;

    groundMat = engine::makeColorMaterial(0x66CC66);
    groundMat->lightPicker = picker;
    groundMat->shadowMethod = shadow;
    ground = std::make_shared<engine::Mesh>(engine::makePlane(3000, 3000, false, engine::PlaneAxes::XZ), groundMat, "ground");
    boxMat = engine::makeColorMaterial(0xCCCCCC);
    boxMat->lightPicker = picker;
    box = std::make_shared<engine::Mesh>(engine::makeBox(300, 300, 300), boxMat, "box");
    box->y = 150;
    view.scene()->addChild(ground);
    view.scene()->addChild(box);
  }

  render::Image draw(const runtime::DisplayObject* tree = nullptr, const runtime::DisplayObject* overlay = nullptr) {
    backends::SystemAllocs driverOnly;
    renderer.drawView(view);
    renderer.present(tree, {overlay});
    render::Image img = renderer.capture();
    // RENDER_TEST_DUMP=DIR keeps every picture for a person to look at.
    if (const char* dir = std::getenv("RENDER_TEST_DUMP"))
      render::writePng(std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                           "_" + std::to_string(++dumped) + ".png",
                       img);
    return img;
  }
  int dumped = 0;

  // Ground pixels darker than the lit ground: where the box's shadow falls.
  int darkGround(const render::Image& img) {
    int n = 0;
    for (int y = H / 2; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        Rgb c = at(img, x, y);
        if (c.g > c.r + 20 && c.g > c.b + 20 && c.g < 120) ++n;
      }
    return n;
  }

  std::unique_ptr<GlContext> ctx;
  render::Renderer renderer;
  engine::View3D view;
  std::shared_ptr<engine::DirectionalLight> light;
  std::shared_ptr<engine::LightPicker> picker;
  std::shared_ptr<engine::ShadowMethod> shadow;
  engine::MaterialPtr groundMat, boxMat;
  engine::MeshPtr ground, box;
};

TEST_F(RendererScene, DrawsBackgroundLitGroundAndTheBox) {
  render::Image img = draw();
  ASSERT_EQ(img.width, W);
  EXPECT_TRUE(near(at(img, 2, 2), 0x203040, 2)) << "background";
  // The box stands in the middle of the picture, lit grey.
  Rgb mid = at(img, W / 2, H / 2 - 10);
  EXPECT_GT(mid.r, 60);
  EXPECT_LT(std::abs(mid.r - mid.g), 12);
  EXPECT_LT(std::abs(mid.r - mid.b), 12);
  // Green ground below it.
  Rgb low = at(img, W / 2, H - 20);
  EXPECT_GT(low.g, low.r + 40);
  EXPECT_EQ(renderer.stats().glErrors, 0);
  EXPECT_LE(renderer.stats().drawCalls3D, 4);  // shadow caster + two meshes
}

TEST_F(RendererScene, ShadowDarkensTheGroundByTheMethodsOpacity) {
  shadow->alpha = 0;
  int none = darkGround(draw());
  shadow->alpha = 0.8f;
  int strong = darkGround(draw());
  EXPECT_GT(strong, none + 200) << "a shadow should fall behind the box";
  // Ground without a shadow method is never darkened.
  groundMat->shadowMethod.reset();
  EXPECT_LE(darkGround(draw()), none + 20);
}

TEST_F(RendererScene, ColourTransformTintsAndFogFades) {
  Rgb plain = at(draw(), W / 2, H / 2 - 10);
  boxMat->colorTransform = std::make_shared<engine::ColorTransform>();
  boxMat->colorTransform->greenMultiplier = 0;
  boxMat->colorTransform->blueMultiplier = 0;
  boxMat->colorTransform->redOffset = 120;
  Rgb red = at(draw(), W / 2, H / 2 - 10);
  EXPECT_GT(red.r, plain.r);
  EXPECT_LT(red.g, 10);
  boxMat->colorTransform.reset();

  auto fog = std::make_shared<engine::FogMethod>();
  fog->minDistance = 0;
  fog->maxDistance = 10;
  fog->color = 0xFF00FF;
  boxMat->fogMethod = fog;
  EXPECT_TRUE(near(at(draw(), W / 2, H / 2 - 10), 0xFF00FF, 3)) << "fully fogged";
}

TEST_F(RendererScene, TransparentAndUnlitMaterials) {
  // An unlit box shows its colour exactly, whatever the light.
  boxMat->lit = false;
  boxMat->color = 0x3366FF;
  EXPECT_TRUE(near(at(draw(), W / 2, H / 2 - 10), 0x3366FF, 2));
  // Half transparent: the background shows through a single sheet.
  boxMat->alpha = 0.5f;
  box->geometry = engine::makePlane(300, 300);
  box->y = 600;
  ground->visible = false;
  Rgb c = at(draw(), W / 2, 70);
  EXPECT_NEAR(c.r, (0x33 + 0x20) / 2, 6);
  EXPECT_NEAR(c.b, (0xFF + 0x40) / 2, 6);
}

// A mesh that must stay in view shows through what stands in front of it, in its flat colour,
// and nowhere else: not where it is itself in view, not over the wall beside it.
TEST_F(RendererScene, AHiddenMeshShowsThroughAsASilhouetteOnlyWhereHidden) {
  auto heroMat = engine::makeColorMaterial(0x2040C0);
  heroMat->lit = false;
  auto hero = std::make_shared<engine::Mesh>(engine::makeBox(100, 100, 100), heroMat, "hero");
  hero->setPosition({0, 100, 300});  // behind the box as the camera sees it
  view.scene()->addChild(hero);
  const engine::Vec3 p = view.project({0, 100, 300});
  const int hx = int(p.x), hy = int(p.y);
  Rgb wall = at(draw(), hx, hy);
  EXPECT_LT(std::abs(wall.r - wall.b), 12) << "hidden: the grey box in front";
  const int plain = renderer.stats().drawCalls3D;

  hero->silhouetteAlpha = 1;
  hero->silhouetteColor = 0xFFD23A;
  render::Image img = draw();
  EXPECT_TRUE(near(at(img, hx, hy), 0xFFD23A, 8)) << "the silhouette through the box";
  EXPECT_EQ(renderer.stats().drawCalls3D, plain + 2);
  const engine::Vec3 side = view.project({120, 250, -150});  // the box's front, clear of the hero
  Rgb beside = at(img, int(side.x), int(side.y));
  EXPECT_LT(std::abs(beside.r - beside.b), 12) << "the box beside it stays grey";

  // In full view it is drawn as it is.
  hero->setPosition({0, 100, -500});
  const engine::Vec3 q = view.project({0, 100, -500});
  EXPECT_TRUE(near(at(draw(), int(q.x), int(q.y)), 0x2040C0, 4)) << "no silhouette over itself";
  EXPECT_EQ(renderer.stats().glErrors, 0);
}

TEST_F(RendererScene, ParticlesAreDrawnAdditivelyAsBillboards) {
  ground->visible = false;
  box->visible = false;
  engine::ParticleDesc d;
  d.maxParticles = 50;
  d.emitRate = 1000;
  d.lifetimeMinMs = d.lifetimeMaxMs = 5000;
  d.sizeStart = d.sizeEnd = 200;
  d.colorStart = d.colorEnd = {1, 0.5f, 0, 1};
  d.additive = true;
  auto ps = std::make_shared<engine::ParticleSystem>(d, "sparks");
  view.scene()->addChild(ps);
  ps->start();
  ps->advance(100);
  ASSERT_GT(ps->liveCount(), 0u);
  Rgb c = at(draw(), W / 2, H / 2);
  EXPECT_GT(c.r, 0x20 + 100);
  EXPECT_GT(c.r, c.b);
}

TEST_F(RendererScene, DisplayTreeDrawsOverTheViewAndKeepsTheLastViewImage) {
  auto root = runtime::Container::create("root");
  auto data = std::make_shared<runtime::BitmapData>(64, 64, 0xFFFF0000);
  auto bmp = runtime::Bitmap::create(data, "red");
  bmp->setPosition(0, 0);
  bmp->setScale(2);  // 128 x 128 canvas units in the top-left corner
  root->addChild(bmp);
  auto text = runtime::TextField::create("tf", "HELLO");
  runtime::TextFormat f;
  f.size = 60;
  f.color = 0xFFFFFF;
  f.bold = true;
  text->setFormat(f);
  text->setBox(400, 90);
  text->setPosition(100, 900);
  root->addChild(text);

  render::Image img = draw(root.get());
  EXPECT_TRUE(near(at(img, 10, 10), 0xFF0000, 2));
  int white = 0;
  float s = float(W) / 640;
  for (int y = int(900 * s); y < int(990 * s); ++y)
    for (int x = int(100 * s); x < int(500 * s); ++x) white += near(at(img, x, y), 0xFFFFFF, 30);
  EXPECT_GT(white, 40) << "text pixels";

  // A frame that skips the 3D draw still shows the last 3D image under the interface.
  bmp->setAlpha(0.5);
  render::Image again;
  {
    backends::SystemAllocs driverOnly;
    renderer.present(root.get());
    again = renderer.capture();
  }
  EXPECT_TRUE(near(at(again, W / 2, H - 20), at(img, W / 2, H - 20).r << 16 | at(img, W / 2, H - 20).g << 8 |
                                                   at(img, W / 2, H - 20).b, 2));
  Rgb blend = at(again, 10, 10);
  EXPECT_NEAR(blend.r, (255 + 0x20) / 2, 6);
}

TEST_F(RendererScene, AlertDialogDimsTheGameAndShowsItsText) {
  Rgb before = at(draw(), W / 2, H - 20);
  backends::Overlay overlay;
  overlay.showAlert({"Error", "Could not connect to the server.", {"OK"}}, nullptr);
  render::Image img = draw(nullptr, &overlay.stage());
  Rgb dimmed = at(img, W / 2, H - 20);
  EXPECT_LT(dimmed.g, before.g * 0.7) << "the game behind is dimmed";
  // The panel in the middle with light text on it.
  int light = 0;
  for (int y = H / 2 - 60; y < H / 2 + 60; ++y)
    for (int x = 20; x < W - 20; ++x) light += at(img, x, y).r > 200 && at(img, x, y).b > 200;
  EXPECT_GT(light, 30);
}

// A two-joint column bent by a clip: the GPU moves the upper half where the pose puts it.
TEST_F(RendererScene, SkinnedMeshFollowsItsJointsOnTheGpu) {
  ground->visible = false;
  box->visible = false;
  auto g = std::make_shared<engine::Geometry>();
  auto quad = [&](float y0, float y1, int joint) {
    uint32_t b = uint32_t(g->positions.size());
    for (auto [x, y] : {std::pair{-40.f, y0}, {40.f, y0}, {40.f, y1}, {-40.f, y1}}) {
      g->positions.push_back({x, y, 0});
      g->normals.push_back({0, 0, -1});
      g->uvs.push_back({0, 0});
      g->joints.push_back({uint16_t(joint), 0, 0, 0});
      g->weights.push_back({1, 0, 0, 0});
    }
    g->indices.insert(g->indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  };
  quad(0, 300, 0);
  quad(300, 600, 1);
  auto sk = std::make_shared<engine::Skeleton>();
  engine::Joint root, top;
  root.name = "root";
  top.name = "top";
  top.parent = 0;
  top.restTranslation = {0, 300, 0};
  top.inverseBind = glm::translate(engine::Mat4(1.f), engine::Vec3(0, -300, 0));
  sk->joints = {root, top};
  auto clip = std::make_shared<engine::AnimationClip>();
  clip->name = "bend";
  clip->durationMs = 100;
  engine::JointTrack t;
  t.joint = 1;
  t.rTimes = {0, 100};
  engine::Quat side = glm::angleAxis(glm::radians(90.f), engine::Vec3(0, 0, 1));
  t.rotations = {side, side};
  clip->tracks.push_back(t);
  auto set = std::make_shared<engine::AnimationSet>();
  set->clips.push_back(clip);
  auto mat = engine::makeColorMaterial(0xFF8800);
  mat->lit = false;
  auto mesh = std::make_shared<engine::Mesh>(g, mat, "body");
  mesh->animator = std::make_shared<engine::Animator>(sk, set);
  mesh->animator->setAutoUpdate(false);
  view.scene()->addChild(mesh);
  view.camera()->setPosition({0, 300, -1500});
  view.camera()->lookAt({0, 300, 0});

  auto orangeRows = [&](const render::Image& img, int x) {
    int n = 0;
    for (int y = 0; y < H; ++y) n += near(at(img, x, y), 0xFF8800, 10);
    return n;
  };
  mesh->animator->evaluate();  // rest pose: a straight column through the middle
  render::Image rest = draw();
  int straight = orangeRows(rest, W / 2);
  ASSERT_GT(straight, 80);
  ASSERT_TRUE(mesh->animator->play("bend"));
  mesh->animator->step(50);
  render::Image bent = draw();
  // The upper half now lies sideways: the column through the middle is about half as tall,
  // and orange appears beside it.
  EXPECT_LT(orangeRows(bent, W / 2), straight * 3 / 4);
  EXPECT_GT(orangeRows(bent, W / 2 - 45) + orangeRows(bent, W / 2 + 45), 5);
}

TEST_F(RendererScene, ManyInterfaceItemsShareFewDraws) {
  auto root = runtime::Container::create("root");
  for (int i = 0; i < 60; ++i) {
    auto data = std::make_shared<runtime::BitmapData>(40, 40, 0xFF000000u | uint32_t(i * 4) << 16 | 0xFF);
    auto b = runtime::Bitmap::create(data);
    b->setPosition(10 * (i % 50), 20 * (i / 10));
    root->addChild(b);
    if (i % 6 == 0) {
      auto t = runtime::TextField::create("", std::to_string(i));
      t->setBox(80, 40);
      t->setPosition(10 * (i % 50), 600);
      root->addChild(t);
    }
  }
  render::Image img = draw(root.get());
  int twoD = renderer.stats().drawCalls - renderer.stats().drawCalls3D - 1;  // minus the 3D image copy
  EXPECT_LE(twoD, 3) << "70 items on one atlas page";
  // The last bitmap still shows its own colour, not a neighbour's.
  float s = float(W) / 640;
  Rgb c = at(img, int((10 * 9 + 20) * s), int((20 * 5 + 20) * s));
  EXPECT_NEAR(c.r, 59 * 4, 3);
  EXPECT_NEAR(c.b, 255, 3);
}

}  // namespace

namespace {

// Pixels of the picture that are neither the background nor the lit box nor the ground: the
// blended steps of a smoothed edge. Counted on the box's left edge rows.
int edgeSteps(const render::Image& img) {
  int n = 0;
  for (int y = H / 2 - 60; y < H / 2; ++y)
    for (int x = 1; x < W / 2; ++x) {
      Rgb a = at(img, x - 1, y), b = at(img, x, y);
      const int jump = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      if (jump > 8 && jump < 60) ++n;
    }
  return n;
}

}  // namespace

TEST_F(RendererScene, EdgesAreSmoothedAndALowerResolutionStillFillsTheWindow) {
  box->rotationY = 30;  // slanted edges
  render::Image full = draw();
  if (renderer.stats().samples == 0) GTEST_SKIP() << "this GL has no multisampling";
  EXPECT_GT(renderer.stats().samples, 1);
  EXPECT_GT(edgeSteps(full), 20) << "a slanted edge steps through blended colours";

  renderer.setResolutionScale(0.5f);
  render::Image half = draw();
  EXPECT_FLOAT_EQ(renderer.stats().resolution, 0.5f);
  ASSERT_EQ(half.width, W);
  EXPECT_TRUE(near(at(half, 2, 2), 0x203040, 3)) << "the background still reaches the corner";
  EXPECT_TRUE(near(at(half, W - 3, 2), 0x203040, 3));
  Rgb mid = at(half, W / 2, H / 2 - 10), midFull = at(full, W / 2, H / 2 - 10);
  EXPECT_LT(std::abs(mid.r - midFull.r), 10) << "the box where it was, scaled up";
  renderer.setResolutionScale(7);  // out of range: clamped
  EXPECT_FLOAT_EQ(renderer.resolutionScale(), 1.f);
  EXPECT_EQ(renderer.stats().glErrors, 0);
}

TEST_F(RendererScene, ChangingGeometryIsRedrawnWhereItNowIs) {
  // A trail's geometry changes every frame: the picture follows the new vertices.
  auto g = engine::makePlane(200, 200);
  auto mat = engine::makeColorMaterial(0xFF2020);
  mat->lit = false;
  auto strip = std::make_shared<engine::Mesh>(g, mat, "strip");
  strip->setPosition({-400, 300, 0});
  view.scene()->addChild(strip);
  box->visible = false;
  auto redAt = [&](const render::Image& img, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < H; ++y)
      for (int x = x0; x < x1; ++x) {
        Rgb c = at(img, x, y);
        if (c.r > 200 && c.g < 80) ++n;
      }
    return n;
  };
  render::Image before = draw();
  for (auto& p : g->positions) p.x += 800;  // same sizes, new place
  ++g->revision;
  render::Image after = draw();
  EXPECT_GT(redAt(before, 0, W / 2), 50);
  EXPECT_LT(redAt(after, 0, W / 2), 5) << "nothing left where it was";
  EXPECT_GT(redAt(after, W / 2, W), 50);
}
