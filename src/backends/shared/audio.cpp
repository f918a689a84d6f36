/*
 * Plays effects on a pool of OpenAL sources and loops one music track on a source of its own. The
 * decoded samples outlive the device: openDevice uploads them again and restarts the track, while
 * closeDevice drops the OpenAL handles and keeps the samples and the track name. update moves
 * between these two states as the device goes and comes back. A null context_ marks the silent
 * state, and it is tested before sounds are uploaded or started.
 */
#include "backends/shared/audio.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace backends {

namespace {
ALCdevice* dev(void* p) { return static_cast<ALCdevice*>(p); }
ALCcontext* ctx(void* p) { return static_cast<ALCcontext*>(p); }
// ALC_EXT_disconnect's query, asked for by value: not every OpenAL (emscripten's) ships alext.h.
constexpr ALCenum kAlcConnected = 0x313;
}  // namespace

Audio::Audio() { openDevice(); }

Audio::~Audio() { closeDevice(); }

// Expects no device to be open. On failure everything acquired so far is released, and device_ and
// context_ are null.
bool Audio::openDevice() {
  ALCdevice* d = alcOpenDevice(nullptr);
  if (!d) {
    if (!everOpened_) std::fprintf(stderr, "zanmora: no audio device; playing silently\n");
    return false;
  }
  ALCcontext* c = alcCreateContext(d, nullptr);
  // The context may exist and still refuse to become current; it then has to go before its device
  // is closed.
  if (!c || !alcMakeContextCurrent(c)) {
    if (c) alcDestroyContext(c);
    alcCloseDevice(d);
    return false;
  }
  // Stored before the sources are made, so that closeDevice can undo a failure from here on.
  device_ = d;
  context_ = c;
  everOpened_ = true;
  sources_.assign(kSources, 0);
  alGenSources(kSources, sources_.data());
  if (alGetError() != AL_NO_ERROR) {
    closeDevice();
    return false;
  }
  started_.assign(kSources, 0);
  alGenSources(1, &musicSource_);
  alListenerf(AL_GAIN, master_);
  for (auto& [name, s] : sounds_) {
    alGenBuffers(1, &s.buffer);
    alBufferData(s.buffer, s.wav.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, s.wav.samples.data(),
                 ALsizei(s.wav.samples.size() * sizeof(int16_t)), s.wav.sampleRate);
  }
  // Reading the error also clears it, so a failed upload is not blamed on the next play.
  alGetError();
  // Comes after the uploads because startMusic needs the track's buffer.
  startMusic();
  return true;
}

