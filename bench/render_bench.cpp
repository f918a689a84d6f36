// The renderer's own CPU work per frame for a full match: walking and culling the scene,
// building the sorted draw lists and gathering the skinning palettes, and turning the 2D
// tree into quads. The GL calls themselves are the driver's and are not measured here.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/scene.h"
#include "render/canvas2d.h"
#include "render/scene_list.h"
#include "render/text.h"
#include "runtime/display.h"

namespace {

using namespace engine;

// A fighter-sized skinned body: a segmented column with a chain of joints.
MeshPtr makeFighter(const MaterialPtr& mat, int joints, int rings) {
  auto g = std::make_shared<Geometry>();
  const int around = 16;
  for (int r = 0; r <= rings; ++r)
    for (int a = 0; a < around; ++a) {
      float ang = 6.2831853f * float(a) / around, y = 50.f * float(r) / float(rings);
      g->positions.push_back({4 * std::cos(ang), y, 4 * std::sin(ang)});
      g->normals.push_back({std::cos(ang), 0, std::sin(ang)});
      g->uvs.push_back({float(a) / around, float(r) / float(rings)});
      int j = std::min(joints - 1, r * joints / (rings + 1));
      g->joints.push_back({uint16_t(j), uint16_t(std::min(j + 1, joints - 1)), 0, 0});
      g->weights.push_back({0.7f, 0.3f, 0, 0});
    }
  for (int r = 0; r < rings; ++r)
    for (int a = 0; a < around; ++a) {
      uint32_t i0 = uint32_t(r * around + a), i1 = uint32_t(r * around + (a + 1) % around);
      g->indices.insert(g->indices.end(), {i0, i1 + around, i1, i0, i0 + around, i1 + around});
    }
  auto sk = std::make_shared<Skeleton>();
  for (int j = 0; j < joints; ++j) {
    Joint jt;
    jt.name = "j" + std::to_string(j);
    jt.parent = j - 1;
    jt.restTranslation = {0, j ? 50.f / float(joints) : 0.f, 0};
    sk->joints.push_back(jt);
  }
  auto clip = std::make_shared<AnimationClip>();
  clip->name = "clip_idle";
  clip->durationMs = 2000;
  for (int j = 1; j < joints; ++j) {
    JointTrack t;
    t.joint = j;
    t.rTimes = {0, 1000, 2000};
    t.rotations = {Quat(1, 0, 0, 0), glm::angleAxis(0.2f, Vec3(0, 0, 1)), Quat(1, 0, 0, 0)};
    clip->tracks.push_back(t);
  }
  auto set = std::make_shared<AnimationSet>();
  set->clips.push_back(clip);
  auto mesh = std::make_shared<Mesh>(g, mat, "body");
  mesh->animator = std::make_shared<Animator>(sk, set);
  mesh->animator->setAutoUpdate(false);
  mesh->animator->play("clip_idle");
  return mesh;
}

struct Match {
  View3D view;
  std::vector<MeshPtr> bodies;
  std::shared_ptr<runtime::Stage> stage = runtime::Stage::create();

