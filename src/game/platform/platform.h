#pragma once
// Everything the game reaches outside itself goes through these interfaces. Backends (headless,
// desktop, later web) implement them; the game never includes an OS, window or network header.
//
// Every service reports supported(); the game skips an unsupported service without a message.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Cloud;  // platform/cloud.h (online services)
}  // namespace platform

namespace engine {
class View3D;
}  // namespace engine

namespace platform {

struct Service {
  virtual ~Service() = default;
  virtual bool supported() const = 0;
};

// A calendar moment in the device's local time zone.
struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 4;  // 0 = Sunday
  int utcOffsetMinutes = 0;
};

enum class Orientation { Portrait, Landscape };
enum class ScaleMode { NoScale, ShowAll };
enum class DrawQuality { Low, High };

// Screen, device classification and the window or stage the game draws into.
struct Device {
  virtual ~Device() = default;
  // Screen resolution in device pixels as the OS reports it (any orientation).
  virtual int screenResolutionX() const = 0;
  virtual int screenResolutionY() const = 0;
  // Language code as the OS reports it ("ja", "en", "en-US", ...).
  virtual std::string language() const = 0;
  // Year in which the hardware was top of the range; 0 when unknown.
  virtual int yearClass() const = 0;
  // Converts a wall-clock instant (ms since 1970) to the device's local time.
  virtual LocalTime localTime(int64_t epochMs) const = 0;
  // Inverse of localTime for the fields year..millisecond; used for "noon yesterday"-style keys.
  virtual int64_t epochFromLocal(const LocalTime& t) const = 0;
  virtual std::string versionLabel() const = 0;

  virtual void setFrameRate(int fps) = 0;
  virtual int frameRate() const = 0;
  virtual void setDrawQuality(DrawQuality q) = 0;
  virtual void setScaleMode(ScaleMode m) = 0;
  virtual ScaleMode scaleMode() const = 0;

  virtual bool orientationSupported() const = 0;
  virtual void setOrientation(Orientation o) = 0;
  virtual Orientation orientation() const = 0;
};

// Activation and deactivation of the app (foreground / background).
struct Lifecycle {
  virtual ~Lifecycle() = default;
  // Empty function = stop listening.
  virtual void setOnActivate(std::function<void()> handler) = 0;
  virtual void setOnDeactivate(std::function<void()> handler) = 0;
};

// Draws the 3D view now (the game calls it from the view's draw step). The headless backend
// only counts.
struct ViewDrawer {
  virtual ~ViewDrawer() = default;
  // Returns false when drawing failed; callers that must ignore failures do so.
  virtual bool drawView(engine::View3D& view) = 0;
};

struct Sound : Service {
  // Plays a named effect ("ClickSE", "HitSE", ...) once from its start; overlapping calls overlap.
  // Returns false when it could not play (no channel free, unknown name).
  virtual bool play(const std::string& name, double volume) = 0;
  // The same at a playback rate (1 as recorded); where rates are not supported, as recorded.
  virtual bool playAtPitch(const std::string& name, double volume, double pitch) {
    (void)pitch;
    return play(name, volume);
  }
  // Mix with the device's other audio instead of interrupting it.
  virtual void setAmbient(bool ambient) = 0;
  // The one looping background track ("MenuBGM", "BattleBGM"); an empty name stops it. Asking
  // for the track that already plays keeps it going from where it is. Silent by default.
  virtual void playMusic(const std::string& name, double volume) {
    (void)name;
    (void)volume;
  }
};

struct Haptics : Service {
  virtual void vibrate() = 0;
};

struct RewardedVideo : Service {
  struct Listener {
    std::function<void()> onLoaded;
    std::function<void(const std::string& error)> onFailedToLoad;
    std::function<void()> onOpened;
    std::function<void()> onRewarded;
    std::function<void()> onClosed;
  };
  virtual void initialize(const std::string& accountId) = 0;
  virtual void setListener(Listener l) = 0;
  virtual void load(const std::string& unitId) = 0;
  virtual bool isLoaded() const = 0;
  virtual void show() = 0;
};

struct Notifications : Service {
  struct Request {
    int id = 0;
    std::string title;
    std::string body;
    int64_t fireAtEpochMs = 0;
    int64_t repeatIntervalMs = 0;  // 0 = once
    int badge = 0;
    std::string channelId;
  };
  virtual void setShowInForeground(bool show) = 0;
  virtual void createChannel(const std::string& id, const std::string& name) = 0;
  virtual void setBadge(int n) = 0;
  virtual void schedule(const Request& r) = 0;  // replaces a pending request of the same id
  virtual void cancel(int id) = 0;
  virtual void cancelAll() = 0;
};

struct Share : Service {
  virtual void shareText(const std::string& text) = 0;
};

struct Review : Service {
  virtual void setStoreIds(const std::string& appleId, const std::string& androidId) = 0;
  virtual void setAutoPrompt(bool on) = 0;
  virtual void requestReview() = 0;
};

// A native alert: a title, a message and one or two buttons. The handler receives the index
// of the pressed button.
struct Alerts : Service {
  struct Alert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
  };
  virtual void show(const Alert& a, std::function<void(int button)> onButton) = 0;
};

// The single-line text input behind an editable text field: the backend shows a keyboard (or
// the driver types) and reports edits and the end of editing.
struct TextInput : Service {
  struct Listener {
    std::function<void(const std::string& text)> onChange;
    std::function<void()> onFocusIn;
    std::function<void()> onFocusOut;
  };
  virtual void setListener(Listener l) = 0;
  virtual void begin(const std::string& text, int maxChars) = 0;
  virtual void end() = 0;
  virtual bool active() const = 0;
  virtual std::string text() const = 0;
};

struct Browser : Service {
  virtual void openUrl(const std::string& url) = 0;
};

// Handed to the game at start; pointers are never null (unsupported services say so), except
// cloud, which is null until an online backend exists.
struct Platform {
  Device* device = nullptr;
  Lifecycle* lifecycle = nullptr;
  ViewDrawer* view = nullptr;
  Sound* sound = nullptr;
  Haptics* haptics = nullptr;
  RewardedVideo* rewardedVideo = nullptr;
  Notifications* notifications = nullptr;
  Share* share = nullptr;
  Review* review = nullptr;
  Alerts* alerts = nullptr;
  TextInput* textInput = nullptr;
  Browser* browser = nullptr;
  Cloud* cloud = nullptr;
};

}  // namespace platform
