/*
 * Implements the desktop services as thin wrappers over SDL, the renderer and the host's time
 * functions, reporting failures as a result, an on-screen message or a line on stderr.
 */
#include "backends/desktop/services.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "backends/desktop/system_allocs.h"
#include "host/local_time.h"
#include "render/renderer.h"

namespace backends {

platform::LocalTime DesktopDevice::localTime(int64_t epochMs) const { return host::localTime(epochMs); }

int64_t DesktopDevice::epochFromLocal(const platform::LocalTime& lt) const { return host::epochFromLocal(lt); }

bool GlViewDrawer::drawView(engine::View3D& view) {
  if (!r_.ready()) return false;
  // Must be constructed before the draw, since its scope covers what the leak checker ignores.
  SystemAllocs driverOnly;  // the software GL compiles shader variants as it meets them
  r_.drawView(view);
  return true;
}

void ClipboardShare::shareText(const std::string& text) {
  tell(SDL_SetClipboardText(text.c_str()) == 0 ? Outcome::Copied : Outcome::CopyFailed);
}

void SdlTextInput::showKeyboard(const std::string&, bool opening) {
  // Starts text input only when a field opens; other calls leave the running session alone.
  if (opening) SDL_StartTextInput();
}

void SdlTextInput::hideKeyboard() { SDL_StopTextInput(); }

void SdlBrowser::openUrl(const std::string& url) {
  if (!openableUrl(url)) {
    std::fprintf(stderr, "zanmora: not opening a non-web address\n");
    return;
  }
  if (SDL_OpenURL(url.c_str()) != 0) std::fprintf(stderr, "zanmora: could not open the browser: %s\n", SDL_GetError());
}

}  // namespace backends
