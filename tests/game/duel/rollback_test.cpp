// The rollback netcode between two peers over a simulated network of whole frames: late
// inputs, jitter and lost packets (retransmitted late, as TCP does), checked on rules small
// enough to follow by hand but sensitive to every input and to its order.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>
#include <string>

#include "game/duel/rollback.h"

namespace {

using duel::Input;

// A state that any wrong or misplaced input changes for good.
struct Toy final : duel::Rules {
  struct State {
    std::int64_t a = 0, b = 0;
    std::uint32_t h = 2166136261u;
  } s;
  std::array<State, duel::Rollback::kSlots> slots{};
  int steps = 0;
  std::int64_t sabotageAt = -1;  // a device that computes one frame differently
  void step(const Input& p0, const Input& p1) override {
    ++steps;
    s.a = s.a * 3 + p0.angle + p0.radius + (p0.flags & Input::kReleased ? s.b % 7 : 0);
    s.b = s.b * 5 - p1.angle + (p1.flags & Input::kTouching ? s.a % 11 : 0);
    s.a %= 1000003;
    s.b %= 1000033;
    for (auto v : {s.a, s.b}) s.h = (s.h ^ static_cast<std::uint32_t>(v)) * 16777619u;
    if (++frame == sabotageAt) s.h ^= 1;
  }
  void save(int slot) override {
    slots[static_cast<std::size_t>(slot)] = s;
    frames[static_cast<std::size_t>(slot)] = frame;
  }
  void load(int slot) override {
    s = slots[static_cast<std::size_t>(slot)];
    frame = frames[static_cast<std::size_t>(slot)];
  }
  std::uint32_t checksum() override { return s.h; }
  std::int64_t frame = 0;
  std::array<std::int64_t, duel::Rollback::kSlots> frames{};
};

struct Net {
  int latency = 3, jitter = 1, lossFrames = 12;  // frames; 3 is 50 ms one way at 60 fps
  double loss = 0.01;
};

// Two peers ticking frame by frame; each direction delivers in order, late by the network.
struct Duel {
  Duel(Net n, std::uint64_t seed) : net(n), rng(seed) {}
  Net net;
  std::mt19937_64 rng;
  Toy rules[2];
  std::unique_ptr<duel::Rollback> peer[2];
  struct Msg {
    std::int64_t due;
    std::string bytes;
  };
  std::deque<Msg> wire[2];  // towards peer i
  std::int64_t last[2] = {0, 0};
  std::int64_t tick = 0;

  Input scripted(int who, std::int64_t f) {
    // Each player's own finger: long holds, some swings.
    std::uint64_t x = (static_cast<std::uint64_t>(f / 17) * 2654435761u) ^ (who ? 0x9e37u : 0x7f4au);
    Input in;
    if (x % 3 != 0) {
      in.flags = Input::kTouching | (f % 17 == 0 ? Input::kBegan : 0);
      in.angle = static_cast<std::uint16_t>(x & 0xFFFF);
      in.radius = static_cast<std::uint8_t>((x >> 16) % 121);
    } else if (f % 17 == 0) {
      in.flags = Input::kReleased;
    }
    return in;
  }

