#pragma once
// The platform services of a desktop computer, behind the game's platform interfaces.

#include <cstdint>
#include <string>

#include "backends/shared/services.h"
#include "game/platform/platform.h"

namespace render {
class Renderer;
}

namespace backends {

class DesktopDevice final : public ScreenDevice {
 public:
  using ScreenDevice::ScreenDevice;
  platform::LocalTime localTime(int64_t epochMs) const override;
  int64_t epochFromLocal(const platform::LocalTime& t) const override;
};

class GlViewDrawer final : public platform::ViewDrawer {
 public:
  explicit GlViewDrawer(render::Renderer& r) : r_(r) {}
  bool drawView(engine::View3D& view) override;

 private:
  render::Renderer& r_;
};

// Share copies the text to the clipboard and says so on screen.
class ClipboardShare final : public ToastShare {
 public:
  using ToastShare::ToastShare;
  void shareText(const std::string& text) override;
};

// The system's text input (with its input method for Japanese), clipped to maxChars.
class SdlTextInput final : public EditedTextInput {
 protected:
  void showKeyboard(const std::string& text, bool opening) override;
  void hideKeyboard() override;
};

class SdlBrowser final : public platform::Browser {
 public:
  bool supported() const override { return true; }
  void openUrl(const std::string& url) override;
};

}  // namespace backends
