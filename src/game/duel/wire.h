#pragma once
// What the online duel sends between the two devices through the cloud, as bytes. Both the
// game and the server read it, so it depends on nothing but the standard library.
//
// A player's inputs travel as binary WebSocket messages, a few frames each:
//   u8 kind (kInputs) | u32 first frame | u8 count | count x (u16 angle, u8 radius, u8 flags)
//   | u32 frames of the opponent received | u32 checksum frame | u32 checksum
// all little-endian. The lobby speaks small JSON text messages (see duel/lobby.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duel::wire {

inline constexpr std::uint8_t kInputs = 1;
inline constexpr int kMaxFramesPerMessage = 8;
inline constexpr std::size_t kHeaderBytes = 6, kTrailerBytes = 12, kInputBytes = 4;
inline constexpr std::uint32_t kNoChecksum = 0xFFFFFFFFu;
inline constexpr std::size_t kMaxMessageBytes = kHeaderBytes + kTrailerBytes + kInputBytes * kMaxFramesPerMessage;

// One frame of one player's pad, as the battle takes it: the stick's direction on the ground
// (65536 steps a turn, the sender's camera already applied), how far out it is (0..120 pad
// units) and the finger's state.
struct Input {
  std::uint16_t angle = 0;
  std::uint8_t radius = 0;
  std::uint8_t flags = 0;
  static constexpr std::uint8_t kTouching = 1;  // a finger is on the pad
  static constexpr std::uint8_t kBegan = 2;     // it went down since the previous frame
  static constexpr std::uint8_t kReleased = 4;  // it came up since the previous frame (a swing)
  static constexpr std::uint8_t kKnown = kTouching | kBegan | kReleased;
  static constexpr std::uint8_t kMaxRadius = 120;
  bool operator==(const Input&) const = default;
};

struct InputMessage {
  std::uint32_t first = 0;
  int count = 0;
  std::array<Input, kMaxFramesPerMessage> inputs{};
  std::uint32_t received = 0;  // how many of the opponent's frames the sender holds
  std::uint32_t checksumFrame = kNoChecksum;
  std::uint32_t checksum = 0;
};

inline void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline std::uint32_t getU32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// Writes into `out` (cleared first; its capacity is reused, so a running duel allocates nothing).
inline void encode(const InputMessage& m, std::string& out) {
  out.clear();
  out.push_back(static_cast<char>(kInputs));
  putU32(out, m.first);
  out.push_back(static_cast<char>(m.count));
  for (int i = 0; i < m.count; ++i) {
    out.push_back(static_cast<char>(m.inputs[i].angle & 0xFF));
    out.push_back(static_cast<char>(m.inputs[i].angle >> 8));
    out.push_back(static_cast<char>(m.inputs[i].radius));
    out.push_back(static_cast<char>(m.inputs[i].flags));
  }
  putU32(out, m.received);
  putU32(out, m.checksumFrame);
  putU32(out, m.checksum);
}

// Refuses anything that is not exactly a well-formed message: wrong kind or length, a count
// out of range, a stick past the pad's rim or an unknown flag.
inline std::optional<InputMessage> decode(std::string_view s) {
  if (s.size() < kHeaderBytes + kTrailerBytes + kInputBytes || s.size() > kMaxMessageBytes) return std::nullopt;
  if (static_cast<std::uint8_t>(s[0]) != kInputs) return std::nullopt;
  InputMessage m;
  m.first = getU32(s, 1);
  m.count = static_cast<unsigned char>(s[5]);
  if (m.count < 1 || m.count > kMaxFramesPerMessage) return std::nullopt;
  if (s.size() != kHeaderBytes + kTrailerBytes + kInputBytes * static_cast<std::size_t>(m.count)) return std::nullopt;
  for (int i = 0; i < m.count; ++i) {
    const std::size_t at = kHeaderBytes + kInputBytes * static_cast<std::size_t>(i);
    Input& in = m.inputs[i];
    in.angle = static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
    in.radius = static_cast<std::uint8_t>(s[at + 2]);
    in.flags = static_cast<std::uint8_t>(s[at + 3]);
    if (in.radius > Input::kMaxRadius || (in.flags & ~Input::kKnown)) return std::nullopt;
  }
  const std::size_t t = kHeaderBytes + kInputBytes * static_cast<std::size_t>(m.count);
  m.received = getU32(s, t);
  m.checksumFrame = getU32(s, t + 4);
  m.checksum = getU32(s, t + 8);
  return m;
}

}  // namespace duel::wire
