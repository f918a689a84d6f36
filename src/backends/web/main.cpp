// The page's entry: options from the address, the profile back from IndexedDB, then the game
// on the browser's animation frames.
#include <emscripten/emscripten.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/web/page.h"
#include "backends/web/web.h"
#include "game/app/game.h"
#include "game/app/script_driver.h"
#include "render/renderer.h"
#include "runtime/display.h"

using backends::web::WebApp;

namespace {

WebApp* gRun = nullptr;

char* dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void tick() {
  if (gRun) gRun->animationFrame();
}

}  // namespace

extern "C" {

// Called once IndexedDB has filled /data.
EMSCRIPTEN_KEEPALIVE void zanmora_start() {
  if (!gRun) return;
  if (!gRun->boot()) {
    EM_ASM(if (Module['onFatal']) Module['onFatal']('start'););
    return;
  }
  emscripten_set_main_loop(tick, 0, 0);
}

// The state registry of the script driver, for the page and its tests: a controller value by
// name, or a display item's property by path (mc_home.visible). JSON text, "undefined" when
// there is no such thing. The caller frees the result.
EMSCRIPTEN_KEEPALIVE char* zanmora_state(const char* name) {
  game::Game* g = gRun ? gRun->game() : nullptr;
  if (!g || !name) return dup("undefined");
  std::string n = name;
  if (auto v = g->state().get(n)) return dup(v->dump());
  bool found = false;
  nlohmann::json v = game::itemProperty(*g, n, found);
  return dup(found ? v.dump() : "undefined");
}

// What the backend itself knows: frames run, GL errors, context restores, the fitting.
EMSCRIPTEN_KEEPALIVE char* zanmora_info() {
  nlohmann::json j = nlohmann::json::object();
  if (gRun) {
    const auto& f = gRun->fitting();
    j["frames"] = gRun->gameFrames();
    j["glErrors"] = gRun->glErrors();
    j["restores"] = gRun->contextRestores();
    j["device"] = {f.deviceW, f.deviceH};
    j["pixels"] = {f.pixelW, f.pixelH};
    j["turned"] = f.turned;
    j["textActive"] = gRun->textInput().active();
    // The heap as the allocator sees it: what is in use now, and the most it ever took.
    struct mallinfo mi = mallinfo();
    j["memInUse"] = size_t(mi.uordblks);
    j["memPeak"] = size_t(mi.usmblks);
    if (render::Renderer* r = gRun->renderer()) {
      const auto& st = r->stats();
      j["drawCalls"] = st.drawCalls;
      j["drawCalls3D"] = st.drawCalls3D;
      j["triangles"] = st.triangles;
      j["viewDraws"] = st.viewDraws;
      j["resolution"] = st.resolution;  // the 3D view's, as the frame rate allows
      j["rendererGlErrors"] = st.glErrors;
      j["window"] = {r->layout().windowW, r->layout().windowH};
    }
    if (const auto* a = gRun->overlay().currentAlert())
      j["alert"] = {{"title", a->title}, {"message", a->message}, {"buttons", a->buttons}};
  }
  return dup(j.dump());
}

// Where a display item is on the page, in css pixels: {x, y, width, height, visible}; null
// when there is no such item. Tests touch buttons where a player would.
EMSCRIPTEN_KEEPALIVE char* zanmora_item_rect(const char* path) {
  game::Game* g = gRun ? gRun->game() : nullptr;
  auto item = g && path ? g->item(path) : nullptr;
  if (!item) return dup("null");
  runtime::Rect r = item->boundsIn(nullptr);
  auto [x0, y0] = gRun->canvasToPage(r.x, r.y);
  auto [x1, y1] = gRun->canvasToPage(r.x + r.width, r.y + r.height);
  bool shown = item->stage() != nullptr;
  for (const runtime::DisplayObject* o = item.get(); o && shown; o = o->parent()) shown = o->visible();
  nlohmann::json j = {{"x", std::min(x0, x1)}, {"y", std::min(y0, y1)}, {"width", std::abs(x1 - x0)},
                      {"height", std::abs(y1 - y0)}, {"visible", shown}};
  return dup(j.dump());
}

// Answers the open alert with its button number (0 = first); false when none is open.
EMSCRIPTEN_KEEPALIVE int zanmora_press(int button) { return gRun && gRun->overlay().press(button) ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE void zanmora_font_arrived(const char* regular, const char* bold) {
  if (gRun) gRun->fontArrived(regular ? regular : "", bold ? bold : "");
}

EMSCRIPTEN_KEEPALIVE void zanmora_music_arrived(const char* name, const char* path) {
  if (gRun && name && path) gRun->musicArrived(name, path);
}

EMSCRIPTEN_KEEPALIVE void zw_text_changed(char* text) {
  if (gRun) gRun->textInput().changed(text ? text : "");
  std::free(text);
}
EMSCRIPTEN_KEEPALIVE void zw_text_blurred() {
  if (gRun) gRun->textInput().blurred();
}
EMSCRIPTEN_KEEPALIVE void zw_page_hidden() {
  if (gRun) gRun->pageHidden();
}

}  // extern "C"

int main(int argc, char** argv) {
  // The first-paint fonts come in the asset package.
  setenv("ZANMORA_FONT_DIR", "/fonts", 1);
  backends::web::WebOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    try {
      if (k == "--lang") o.lang = v;
      else if (k == "--seed") o.seed = std::stoull(v);
      else if (k == "--year-class") o.yearClass = std::stoi(v);
      else if (k == "--server") o.serverUrl = v;
    } catch (...) {
      // A malformed option from the address is ignored: the page still plays.
    }
  }
  static WebApp run(o);
  gRun = &run;
  if (!run.open()) {
    EM_ASM(if (Module['onFatal']) Module['onFatal']('webgl2'););
    return 0;
  }
  // The profile lives in IndexedDB; the game starts once it is back in /data.
  EM_ASM({
    FS.mkdir('/data');
    FS.mount(IDBFS, {}, '/data');
    FS.syncfs(true, function(err) {
      if (err) console.warn('zanmora: IndexedDB could not be read; starting with a new profile', err);
      _zanmora_start();
    });
  });
  return 0;
}