  Match() {
    view.setSize(1417, 1920);
    auto cam = view.camera();
    cam->setPosition({0, 1400, -2600});
    cam->lookAt({0, 0, 0});
    auto light = std::make_shared<DirectionalLight>("DirectionalLight0");
    auto picker = std::make_shared<LightPicker>();
    picker->lights.push_back(light);
    auto shadow = std::make_shared<ShadowMethod>();
    shadow->light = light;
    auto fog = std::make_shared<FogMethod>();
    auto lit = [&](uint32_t c) {
      auto m = makeColorMaterial(c);
      m->lightPicker = picker;
      m->shadowMethod = shadow;
      m->fogMethod = fog;
      return m;
    };
    auto scene = view.scene();
    scene->addChild(light);
    // Arena, sky domes and obstacles.
    scene->addChild(std::make_shared<Mesh>(makeDisc(1800, 48), lit(0x55AA55), "landscape0"));
    for (int i = 0; i < 3; ++i) {
      auto sky = makeColorMaterial(0x88BBFF);
      sky->lit = false;
      auto m = std::make_shared<Mesh>(makeBox(30000, 30000, 30000), sky, "mesh_sky0_" + std::to_string(i + 1));
      m->visible = i == 0;
      scene->addChild(m);
    }
    for (int i = 0; i < 16; ++i) {
      auto m = std::make_shared<Mesh>(makeBox(150, 300, 150), lit(0x888888), "obs0_" + std::to_string(i));
      float a = 6.2831853f * float(i) / 16;
      m->setPosition({1500 * std::cos(a), 150, 1500 * std::sin(a)});
      scene->addChild(m);
    }
    // Eight fighters: body, weapon and a status label of three planes each.
    for (int p = 0; p < 8; ++p) {
      auto group = std::make_shared<Object3D>("p" + std::to_string(p));
      float a = 6.2831853f * float(p) / 8;
      group->setPosition({900 * std::cos(a), 0, 900 * std::sin(a)});
      group->setScale(10);
      auto body = makeFighter(lit(0xCC8844), 24, 40);
      bodies.push_back(body);
      group->addChild(body);
      auto weapon = std::make_shared<Mesh>(makeBox(30, 2, 2), lit(0xDDDDDD), "weapon0");
      group->addChild(weapon);
      auto label = std::make_shared<Object3D>("statusLabel");
      label->y = 60;
      for (int k = 0; k < 3; ++k) {
        auto m = makeColorMaterial(0xFFFFFF);
        m->blendMode = BlendMode::Alpha;
        auto plane = std::make_shared<Mesh>(makePlane(10, 2), m, "label" + std::to_string(k));
        plane->castsShadows = false;
        label->addChild(plane);
      }
      group->addChild(label);
      scene->addChild(group);
    }
    ParticleDesc rain;
    rain.maxParticles = 300;
    rain.emitRate = 600;
    rain.lifetimeMinMs = rain.lifetimeMaxMs = 1000;
    rain.billboard = false;
    auto ps = std::make_shared<ParticleSystem>(rain, "rainParticle");
    scene->addChild(ps);
    ps->start();
    ps->advance(1000);

    // The battle overlay: frames, counters, pad, buttons, countdown.
    auto art = std::make_shared<runtime::BitmapData>(64, 64, 0xFF336699);
    for (int i = 0; i < 24; ++i) {
      auto c = runtime::Container::create("mc_" + std::to_string(i));
      c->addChild(runtime::Bitmap::create(art));
      c->setPosition(20 * i, 40 * (i % 5));
      stage->addChild(c);
    }
    for (int i = 0; i < 10; ++i) {
      auto t = runtime::TextField::create("tf_" + std::to_string(i), "KILLS " + std::to_string(i));
      runtime::TextFormat f;
      f.size = 28;
      f.color = 0xFFFFFF;
      t->setFormat(f);
      t->setBox(200, 40);
      t->setPosition(30, 300 + 50 * i);
      stage->addChild(t);
    }
    // The revive offer's two buttons with the layout's drop shadow, drawn live round their art.
    runtime::Filter drop;
    drop.kind = runtime::Filter::Kind::DropShadow;
    drop.alpha = 0.4;
    drop.blurX = drop.blurY = 6;
    drop.distance = 4;
    drop.angle = 90;
    auto face = std::make_shared<runtime::BitmapData>(200, 80, 0xFFE0A030);
    for (int i = 0; i < 2; ++i) {
      auto look = runtime::Container::create();
      look->addChild(runtime::Bitmap::create(face));
      auto b = runtime::Button::create("btn_" + std::to_string(i), look);
      b->setFilters({drop});
      b->setPosition(40 + 150 * i, 1000);
      stage->addChild(b);
    }
  }
};

// The leaderboard panel: 200 rows of a frame and three texts, scrolled behind its window.
struct Leaderboard {
  std::shared_ptr<runtime::Stage> stage = runtime::Stage::create();
  std::shared_ptr<runtime::Container> list = runtime::Container::create("mc_list");