// The order matters: OpenAL will not delete a buffer that a source still holds, so sources go
// first, then buffers, then the context, then the device.
void Audio::closeDevice() {
  if (context_) {
    if (!sources_.empty()) {
      for (unsigned s : sources_) alSourceStop(s);
      alDeleteSources(ALsizei(sources_.size()), sources_.data());
    }
    if (musicSource_) {
      alSourceStop(musicSource_);
      alDeleteSources(1, &musicSource_);
      musicSource_ = 0;
    }
    for (auto& [name, s] : sounds_) {
      if (s.buffer) alDeleteBuffers(1, &s.buffer);
      // Zero means not uploaded, and play refuses such a sound.
      s.buffer = 0;
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(ctx(context_));
  }
  if (device_) alcCloseDevice(dev(device_));
  sources_.clear();
  started_.clear();
  context_ = device_ = nullptr;
}

void Audio::add(const std::string& name, Wav wav) {
  Sound& s = sounds_[name];
  if (context_ && s.buffer) {
    alDeleteBuffers(1, &s.buffer);
    s.buffer = 0;
  }
  s.wav = std::move(wav);
  // Without a device only the samples are stored; openDevice uploads them later.
  if (!context_ || s.wav.samples.empty()) return;
  alGenBuffers(1, &s.buffer);
  alBufferData(s.buffer, s.wav.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, s.wav.samples.data(),
               ALsizei(s.wav.samples.size() * sizeof(int16_t)), s.wav.sampleRate);
  if (alGetError() != AL_NO_ERROR) s.buffer = 0;
  // A track asked for before it arrived starts now.
  if (name == musicName_) startMusic();
}

bool Audio::play(const std::string& name, float volume, float pitch) {
  auto it = sounds_.find(name);
  if (it == sounds_.end() || !context_ || !it->second.buffer) return false;
  int pick = -1;
  uint64_t oldest = UINT64_MAX;
  for (int i = 0; i < int(sources_.size()); ++i) {
    ALint state = 0;
    alGetSourcei(sources_[i], AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
      pick = i;
      break;
    }
    // When all are playing, the lowest start number loses: with 7, 5 and 9 the second source is
    // taken.
    if (started_[i] < oldest) {
      oldest = started_[i];
      pick = i;
    }
  }
  if (pick < 0) return false;
  ALuint s = sources_[pick];
  // OpenAL only lets a stopped or fresh source change its buffer.
  alSourceStop(s);
  alSourcei(s, AL_BUFFER, ALint(it->second.buffer));
  alSourcef(s, AL_GAIN, std::clamp(volume, 0.f, 1.f));
  // Clamping would let NaN through, so any non-finite pitch becomes 1 first. A pitch of 3 plays at
  // 2.
  alSourcef(s, AL_PITCH, std::isfinite(pitch) ? std::clamp(pitch, 0.5f, 2.f) : 1.f);
  // Placed at the listener itself, so distance does not change the volume.
  alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(s, AL_POSITION, 0, 0, 0);
  alSourcePlay(s);
  // Counts on across device losses and starts at 1, so it is above the 0 of a source not yet used.
  started_[pick] = ++serial_;
  return alGetError() == AL_NO_ERROR;
}

void Audio::playMusic(const std::string& name, float volume) {
  volume = std::clamp(volume, 0.f, 1.f);
  if (name == musicName_) {
    musicVolume_ = volume;
    if (context_ && musicSource_) alSourcef(musicSource_, AL_GAIN, volume);
    return;
  }
  musicName_ = name;
  // Remembered even without a device, for startMusic to apply once there is one.
  musicVolume_ = volume;
  startMusic();
}

void Audio::startMusic() {
  if (!context_ || !musicSource_) return;
  alSourceStop(musicSource_);
  // The old track is detached even if the new one has not been added yet; until then there is
  // silence.
  alSourcei(musicSource_, AL_BUFFER, 0);
  auto it = sounds_.find(musicName_);
  if (musicName_.empty() || it == sounds_.end() || !it->second.buffer) return;
  alSourcei(musicSource_, AL_BUFFER, ALint(it->second.buffer));
  alSourcei(musicSource_, AL_LOOPING, AL_TRUE);
  alSourcef(musicSource_, AL_GAIN, musicVolume_);
  alSourcei(musicSource_, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(musicSource_, AL_POSITION, 0, 0, 0);
  alSourcePlay(musicSource_);
  alGetError();
}

void Audio::update(int64_t nowMs) {
  if (context_) {
    // Stays 1 when the extension is missing, so such a device counts as connected.
    ALCint connected = 1;
    if (alcIsExtensionPresent(dev(device_), "ALC_EXT_disconnect")) alcGetIntegerv(dev(device_), kAlcConnected, 1, &connected);
    if (connected) return;
    std::fprintf(stderr, "zanmora: audio device lost; retrying\n");
    closeDevice();
    nextRetryMs_ = nowMs + 2000;
    return;
  }
  // Only retry a device that once worked: a machine without sound should not be probed forever.
  if (everOpened_ && nowMs >= nextRetryMs_) {
    // Moved on before the attempt, so a failure at 12000 is not tried again until 14000.
    nextRetryMs_ = nowMs + 2000;
    openDevice();
  }
}

// Counts effects only, since the music source is not in the pool. With no device the pool is empty
// and the result is 0.
int Audio::playing() const {
  int n = 0;
  for (unsigned s : sources_) {
    ALint state = 0;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    n += state == AL_PLAYING;
  }
  return n;
}

}  // namespace backends
