#pragma once
// Sound effect playback through OpenAL: a small pool of sources so that effects overlap, and a
// device that may be missing or lost at any time, in which case the game simply stays silent.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "backends/shared/wav.h"

namespace backends {

class Audio {
 public:
  static constexpr int kSources = 24;

  Audio();  // opens the default device; failure leaves it silent
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  bool available() const { return context_ != nullptr; }
  // Keeps the decoded sound so it can be re-uploaded after the device comes back.
  void add(const std::string& name, Wav wav);
  bool has(const std::string& name) const { return sounds_.count(name) != 0; }
  // Starts one more playback; steals the oldest when every source is busy.
  bool play(const std::string& name, float volume, float pitch = 1);
  // Loops one sound on its own source (empty name: stop); the same name again only sets the
  // volume. The track comes back by itself after the device does.
  void playMusic(const std::string& name, float volume);
  const std::string& music() const { return musicName_; }
  // Once a frame: notices a disconnected device and tries to reopen it now and then.
  void update(int64_t nowMs);
  int playing() const;

 private:
  bool openDevice();
  void closeDevice();
  struct Sound {
    Wav wav;
    unsigned buffer = 0;
  };
  void* device_ = nullptr;
  void* context_ = nullptr;
  std::unordered_map<std::string, Sound> sounds_;
  std::vector<unsigned> sources_;
  unsigned musicSource_ = 0;
  std::string musicName_;
  float musicVolume_ = 1;
  void startMusic();
  std::vector<uint64_t> started_;
  uint64_t serial_ = 0;
  float master_ = 1;
  int64_t nextRetryMs_ = 0;
  bool everOpened_ = false;
};

}  // namespace backends