  Leaderboard() {
    auto window = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(540, 540, 0xFFFFFFFF), "mc_mask");
    window->setPosition(50, 240);
    stage->addChild(window);
    stage->addChild(list);
    auto frame = std::make_shared<runtime::BitmapData>(540, 60, 0xFF334455);
    runtime::TextFormat f;
    f.size = 26;
    f.color = 0xFFFFFF;
    for (int i = 0; i < 200; ++i) {
      auto row = runtime::Bitmap::create(frame);
      row->setY(70.0 * i);
      list->addChild(row);
      const std::string texts[3] = {std::to_string(i + 1), "player" + std::to_string(i), std::to_string(2000 - i)};
      for (int k = 0; k < 3; ++k) {
        auto t = runtime::TextField::create("", texts[k]);
        t->setFormat(f);
        t->setBox(k == 1 ? 300 : 120, 36);
        t->setPosition(k == 0 ? 10 : k == 1 ? 100 : 400, 70.0 * i + 12);
        list->addChild(t);
      }
    }
    list->setPosition(50, 240);
    list->setMask(window);
  }
};

void BM_RendererFrameCpu(benchmark::State& state) {
  Match m;
  render::SceneCollector collector;
  render::SceneList list;
  render::Canvas2D canvas(render::sharedText());
  render::Fit fit = render::showAll(640, 1136, 1080, 1920);
  std::vector<Mat4> palette(128);
  for (auto& b : m.bodies) b->animator->step(16);
  // Warm-up: text rasterised, caches filled, lists at their size.
  collector.collect(m.view, 1417.f / 1920.f, list);
  canvas.build(*m.stage, fit);
  int draws = 0;
  for (auto _ : state) {
    collector.collect(m.view, 1417.f / 1920.f, list);
    for (const auto& d : list.opaque)
      if (d.mesh->animator) {
        const auto& skin = d.mesh->animator->skinningMatrices();
        std::memcpy(palette.data(), skin.data(), std::min<size_t>(skin.size(), palette.size()) * sizeof(Mat4));
      }
    canvas.build(*m.stage, fit);
    benchmark::DoNotOptimize(palette.data());
    draws = int(list.casters.size() + list.opaque.size() + list.transparent.size() + list.particles.size() +
                canvas.batches().size() + 1);
  }
  state.counters["draw_calls"] = draws;
  state.counters["meshes"] = double(list.opaque.size() + list.transparent.size());
  state.counters["quads2d"] = double(canvas.quadCount());
  state.counters["filter_repaints"] = double(canvas.filterPaints() - 2);  // 0: the layers are kept
}
BENCHMARK(BM_RendererFrameCpu)->Unit(benchmark::kMicrosecond);

// The 2D pass of the scrolling leaderboard: 800 items clipped to the window every frame while
// the list moves (text rasterised once, before the loop).
void BM_Canvas2DMaskedLeaderboard(benchmark::State& state) {
  Leaderboard lb;
  render::Canvas2D canvas(render::sharedText());
  render::Fit fit = render::showAll(640, 1136, 1080, 1920);
  canvas.build(*lb.stage, fit);
  double y = 240;
  for (auto _ : state) {
    y = y < 240 - 70 * 190 ? 240 : y - 7;
    lb.list->setY(y);
    canvas.build(*lb.stage, fit);
    benchmark::DoNotOptimize(canvas.vertices().data());
  }
  state.counters["quads2d"] = double(canvas.quadCount());
}
BENCHMARK(BM_Canvas2DMaskedLeaderboard)->Unit(benchmark::kMicrosecond);

// The slow path: a home-screen button (300 x 110 with the layout's drop shadow) repainting its
// filter layer, as it does when its art changes (pressing it repaints once, then both looks
// are kept).
void BM_Canvas2DFilterRepaint(benchmark::State& state) {
  auto stage = runtime::Stage::create();
  runtime::Filter drop;
  drop.kind = runtime::Filter::Kind::DropShadow;
  drop.alpha = 0.4;
  drop.blurX = drop.blurY = 6;
  drop.distance = 4;
  drop.angle = 90;
  auto up = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(300, 110, 0xFFE0A030));
  auto b = runtime::Button::create("btn_start", up);
  b->setFilters({drop});
  b->setPosition(170, 880);
  stage->addChild(b);
  render::Canvas2D canvas(render::sharedText());
  render::Fit fit = render::showAll(640, 1136, 1080, 1920);
  for (auto _ : state) {
    up->bitmapData()->touch();
    canvas.build(*stage, fit);
  }
  state.counters["repaints"] = benchmark::Counter(double(canvas.filterPaints()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Canvas2DFilterRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
