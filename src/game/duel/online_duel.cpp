// The online duel on the two-player arena: entering it with the room's fighters and seed, the
// local finger turned into a per-frame input, the netcode's steps, the result and the way home.
#include <algorithm>
#include <cmath>

#include "engine/camera.h"
#include "game/app/game.h"
#include "game/duel/online.h"
#include "game/ui/ui_state.h"
#include "runtime/display.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// A peer silent for this long (game time) while the duel waits for it has lost the duel.
constexpr std::int64_t kGraceMs = 5000;
// After this long waiting, the player is told.
constexpr std::int64_t kTellStallMs = 700;
// While stalled, a scripted run's virtual clock waits this long (real time) for the peer.
constexpr int kStallHoldMs = 3000;

}  // namespace

void OnlineDuel::enterDuel() {
  if (phase_ != Phase::Found) return;
  lobbyOpen_ = false;
  unlistenLobby();
  g_.hide({g_.item("mc_online")});
  const nlohmann::json& players = start_["players"];
  auto pick = [&](int i, const char* k) { return players[i].value(k, std::string("0")); };
  g_.enterDuelArena([this, a = pick(0, "chara"), aw = pick(0, "weapon"), b = pick(1, "chara"), bw = pick(1, "weapon")] {
    g_._charaID_A = a;
    g_._weaponID_A = aw;
    g_._charaID_B = b;
    g_._weaponID_B = bw;
    g_.hide({g_.item("mc_multiplay")});
    g_._charaA = g_.createChara("0", a, aw);
    g_._charaB = g_.createChara("1", b, bw);
    if (g_._charaA) {
      g_._charaA->group->setPosition(Vec3(-750, 0, 0));
      g_._charaA->setRotationY(-90);
    }
    if (g_._charaB) {
      g_._charaB->group->setPosition(Vec3(750, 0, 0));
      g_._charaB->setRotationY(90);
    }
    if (!g_._charaA || !g_._charaB) {
      endDuel("lost", -1);
      return;
    }
    // Both devices draw the same numbers from here on: the duel's rules are the same run.
    g_.ui().rng.seed(start_.value("seed", 1u));
    // A decided duel waits for the frame that decided it to be certain (rollback may undo it).
    g_._holdMatchEnd = true;
    g_.showMultiplayGame();
  });
}

void OnlineDuel::startNetcode() {
  duel::RollbackConfig c;
  c.inputDelay = std::clamp(start_.value("inputDelay", 2), 0, 8);
  // The opponent's input is guessed for up to this many frames before the duel waits for it.
  c.maxPrediction = 8;
  you_ = start_.value("you", 0) == 1 ? 1 : 0;
  rollback_ = std::make_unique<duel::Rollback>(*this, you_, c);
  snapshots_.resize(duel::Rollback::kSlots);  // once per duel: the frames allocate nothing
  touching_ = began_ = released_ = false;
  stalledSinceMs_ = -1;
  peerGone_ = false;
  resultKey_.clear();
  endFrame_ = -1;
  endChecksum_ = 0;
}

void OnlineDuel::onDuelShown() {
  listenTouches();
  for (const char* pad : {"mc_pad_A", "mc_pad_B"})
    if (auto p = g_.item(pad)) p->setVisible(false);
}

void OnlineDuel::listenTouches() {
  unlistenTouches();
  auto& st = g_.rt().stage();
  touchListeners_[0] = st.addEventListener(runtime::EventType::TouchBegin, [this](const runtime::Event& e) {
    if (touchId_ != -1) return;
    touchId_ = e.touchId;
    touching_ = began_ = true;
    centerX_ = pointerX_ = e.stageX;
    centerY_ = pointerY_ = e.stageY;
    const char* pad = you_ == 0 ? "mc_pad_A" : "mc_pad_B";
    if (auto p = g_.item(pad)) {
      p->setPosition(e.stageX, e.stageY);
      p->setVisible(true);
    }
    if (auto s = g_.item(std::string(pad) + ".mc_stick")) s->setPosition(0, 0);
  });
  touchListeners_[1] = st.addEventListener(runtime::EventType::TouchMove, [this](const runtime::Event& e) {
    if (e.touchId != touchId_) return;
    pointerX_ = e.stageX;
    pointerY_ = e.stageY;
  });
  auto up = [this](const runtime::Event& e) {
    if (e.touchId != touchId_) return;
    touchId_ = -1;
    touching_ = false;
    released_ = true;
    if (auto p = g_.item(you_ == 0 ? "mc_pad_A" : "mc_pad_B")) p->setVisible(false);
  };
  touchListeners_[2] = st.addEventListener(runtime::EventType::TouchEnd, up);
  touchListeners_[3] = st.addEventListener(runtime::EventType::TouchRollOut, [this, up](const runtime::Event& e) {
    if (e.target == &g_.rt().stage()) up(e);
  });
}

