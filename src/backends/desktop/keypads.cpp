#include "backends/desktop/keypads.h"

#include <algorithm>
#include <cmath>

namespace backends {

void KeyPads::anchor(int players, int player, double& x, double& y) {
  if (players == 2) {
    // The duel's pad homes: player A's on the left half, B's on the right.
    x = player == 0 ? -348 : 988;
    y = 796;
  } else {
    // Low in the middle, where a thumb would rest, clear of the header buttons.
    x = 320;
    y = 900;
  }
}

void KeyPads::release(std::vector<TouchOp>& out) {
  for (int p = 0; p < 2; ++p) {
    if (pads_[p].down) out.push_back({TouchOp::Kind::Up, kTouchIdBase + p, pads_[p].x, pads_[p].y});
    pads_[p] = Pad{};
  }
}

void KeyPads::update(int players, const PadInput inputs[2], std::vector<TouchOp>& out) {
  players = std::clamp(players, 1, 2);
  if (players != players_) {
    release(out);
    players_ = players;
  }
  for (int p = 0; p < players; ++p) {
    const PadInput& in = inputs[p];
    Pad& pad = pads_[p];
    int id = kTouchIdBase + p;
    double ax, ay;
    anchor(players, p, ax, ay);
    double dx = (in.right ? 1 : 0) - (in.left ? 1 : 0), dy = (in.down ? 1 : 0) - (in.up ? 1 : 0);
    double len = std::hypot(dx, dy);
    double push = kPush;
    if (len > 0) {
      dx /= len;
      dy /= len;
    } else {
      double mag = std::hypot(in.axisX, in.axisY);
      if (mag > 0.2) {
        dx = in.axisX / mag;
        dy = in.axisY / mag;
        // A gentle tilt walks, a full one runs.
        push = std::min(1.0, mag) * 120;
        len = 1;
      }
    }
    bool swingPressed = in.swing && !pad.swingWasHeld;
    pad.swingWasHeld = in.swing;

    if (swingPressed) {
      if (!pad.down) out.push_back({TouchOp::Kind::Down, id, ax, ay});
      out.push_back({TouchOp::Kind::Up, id, pad.down ? pad.x : ax, pad.down ? pad.y : ay});
      pad.down = false;  // a held direction presses again on the next frame
      continue;
    }
    if (len > 0) {
      if (!pad.down) {
        out.push_back({TouchOp::Kind::Down, id, ax, ay});
        pad.down = true;
        pad.x = ax;
        pad.y = ay;
      }
      double tx = ax + dx * push, ty = ay + dy * push;
      // The duel's pads steer only on finger moves; a held key keeps nudging, as a resting
      // thumb does, so a fighter back on its feet runs on.
      if (tx != pad.x || ty != pad.y || players == 2) out.push_back({TouchOp::Kind::Move, id, tx, ty});
      pad.x = tx;
      pad.y = ty;
    } else if (pad.down && (pad.x != ax || pad.y != ay)) {
      out.push_back({TouchOp::Kind::Move, id, ax, ay});
      pad.x = ax;
      pad.y = ay;
    } else if (!pad.down) {
      pad.x = ax;
      pad.y = ay;
    }
  }
  for (int p = players; p < 2; ++p)
    if (pads_[p].down) {
      out.push_back({TouchOp::Kind::Up, kTouchIdBase + p, pads_[p].x, pads_[p].y});
      pads_[p] = Pad{};
    }
}

}  // namespace backends