  void run(std::int64_t frames, duel::RollbackConfig c = {}) {
    for (int i = 0; i < 2; ++i) peer[i] = std::make_unique<duel::Rollback>(rules[i], i, c);
    std::uniform_int_distribution<int> jitter(-net.jitter, net.jitter);
    std::uniform_real_distribution<double> lost(0, 1);
    for (tick = 0; tick < frames * 4 && (peer[0]->frame() < frames || peer[1]->frame() < frames); ++tick) {
      for (int i = 0; i < 2; ++i) {
        duel::Rollback& p = *peer[i];
        while (!wire[i].empty() && wire[i].front().due <= tick) {
          auto m = duel::wire::decode(wire[i].front().bytes);
          ASSERT_TRUE(m);
          ASSERT_TRUE(p.addRemote(m->first, m->count, m->inputs.data()));
          p.noteRemoteProgress(m->first + static_cast<std::uint32_t>(m->count), m->received);
          if (m->checksumFrame != duel::wire::kNoChecksum) p.addRemoteChecksum(m->checksumFrame, m->checksum);
          wire[i].pop_front();
        }
        if (p.frame() >= frames || !p.canAdvance() || p.shouldWait()) continue;
        p.advance(scripted(i, p.frame()));
        duel::wire::InputMessage m;
        while (p.nextMessage(m)) {
          std::string bytes;
          duel::wire::encode(m, bytes);
          std::int64_t due = tick + std::max(0, net.latency + jitter(rng)) + (lost(rng) < net.loss ? net.lossFrames : 0);
          due = std::max(due, last[1 - i]);  // in order
          last[1 - i] = due;
          wire[1 - i].push_back({due, std::move(bytes)});
        }
      }
    }
    // The last inputs land; each side puts its frames right.
    for (int i = 0; i < 2; ++i) {
      for (auto& w : wire[i]) {
        auto m = duel::wire::decode(w.bytes);
        peer[i]->addRemote(m->first, m->count, m->inputs.data());
        if (m->checksumFrame != duel::wire::kNoChecksum) peer[i]->addRemoteChecksum(m->checksumFrame, m->checksum);
      }
      wire[i].clear();
      peer[i]->resimulate();
    }
  }
};

TEST(Rollback, BothSidesEndOnOneStateThroughLateJitteryLossyInputs) {
  // 100 ms round trip, 20 ms of jitter each way is about a frame; 1 % loss.
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    Duel d({3, 1, 12, 0.01}, seed);
    d.run(1200);
    ASSERT_EQ(d.peer[0]->frame(), 1200);
    ASSERT_EQ(d.peer[1]->frame(), 1200);
    EXPECT_EQ(d.rules[0].s.h, d.rules[1].s.h);
    EXPECT_FALSE(d.peer[0]->desync());
    EXPECT_FALSE(d.peer[1]->desync());
    EXPECT_GT(d.peer[0]->rollbacks(), 0);  // predictions were wrong and were put right
    EXPECT_LE(d.peer[0]->longestRollback(), duel::RollbackConfig{}.maxPrediction);
    // Nobody ran far ahead: the time sync kept the two within the prediction window.
    EXPECT_LT(d.tick, 1200 + 200);
  }
}

TEST(Rollback, LockstepWaitsAndNeverGoesBack) {
  Duel d({3, 1, 12, 0.01}, 9);
  duel::RollbackConfig c;
  c.maxPrediction = 0;
  d.run(600, c);
  EXPECT_EQ(d.rules[0].s.h, d.rules[1].s.h);
  EXPECT_EQ(d.peer[0]->rollbacks(), 0);
  EXPECT_EQ(d.rules[0].steps, 600);
}

TEST(Rollback, ADeviceThatComputesOneFrameDifferentlyIsCaughtAtTheNextChecksum) {
  Duel d({3, 1, 12, 0}, 4);
  d.rules[1].sabotageAt = 100;
  d.run(400);
  EXPECT_TRUE(d.peer[0]->desync());
  EXPECT_TRUE(d.peer[1]->desync());
  EXPECT_EQ(d.peer[0]->desyncFrame(), 120);  // the first checksum after it
}

TEST(Rollback, RefusesAStreamWithAGapOrBeyondWhatItKeeps) {
  Toy t;
  duel::Rollback r(t, 0);
  Input in[40]{};
  EXPECT_FALSE(r.addRemote(5, 1, in));  // frames 2..4 never came
  EXPECT_TRUE(r.addRemote(2, 2, in));
  EXPECT_TRUE(r.addRemote(3, 2, in));  // one known, one new
  EXPECT_EQ(r.remoteCount(), 5);
  EXPECT_FALSE(r.addRemote(5, 40, in));  // no honest peer runs this far ahead
}

}  // namespace
