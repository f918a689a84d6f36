#pragma once
// Keyboard and game-controller play, turned into the touches a finger would make on the pads,
// so the game steers through its own pad rule. A held direction keeps a virtual finger down
// and pushed that way; letting go of every direction brings it back to the pad's centre
// (standing still) without lifting it; the swing key lifts it, which swings.

#include <vector>

namespace backends {

struct TouchOp {
  enum class Kind { Down, Move, Up };
  Kind kind;
  int id;
  double x, y;  // canvas units
};

struct PadInput {
  bool up = false, down = false, left = false, right = false;
  double axisX = 0, axisY = 0;  // analogue stick, -1..1, y down
  bool swing = false;           // held; a swing happens on the press
};

class KeyPads {
 public:
  static constexpr int kTouchIdBase = 9000;  // far from the platform's finger ids
  static constexpr double kPush = 100;       // canvas units: past the running threshold

  // players: 1 in single-player (portrait), 2 in the duel (landscape).
  void update(int players, const PadInput inputs[2], std::vector<TouchOp>& out);
  // Lifts every virtual finger (focus lost, mode change).
  void release(std::vector<TouchOp>& out);
  bool held(int player) const { return pads_[player].down; }

  static void anchor(int players, int player, double& x, double& y);

 private:
  struct Pad {
    bool down = false;
    bool swingWasHeld = false;
    double x = 0, y = 0;
  };
  Pad pads_[2];
  int players_ = 1;
};

}  // namespace backends
