#pragma once
// Rollback netcode for a duel of two players on two devices. Both devices run the whole duel
// at a fixed step; only inputs cross the network. A player's input counts a few frames after it
// was made (the input delay), the opponent's is predicted as the last one known, and when the
// real one turns out different the duel goes back to the last frame both agree on and runs the
// frames since again. Every so often each side sends the checksum of a frame whose inputs are
// all real; a difference is a desync and is reported.
//
// Nothing here allocates once constructed: the rings are fixed.
#include <array>
#include <cstdint>

#include "game/duel/wire.h"

namespace duel {

using wire::Input;

// What the netcode runs: one fixed step of the duel from both players' inputs (index 0 and 1
// are the room's players), and the duel's whole state kept in numbered slots.
class Rules {
 public:
  virtual ~Rules() = default;
  virtual void step(const Input& p0, const Input& p1) = 0;
  virtual void save(int slot) = 0;
  virtual void load(int slot) = 0;
  virtual std::uint32_t checksum() = 0;
};

struct RollbackConfig {
  int inputDelay = 2;      // frames between a touch and the frame it acts on
  int maxPrediction = 12;  // frames run on a prediction before the duel waits for its peer; 0 is lockstep
  int checksumEvery = 30;  // frames between two checksums sent
};

class Rollback {
 public:
  static constexpr int kSlots = 32;  // saved states and inputs kept; more than maxPrediction + delay

  Rollback(Rules& rules, int localPlayer, RollbackConfig config = {});

  // Whether the next frame may run now: false while the opponent's inputs are too far behind.
  bool canAdvance() const { return frame_ - remoteCount_ < config_.maxPrediction; }
  // The time-sync verdict: this side has run ahead of its peer and should let one displayed
  // frame pass without a step. Only ever true once in a while, so the picture stays smooth.
  bool shouldWait();
  // One step: first goes back and runs again the frames a late input changed, then runs the
  // next frame with this frame's local input (acting inputDelay frames later).
  void advance(const Input& local);
  // Only the going back: the frames run so far are made right by the inputs known now.
  void resimulate();

  // Inputs from the opponent, frames [first, first + count). Frames already known are skipped;
  // a gap is refused (false). `peerReceived` is how many of our frames the peer holds and
  // `peerFrontier` the end of the frames it sent, for the time sync.
  bool addRemote(std::uint32_t first, int count, const Input* inputs);
  void noteRemoteProgress(std::uint32_t peerFrontier, std::uint32_t peerReceived);
  // The peer's checksum of a frame; a mismatch with ours sets desync().
  void addRemoteChecksum(std::uint32_t frame, std::uint32_t sum);

  // The next message for the peer: the local inputs it has not been sent yet (at most
  // wire::kMaxFramesPerMessage), our latest checksum. False when there is nothing new.
  bool nextMessage(wire::InputMessage& m);

  std::int64_t frame() const { return frame_; }              // frames run so far
  std::int64_t confirmed() const { return frame_ < remoteCount_ ? frame_ : remoteCount_; }  // all real up to here
  std::int64_t remoteCount() const { return remoteCount_; }
  std::int64_t localCount() const { return localCount_; }
  bool desync() const { return desyncFrame_ >= 0; }
  std::int64_t desyncFrame() const { return desyncFrame_; }
  // Figures.
  std::int64_t rollbacks() const { return rollbacks_; }
  std::int64_t resimulated() const { return resimulated_; }
  int longestRollback() const { return longest_; }
  int localPlayer() const { return local_; }
  const Input& localInput(std::int64_t f) const { return local_in_[slot(f)]; }

 private:
  static int slot(std::int64_t f) { return static_cast<int>(f % kSlots); }
  Input remoteFor(std::int64_t f) const;
  void stepFrame(std::int64_t f);
  void saveFrame(std::int64_t f);

  Rules& rules_;
  int local_;
  RollbackConfig config_;
  std::int64_t frame_ = 0;        // the next frame to run
  std::int64_t localCount_ = 0;   // local inputs known: frames [0, localCount_)
  std::int64_t remoteCount_ = 0;  // remote inputs known
  std::int64_t sentCount_ = 0;    // local inputs handed to nextMessage
  std::int64_t firstWrong_ = -1;  // earliest frame run on a wrong prediction
  std::array<Input, kSlots> local_in_{}, remote_in_{}, used_{};
  // Checksums of every checksumEvery-th frame, ours and the peer's, by frame / checksumEvery.
  struct Sum {
    std::int64_t frame = -1;
    std::uint32_t value = 0;
  };
  static constexpr int kSums = 16;
  std::array<Sum, kSums> mine_{}, theirs_{};
  std::int64_t lastSumSent_ = -1, lastSumMade_ = -1;
  std::int64_t desyncFrame_ = -1;
  std::int64_t peerFrontier_ = 0, peerReceived_ = 0;
  std::int64_t lastWait_ = -1000;
  std::int64_t rollbacks_ = 0, resimulated_ = 0;
  int longest_ = 0;
};

}  // namespace duel
