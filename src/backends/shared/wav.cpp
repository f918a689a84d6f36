/*
 * Turns the bytes of a WAV file into 16-bit samples in one pass. It walks the chunks, keeping the
 * format fields and a pointer to the sound data, then checks them and converts sample by sample.
 * The walk ends at the data chunk, so the format chunk has to come before it. Each refusal returns
 * nothing and, if the caller gave a string, the reason.
 */
#include "backends/shared/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace backends {

namespace {

// Bytes are widened before shifting, since a high byte shifted by 24 could overflow a signed int.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

std::optional<Wav> fail(std::string* error, const char* why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<Wav> parseWav(const uint8_t* b, size_t n, std::string* error) {
  if (!b || n < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    return fail(error, "not a RIFF/WAVE file");
  int format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  size_t pos = 12;
  while (pos + 8 <= n) {
    const uint8_t* id = b + pos;
    size_t len = le32(b + pos + 4);
    size_t body = pos + 8;
    size_t avail = n - body;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (len < 16 || len > avail) return fail(error, "bad fmt chunk");
      format = le16(b + body);
      channels = le16(b + body + 2);
      rate = le32(b + body + 4);
      bits = le16(b + body + 14);
      if (format == 0xFFFE && len >= 26) format = le16(b + body + 24);  // extensible: sub-format
    } else if (std::memcmp(id, "data", 4) == 0) {
      data = b + body;
      dataSize = std::min(len, avail);  // a truncated file still plays what it has
      break;
    }
    if (len > avail) break;
    // Chunks are padded to an even length: a body at 20 with length 5 puts the next chunk at 26.
    pos = body + len + (len & 1);
  }
  if (!format) return fail(error, "no fmt chunk");
  if (!data) return fail(error, "no data chunk");
  if (channels < 1 || channels > 2) return fail(error, "only mono and stereo are supported");
  if (rate < 1000 || rate > 192000) return fail(error, "unsupported sample rate");
  int bytesPer = bits / 8;
  if (!((format == 1 && (bits == 8 || bits == 16)) || (format == 3 && bits == 32)))
    return fail(error, "unsupported sample format");

  Wav w;
  w.channels = channels;
  w.sampleRate = int(rate);
  // Only whole frames count: 10 bytes of 16-bit stereo make 2 frames, and the last 2 bytes are
  // dropped.
  size_t frames = dataSize / (size_t(bytesPer) * channels);
  w.samples.resize(frames * channels);
  for (size_t i = 0; i < w.samples.size(); ++i) {
    const uint8_t* p = data + i * bytesPer;
    if (bits == 8) {
      // Unsigned 8-bit is centred on 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
      w.samples[i] = int16_t((int(p[0]) - 128) * 256);
    } else if (bits == 16) {
      w.samples[i] = int16_t(le16(p));
    } else {
      uint32_t u = le32(p);
      float f;
      std::memcpy(&f, &u, 4);
      // NaN would pass through the clamp, so it and the infinities become silence.
      if (!std::isfinite(f)) f = 0;
      w.samples[i] = int16_t(std::lround(std::clamp(f, -1.f, 1.f) * 32767.f));
    }
  }
  return w;
}

}  // namespace backends