void OnlineDuel::unlistenTouches() {
  auto& st = g_.rt().stage();
  for (int& id : touchListeners_) {
    if (id >= 0) st.removeEventListener(id);
    id = -1;
  }
  touchId_ = -1;
}

// The pad's offset, turned by this device's camera into a direction on the ground: the peer
// steers our fighter from it whatever its own camera shows.
void OnlineDuel::sampleTouch(duel::Input& out) {
  out = {};
  if (began_) out.flags |= duel::Input::kBegan;
  if (released_) out.flags |= duel::Input::kReleased;
  began_ = released_ = false;
  if (!touching_) return;
  out.flags |= duel::Input::kTouching;
  const char* pad = you_ == 0 ? "mc_pad_A" : "mc_pad_B";
  const auto padItem = g_.item(pad);
  const double scale = padItem && padItem->scaleX() > 0 ? padItem->scaleX() : 1;
  const double dx = pointerX_ - centerX_, dy = pointerY_ - centerY_;
  const double r = std::min(std::hypot(dx, dy) / scale, Game::PAD_RADIUS);
  const double a = std::atan2(dy, dx);
  if (auto s = g_.item(std::string(pad) + ".mc_stick")) s->setPosition(std::cos(a) * r, std::sin(a) * r);
  const double pan = g_._cameraController ? g_._cameraController->panAngle() : 180;
  const double m = 180 - a * 180 / M_PI - pan;
  out.angle = BattleInput::packAngle(m);
  out.radius = static_cast<std::uint8_t>(std::lround(r));
}

void OnlineDuel::step(const duel::Input& p0, const duel::Input& p1) {
  const BattleInput in[kMaxInputs] = {{p0.angle, p0.radius, p0.flags}, {p1.angle, p1.radius, p1.flags}};
  g_.stepBattle(in, kMaxInputs);
}

void OnlineDuel::save(int slot) {
  if (!g_.saveBattle(snapshots_[static_cast<std::size_t>(slot)]) && !saveFailed_) {
    saveFailed_ = true;  // a later rollback to it would run from the wrong state: the checksums will say so
    runtime::logWarn("online duel: the battle could not be saved");
  }
}

void OnlineDuel::load(int slot) { g_.restoreBattle(snapshots_[static_cast<std::size_t>(slot)]); }

std::uint32_t OnlineDuel::checksum() {
  const std::uint64_t c = g_.battleChecksum();
  return static_cast<std::uint32_t>(c ^ (c >> 32));
}

void OnlineDuel::onInputs(const std::string& bytes) {
  if (!rollback_) return;
  auto m = duel::wire::decode(bytes);
  // The rooms check every stream; anything else is not our peer's and ends the duel.
  if (!m || !rollback_->addRemote(m->first, m->count, m->inputs.data())) {
    runtime::logWarn("online duel: the opponent's inputs do not follow on; ending the duel");
    return endDuel("lost", -1);
  }
  rollback_->noteRemoteProgress(m->first + static_cast<std::uint32_t>(m->count), m->received);
  if (m->checksumFrame != duel::wire::kNoChecksum) rollback_->addRemoteChecksum(m->checksumFrame, m->checksum);
}

void OnlineDuel::sendInputs() {
  if (!rollback_ || !socket_) return;
  duel::wire::InputMessage m;
  while (rollback_->nextMessage(m)) {
    duel::wire::encode(m, outBuf_);
    socket_->send(outBuf_, true);
  }
}

