/*
 * Builds small WAV files in memory and checks what parseWav makes of them. The wav() helper writes
 * a header and data through put16, put32 and tag, and its arguments let a test choose an odd
 * format or a false data length. Good input must come back as signed 16-bit samples, cut-off input
 * as the whole samples present, and unusable input as a failure.
 */
#include "backends/shared/wav.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// WAV numbers are little-endian, so the low byte goes first.
void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(v & 255); b.push_back(v >> 8); }
void put32(std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 255); }
void tag(std::vector<uint8_t>& b, const char* t) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
}

// A negative dataLen writes the true size of data; any other value is written as the claimed size,
// whatever data holds.
std::vector<uint8_t> wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                         const std::vector<uint8_t>& data, bool extraChunk = false, int64_t dataLen = -1) {
  std::vector<uint8_t> b;
  tag(b, "RIFF");
  put32(b, 0);
  tag(b, "WAVE");
  if (extraChunk) {  // an odd-sized chunk before fmt must be skipped with its pad byte
    tag(b, "LIST");
    put32(b, 3);
    b.insert(b.end(), {'a', 'b', 'c', 0});
  }
  tag(b, "fmt ");
  put32(b, 16);
  put16(b, format);
  put16(b, channels);
  put32(b, rate);
  // Bytes per second, then bytes per sample frame: 22050 Hz mono at 16 bits gives 44100 and 2.
  put32(b, rate * channels * bits / 8);
  put16(b, channels * bits / 8);
  put16(b, bits);
  tag(b, "data");
  put32(b, dataLen < 0 ? uint32_t(data.size()) : uint32_t(dataLen));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(Wav, ReadsTheSampleFormatsAsSigned16) {
  // Byte pairs read low byte first: 00 80 is -32768, FF 7F is 32767.
  auto pcm16 = wav(1, 1, 22050, 16, {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00}, true);
  auto w = backends::parseWav(pcm16.data(), pcm16.size());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->sampleRate, 22050);
  EXPECT_EQ(w->samples, (std::vector<int16_t>{-32768, 32767, 1}));

  // 8-bit samples are unsigned around 128: 255 becomes (255 - 128) * 256 = 32512.
  auto pcm8 = wav(1, 2, 44100, 8, {0, 128, 255, 128});
  w = backends::parseWav(pcm8.data(), pcm8.size());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->channels, 2);
  EXPECT_EQ(w->samples, (std::vector<int16_t>{-32768, 0, 32512, 0}));

  std::vector<uint8_t> floats(12);
  const float f[3] = {0.5f, -2.f, 0.f};  // out-of-range samples are clipped
  std::memcpy(floats.data(), f, 12);
  auto f32 = wav(3, 1, 48000, 32, floats);
  w = backends::parseWav(f32.data(), f32.size());
  ASSERT_TRUE(w);
  // Floats scale by 32767 and round: 0.5 gives 16383.5, so 16384, and -2 is clipped to -1 first.
  EXPECT_EQ(w->samples, (std::vector<int16_t>{16384, -32767, 0}));
}

TEST(Wav, TruncatedDataPlaysWhatIsThere) {
  // Claims 1000 bytes but holds five: two whole samples, and the odd last byte is dropped.
  auto b = wav(1, 1, 8000, 16, {1, 0, 2, 0, 3}, false, 1000);
  auto w = backends::parseWav(b.data(), b.size());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->samples, (std::vector<int16_t>{1, 2}));
}

TEST(Wav, RefusesWhatItCannotPlay) {
  std::string err;
  // The length is passed by hand because the text contains zero bytes; 16 stops after a chunk name
  // that has no size.
  const char* junk = "RIFF\x10\0\0\0WAVEjunkjunk";
  EXPECT_FALSE(backends::parseWav(reinterpret_cast<const uint8_t*>(junk), 16, &err));
  EXPECT_EQ(err, "no fmt chunk");
  EXPECT_FALSE(backends::parseWav(nullptr, 0, &err));
  auto adpcm = wav(2, 1, 8000, 4, {0, 0});
  EXPECT_FALSE(backends::parseWav(adpcm.data(), adpcm.size(), &err));
  auto six = wav(1, 6, 8000, 16, {0, 0});
  EXPECT_FALSE(backends::parseWav(six.data(), six.size(), &err));
  auto noRate = wav(1, 1, 0, 16, {0, 0});
  EXPECT_FALSE(backends::parseWav(noRate.data(), noRate.size(), &err));
  // A chunk claiming more bytes than the file holds ends the walk without reading past it.
  std::vector<uint8_t> lying;
  tag(lying, "RIFF");
  put32(lying, 0);
  tag(lying, "WAVE");
  tag(lying, "fmt ");
  put32(lying, 16);
  for (uint16_t v : {uint16_t(1), uint16_t(1)}) put16(lying, v);
  put32(lying, 8000);
  put32(lying, 16000);
  put16(lying, 2);
  put16(lying, 16);
  tag(lying, "LIST");
  // The file ends here, at 44 bytes. In 32-bit arithmetic 44 + 0xFFFFFFF0 would wrap to 28, back
  // inside the file.
  put32(lying, 0xFFFFFFF0u);
  EXPECT_FALSE(backends::parseWav(lying.data(), lying.size(), &err));
  EXPECT_EQ(err, "no data chunk");
}

}  // namespace
