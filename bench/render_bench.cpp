// The renderer's own CPU work per frame for a full match: walking and culling the scene,
// building the sorted draw lists and gathering the skinning palettes, and turning the 2D
// tree into quads. Then, where a display is at hand, whole frames of a real match drawn by
// the GL renderer in a 1080 x 1920 window (software GL under Xvfb is the slow device).
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "backends/headless/session.h"
#include "game/app/game.h"
#include "render/gl.h"
#include "render/renderer.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "sim.h"
#include "../tests/render/gl_context.h"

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


// ---------------------------------------------------------------- whole frames on GL

struct GlMatch {
  static constexpr int kW = 1080, kH = 1920;
  GlContext win{kW, kH, true};
  render::Renderer renderer;
  sim::Simulator* sim = nullptr;
  std::string why;

  GlMatch() {
    if (win.ok()) SDL_GL_SetSwapInterval(0);
    if (!win.ok()) {
      why = "no display for a GL window (" + win.why + "); run under xvfb-run -s \"-screen 0 1200x2000x24\"";
      return;
    }
    if (!renderer.init()) {
      why = "the GL renderer did not start";
      return;
    }
    render::Layout l;
    l.windowW = l.deviceW = kW;
    l.windowH = l.deviceH = kH;
    l.deviceToWindow = render::showAll(kW, kH, kW, kH);
    l.canvasToDevice = render::showAll(640, 1136, kW, kH);
    renderer.setLayout(l);
    runtime::setLogLevel(runtime::LogLevel::Warn);
    sim::Options o;
    o.seed = 5;
    o.assetsDir = ZANMORA_BENCH_ASSETS;
    o.allJoints = true;
    sim = new sim::Simulator(o);
    if (!sim->boot(why)) return;
    // Dressed as the player sees it: labels, rings, trails and the battle's interface.
    sim->session().game()._aiDrivesPlayer = false;
  }
  ~GlMatch() { delete sim; }

  bool start(int stage) {
    sim->options().stage = stage;
    if (!sim->setUpMatch()) return false;
    // The interface of a running match: the counters and the player's hit points in their
    // frames over the arena; every other screen put away as the match does.
    auto& g = sim->session().game();
    for (const auto& child : g.root().children())
      if (child) child->setVisible(false);
    for (const auto& ui : g._gameUI)
      if (ui && (ui->name() == "tf_kills" || ui->name() == "tf_hits" || ui->name().find("Frame") != std::string::npos ||
                 ui->name().find("Title") != std::string::npos))
        ui->setVisible(true);
    for (int i = 0; i < 90; ++i) sim->frame();  // past the first decisions: fighters on the move
    return true;
  }
  game::Game& game() { return sim->session().game(); }
  const runtime::DisplayObject* stage() { return &sim->session().rt().stage(); }
  void swap() { SDL_GL_SwapWindow(win.window); }
};

GlMatch& glMatch() {
  static GlMatch* m = new GlMatch;  // one window and one booted game for every case
  return *m;
}

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// CPU time of the whole process, the software GL's worker threads included: what a redraw
// costs whatever else the machine is doing.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The dispatcher's worst case on a device that cannot keep the pace: every frame late, so
// every other frame skips the 3D view, and the skipping frame still has a changed interface to
// compose (the kill counter's text changes). One iteration is one redraw of the arena: its
// rate is the 3D view's redraws per second. Arguments: stage, resolution in percent (100 with
// four-sample multisampling, lower without, as the governor steps).
void BM_GlMatchRedraw(benchmark::State& state) {
  GlMatch& m = glMatch();
  if (!m.why.empty()) {
    state.SkipWithError(m.why.c_str());
    return;
  }
  if (!m.start(int(state.range(0)))) {
    state.SkipWithError("the match could not be built");
    return;
  }
  m.renderer.setResolutionScale(float(state.range(1)) / 100.f);
  auto kills = m.game().itemAs<runtime::TextField>("tf_kills");
  double view = 0, compose = 0, skipped = 0;
  int worstCalls = 0, n = 0;
  const double cpu0 = processCpuMs();
  for (auto _ : state) {
    // The frame that draws the arena.
    auto t = std::chrono::steady_clock::now();
    m.sim->frame();
    m.renderer.drawView(*m.game()._view);
    m.renderer.present(m.stage());
    glFinish();
    m.swap();
    view += msSince(t);
    worstCalls = std::max(worstCalls, m.renderer.stats().drawCalls);
    // The frame that skips it but shows a new count.
    t = std::chrono::steady_clock::now();
    m.sim->frame();
    if (kills) kills->setText(std::to_string(n % 100));
    if (m.renderer.presentIfChanged(m.stage())) {
      glFinish();
      m.swap();
    }
    compose += msSince(t);
    // A frame with nothing new on it: no compose, no swap.
    t = std::chrono::steady_clock::now();
    m.sim->frame();
    if (m.renderer.presentIfChanged(m.stage())) m.swap();
    skipped += msSince(t);
    ++n;
  }
  state.counters["redraws_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_redraw"] = (processCpuMs() - cpu0) / std::max(1, n);
  state.counters["ms_3d_frame"] = view / std::max(1, n);
  state.counters["ms_compose_frame"] = compose / std::max(1, n);
  state.counters["ms_unchanged_frame"] = skipped / std::max(1, n);
  state.counters["worst_draw_calls"] = worstCalls;
  state.counters["triangles"] = m.renderer.stats().triangles;
}
BENCHMARK(BM_GlMatchRedraw)
    ->ArgsProduct({{0, 1, 2, 3}, {100}})
    ->Args({2, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
