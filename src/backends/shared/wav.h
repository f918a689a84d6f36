#pragma once
// RIFF/WAVE reading for the sound effects: PCM 8/16-bit and 32-bit float, mono or stereo,
// always returned as signed 16-bit samples. Anything else is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace backends {

struct Wav {
  int channels = 1;
  int sampleRate = 44100;
  std::vector<int16_t> samples;  // interleaved
};

std::optional<Wav> parseWav(const uint8_t* bytes, size_t size, std::string* error = nullptr);

}  // namespace backends
