#include "backends/desktop/keypads.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using backends::KeyPads;
using backends::PadInput;
using backends::TouchOp;
using K = TouchOp::Kind;

std::vector<TouchOp> step(KeyPads& pads, int players, PadInput a, PadInput b = {}) {
  PadInput in[2] = {a, b};
  std::vector<TouchOp> out;
  pads.update(players, in, out);
  return out;
}

TEST(KeyPads, HeldDirectionDragsAVirtualFingerAndLettingGoStandsStill) {
  KeyPads pads;
  PadInput right;
  right.right = true;
  auto ops = step(pads, 1, right);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, K::Down);
  EXPECT_EQ(ops[1].kind, K::Move);
  EXPECT_DOUBLE_EQ(ops[1].x - ops[0].x, KeyPads::kPush);  // past the running threshold
  EXPECT_TRUE(step(pads, 1, right).empty());               // holding still sends nothing

  PadInput diag;
  diag.up = diag.left = true;
  ops = step(pads, 1, diag);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_NEAR(std::hypot(ops[0].x - 320, ops[0].y - 900), KeyPads::kPush, 1e-9);
  EXPECT_LT(ops[0].x, 320);
  EXPECT_LT(ops[0].y, 900);

  // Releasing the keys returns the finger to the centre without lifting it: no swing.
  ops = step(pads, 1, {});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, K::Move);
  EXPECT_TRUE(pads.held(0));
}

TEST(KeyPads, SwingLiftsTheFingerOncePerPress) {
  KeyPads pads;
  PadInput swing;
  swing.swing = true;
  auto ops = step(pads, 1, swing);  // no finger yet: a tap
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, K::Down);
  EXPECT_EQ(ops[1].kind, K::Up);
  EXPECT_TRUE(step(pads, 1, swing).empty());  // held: no second swing

  PadInput run;
  run.down = true;
  step(pads, 1, run);
  PadInput runSwing = run;
  runSwing.swing = true;
  ops = step(pads, 1, runSwing);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, K::Up);
  ops = step(pads, 1, runSwing);  // still running: the finger goes down again
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0].kind, K::Down);
}

TEST(KeyPads, DuelFingersStartOnTheirPlayersHalfAndModeChangesLiftThem) {
  KeyPads pads;
  PadInput a, b;
  a.left = true;
  b.right = true;
  auto ops = step(pads, 2, a, b);
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_LT(ops[0].x, 320);
  EXPECT_GE(ops[2].x, 320);
  EXPECT_NE(ops[0].id, ops[2].id);
  // The duel's pads steer only on moves: held keys keep nudging on the spot, so a fighter
  // back on its feet runs on without the key being pressed again.
  const double ax = ops[1].x;
  ops = step(pads, 2, a, b);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, K::Move);
  EXPECT_DOUBLE_EQ(ops[0].x, ax);
  EXPECT_EQ(ops[1].kind, K::Move);
  // Back to one player: both fingers are lifted before anything else.
  ops = step(pads, 1, {});
  int ups = 0;
  for (const auto& op : ops) ups += op.kind == K::Up;
  EXPECT_EQ(ups, 2);
  EXPECT_FALSE(pads.held(0));
  EXPECT_FALSE(pads.held(1));
}

TEST(KeyPads, StickTiltWalksOrRunsAndIgnoresDrift) {
  KeyPads pads;
  PadInput drift;
  drift.axisX = 0.1;
  EXPECT_TRUE(step(pads, 1, drift).empty());
  PadInput half;
  half.axisX = 0.5;
  auto ops = step(pads, 1, half);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_NEAR(ops[1].x - 320, 60, 1e-9);  // walking range of the pad
}

}  // namespace