void OnlineDuel::duelFrame() {
  if (phase_ == Phase::Found) phase_ = Phase::Playing;
  if (phase_ != Phase::Playing || !rollback_) {
    g_.manageCamera_Multi();
    g_.turnSky();
    g_.updateBattleLook();
    return;
  }
  const std::int64_t now = g_.rt().nowMs();
  if (endFrame_ >= 0) {  // the rules are over; the picture frames the winner
    g_.manageCamera_Multi();
    g_.turnSky();
    g_.updateBattleLook();
    return;
  }
  if (!rollback_->canAdvance()) {
    if (stalledSinceMs_ < 0) stalledSinceMs_ = now;
    if (!paused_) {
      g_.pauseFighterAnimators();
      paused_ = true;
    }
    if (peerGone_) return endDuel("winLeft", you_);
    if (now - stalledSinceMs_ >= kGraceMs) return endDuel(socket_ ? "winLost" : "lostLose", socket_ ? you_ : 1 - you_);
    if (now - stalledSinceMs_ >= kTellStallMs)
      if (auto t = g_.itemAs<runtime::TextField>("tf_countdown")) {
        t->setText(text("stalled", g_.isJapanese()));
        t->setVisible(true);
      }
    sendInputs();  // whatever is still here, so the peer is not waiting on us too
    if (socket_) socket_->holdForMessage(kStallHoldMs);
    return;
  }
  if (stalledSinceMs_ >= 0) {
    stalledSinceMs_ = -1;
    if (auto t = g_.item("tf_countdown")) t->setVisible(false);
  }
  if (paused_) {
    g_.resumeFighterAnimators();
    paused_ = false;
  }
  duel::Input local;
  sampleTouch(local);
  rollback_->advance(local);
  // Two frames a message: half the messages, one frame more of latency than a message a frame.
  if (rollback_->frame() % 2 == 0) sendInputs();
  if (phase_ != Phase::Playing) return;
  if (rollback_->desync()) return endDuel("desync", -1);
  // The first fighter out, on a frame both sides have confirmed: the duel is decided.
  if (g_._battleResult != BattleResult::None && rollback_->confirmed() >= rollback_->frame()) {
    endFrame_ = rollback_->frame();
    endChecksum_ = checksum();
    sendInputs();  // the peer needs ours up to here to decide it too
    g_.finishHeldMatch();
  }
  g_.manageCamera_Multi();
  g_.turnSky();
  g_.updateBattleLook();
}

void OnlineDuel::showResult() {
  const bool aWon = g_._charaA && !g_._charaA->dead;
  const int winner = aWon ? 0 : 1;
  endDuel(winner == you_ ? "win" : "lose", winner);
}

void OnlineDuel::endDuel(const std::string& key, int winner) {
  if (!resultKey_.empty()) return;
  resultKey_ = key;
  phase_ = Phase::Over;
  unlistenTouches();
  if (paused_) {
    g_.resumeFighterAnimators();
    paused_ = false;
  }
  g_._duringGame = false;
  g_._holdMatchEnd = false;
  if (auto t = g_.item("tf_countdown")) t->setVisible(false);
  if (auto panel = g_.itemAs<runtime::Container>("mc_multiplay"))
    g_.hideWithout(*panel, {g_.item("mc_multiplay.tf_result")});
  const bool ja = g_.isJapanese();
  if (auto t = g_.itemAs<runtime::TextField>("mc_multiplay.tf_result")) t->setText(text(key, ja));
  g_.show({g_.item("mc_multiplay"), g_.item("mc_multiplay.tf_result")});
  Fighter* w = winner == 0 ? g_._charaA.get() : winner == 1 ? g_._charaB.get() : nullptr;
  if (w && !w->dead) {
    for (auto& f : g_._players) {
      f->accelX = f->accelZ = 0;
      if (!f->down) g_.playIdle(*f);
    }
    g_.playVictory(*w);
  }
  g_.rt().callLater(1500, [this] {
    if (phase_ != Phase::Over) return;
    g_.show({g_.item("mc_multiplay.btn_back"), g_.item("mc_multiplay.tf_back")});
    if (auto t = g_.itemAs<runtime::TextField>("mc_multiplay.tf_back")) t->setText(g_.isJapanese() ? "ホームに戻る" : "Home");
    g_.addMouseListener(g_.item("mc_multiplay.btn_back"), "click", [this](bool t) { leave(t); });
  });
  runtime::logInfo("online duel: over at frame " + std::to_string(rollback_ ? rollback_->frame() : 0) + ": " + key);
}

void OnlineDuel::leave(bool byTouch) {
  g_._holdMatchEnd = false;
  g_.removeMouseListener(g_.item("mc_multiplay.btn_back"), "click");
  send({{"t", "leave"}});
  dropSocket();
  rollback_.reset();
  phase_ = Phase::Idle;
  start_ = nullptr;
  g_.quitMultiplay(byTouch);
}

}  // namespace game
