/*
 * Runs both players' inputs through the Rules at a fixed step, guessing the opponent's where they
 * have not arrived. Local inputs enter through advance and leave for the peer through nextMessage;
 * the peer's enter through addRemote, which only marks the earliest frame run on a wrong guess.
 * The next advance then reloads that frame and runs forward from it. Frame numbers grow without
 * limit while inputs and states live in rings indexed by frame modulo kSlots.
 */
#include "game/duel/rollback.h"

#include <algorithm>

namespace duel {

Rollback::Rollback(Rules& rules, int localPlayer, RollbackConfig config)
    : rules_(rules), local_(localPlayer), config_(config) {
  config_.inputDelay = std::clamp(config_.inputDelay, 0, 8);
  // Keeps delay and prediction inside the rings: a delay of 8 leaves at most 32 - 16 - 2 = 14
  // predicted frames.
  config_.maxPrediction = std::clamp(config_.maxPrediction, 0, kSlots - 2 * config_.inputDelay - 2);
  config_.checksumEvery = std::max(1, config_.checksumEvery);
  // The first frames of the delay have no input on either side: both start standing still.
  localCount_ = remoteCount_ = sentCount_ = config_.inputDelay;
}

Input Rollback::remoteFor(std::int64_t f) const {
  if (f < remoteCount_) return remote_in_[slot(f)];
  if (remoteCount_ == 0) return {};
  // The last input known goes on; a touch's start and end happen once, not every frame.
  Input p = remote_in_[slot(remoteCount_ - 1)];
  p.flags &= Input::kTouching;
  return p;
}

// Slot f holds the state before frame f runs, so the save must come before the step. Frame 60 can
// be summed once remoteCount_ is 60, as it depends on inputs 0 to 59.
void Rollback::saveFrame(std::int64_t f) {
  rules_.save(slot(f));
  const int k = config_.checksumEvery;
  // A frame whose inputs before it are all real has its final state: its checksum counts.
  if (f % k != 0 || f > remoteCount_ || f <= lastSumMade_) return;
  lastSumMade_ = f;
  Sum& s = mine_[static_cast<std::size_t>((f / k) % kSums)];
  s = {f, rules_.checksum()};
  const Sum& t = theirs_[static_cast<std::size_t>((f / k) % kSums)];
  if (t.frame == f && t.value != s.value && desyncFrame_ < 0) desyncFrame_ = f;
}

void Rollback::stepFrame(std::int64_t f) {
  const Input& mine = local_in_[slot(f)];
  const Input theirs = remoteFor(f);
  // Kept so addRemote can tell whether the guess was right.
  used_[slot(f)] = theirs;
  if (local_ == 0) rules_.step(mine, theirs);
  else rules_.step(theirs, mine);
}

void Rollback::resimulate() {
  if (firstWrong_ >= 0 && firstWrong_ < frame_) {
    const std::int64_t from = firstWrong_;
    firstWrong_ = -1;
    rules_.load(slot(from));
    for (std::int64_t f = from; f < frame_; ++f) {
      // States after the wrong frame are stale too, so each is saved again for later rollbacks.
      saveFrame(f);
      stepFrame(f);
    }
    const int n = static_cast<int>(frame_ - from);
    ++rollbacks_;
    resimulated_ += n;
    longest_ = std::max(longest_, n);
  }
  firstWrong_ = -1;
}

void Rollback::advance(const Input& local) {
  resimulate();
  // localCount_ stays inputDelay ahead of frame_: with a delay of 2, input sampled at frame 10
  // acts on frame 12.
  local_in_[slot(localCount_)] = local;
  ++localCount_;
  saveFrame(frame_);
  stepFrame(frame_);
  ++frame_;
}

bool Rollback::addRemote(std::uint32_t first, int count, const Input* inputs) {
  // Overlap is fine, a gap is not: with 40 known, a message for 38 to 41 stores only 40 and 41.
  if (first > remoteCount_ || count < 0) return false;
  for (int i = 0; i < count; ++i) {
    const std::int64_t f = static_cast<std::int64_t>(first) + i;
    if (f < remoteCount_) continue;
    if (f - frame_ >= kSlots - 1) return false;  // further ahead than any honest peer gets
    remote_in_[slot(f)] = inputs[i];
    if (f < frame_ && !(used_[slot(f)] == inputs[i]) && (firstWrong_ < 0 || f < firstWrong_)) firstWrong_ = f;
    remoteCount_ = f + 1;
  }
  return true;
}

void Rollback::noteRemoteProgress(std::uint32_t peerFrontier, std::uint32_t peerReceived) {
  peerFrontier_ = peerFrontier;
  peerReceived_ = peerReceived;
}

void Rollback::addRemoteChecksum(std::uint32_t frame, std::uint32_t sum) {
  const int k = config_.checksumEvery;
  if (frame % static_cast<std::uint32_t>(k) != 0) return;
  const std::size_t i = static_cast<std::size_t>((frame / static_cast<std::uint32_t>(k)) % kSums);
  theirs_[i] = {static_cast<std::int64_t>(frame), sum};
  const Sum& m = mine_[i];
  // Either side's sum may come first, so saveFrame makes the same comparison.
  if (m.frame == static_cast<std::int64_t>(frame) && m.value != sum && desyncFrame_ < 0) desyncFrame_ = frame;
}

bool Rollback::shouldWait() {
  const std::int64_t localAhead = frame_ - remoteCount_;
  const std::int64_t remoteAhead = (peerFrontier_ - config_.inputDelay) - peerReceived_;
  // Each side sees the other's lead late by the same latency; a gap of two frames is one of drift.
  if (localAhead - remoteAhead < 2 || frame_ - lastWait_ < 10) return false;
  lastWait_ = frame_;
  return true;
}

bool Rollback::nextMessage(wire::InputMessage& m) {
  const std::int64_t count = std::min<std::int64_t>(wire::kMaxFramesPerMessage, localCount_ - sentCount_);
  if (count <= 0) return false;
  m.first = static_cast<std::uint32_t>(sentCount_);
  m.count = static_cast<int>(count);
  for (int i = 0; i < m.count; ++i) m.inputs[i] = local_in_[slot(sentCount_ + i)];
  sentCount_ += count;
  m.received = static_cast<std::uint32_t>(remoteCount_);
  m.checksumFrame = wire::kNoChecksum;
  m.checksum = 0;
  // Goes out once, and only after the local inputs sent reach past its frame.
  if (lastSumMade_ > lastSumSent_ && lastSumMade_ < sentCount_) {
    const Sum& s = mine_[static_cast<std::size_t>((lastSumMade_ / config_.checksumEvery) % kSums)];
    m.checksumFrame = static_cast<std::uint32_t>(s.frame);
    m.checksum = s.value;
    lastSumSent_ = lastSumMade_;
  }
  return true;
}

}  // namespace duel
