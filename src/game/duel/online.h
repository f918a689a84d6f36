#pragma once
// The online duel as the player meets it: the lobby panel over the home screen (quick match,
// a room code to share, a friend's code to type), the socket to the cloud's duel rooms, and the
// duel itself, run by the rollback netcode on the two-player arena.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/battle/battle_state.h"
#include "game/duel/rollback.h"
#include "game/duel/wire.h"
#include "game/platform/cloud.h"

namespace game {

class Game;

class OnlineDuel final : public duel::Rules {
 public:
  enum class Phase { Idle, SigningIn, Connecting, Lobby, Waiting, Found, Playing, Over };

  explicit OnlineDuel(Game& g);
  ~OnlineDuel() override;
  OnlineDuel(const OnlineDuel&) = delete;
  OnlineDuel& operator=(const OnlineDuel&) = delete;

  // The home screen's online button.
  void openLobby(bool byTouch);
  void closeLobby(bool byTouch);
  void quickMatch(bool byTouch);
  void createRoom(bool byTouch);
  void joinRoom(bool byTouch);
  void cancelWaiting(bool byTouch);

  Phase phase() const { return phase_; }
  static const char* phaseName(Phase p);
  const std::string& status() const { return statusKey_; }
  const std::string& roomCode() const { return code_; }
  bool lobbyOpen() const { return lobbyOpen_; }

  // The duel: true from the room's start until the player leaves the result.
  bool active() const { return phase_ == Phase::Found || phase_ == Phase::Playing || phase_ == Phase::Over; }
  // The duel loop's frame while active (in place of the local duel's).
  void duelFrame();
  // The first fighter out: the result, once every frame up to it is confirmed by both sides.
  void showResult();
  // Leaving the duel's result for home.
  void leave(bool byTouch);
  // The duel's screen is up: the local finger becomes this device's input.
  void onDuelShown();
  int localPlayer() const { return you_; }
  const duel::Rollback* netcode() const { return rollback_.get(); }

  // duel::Rules: one fixed step of the battle from the two players' inputs, and the battle's
  // state in numbered slots.
  void step(const duel::Input& p0, const duel::Input& p1) override;
  void save(int slot) override;
  void load(int slot) override;
  std::uint32_t checksum() override;

  // The texts of the lobby and the duel, in the device's language.
  static std::string text(const std::string& key, bool japanese, const std::string& arg = {});

 private:
  void connect();
  void onOpen();
  void onMessage(const std::string& data, bool binary);
  void onClosed(const std::string& why);
  void onLobbyMessage(const nlohmann::json& m);
  void send(const nlohmann::json& m);
  void setStatus(const std::string& key, const std::string& arg = {});
  void showButtons(bool choose, bool waiting);
  void listenLobby();
  void unlistenLobby();
  void dropSocket();
  void startHolding();
  void stopHolding();
  void enterDuel();
  void startNetcode();
  void onInputs(const std::string& bytes);
  void sendInputs();
  void sampleTouch(duel::Input& out);
  void listenTouches();
  void unlistenTouches();
  void endDuel(const std::string& resultKey, int winner);

  Game& g_;
  Phase phase_ = Phase::Idle;
  bool lobbyOpen_ = false;
  std::unique_ptr<platform::DuelSocket> socket_;
  std::uint64_t generation_ = 0;  // events of an older socket are ignored
  std::string statusKey_, code_;
  nlohmann::json start_;  // the room's start message
  int holdListener_ = -1;
  int you_ = 0;
  std::unique_ptr<duel::Rollback> rollback_;
  std::vector<BattleSnapshot> snapshots_;  // the battle at each of the netcode's slots
  bool saveFailed_ = false;
  std::string outBuf_;  // the message being sent, reused
  // The local finger, in canvas units, and what it did since the last frame.
  bool touching_ = false, began_ = false, released_ = false;
  double centerX_ = 0, centerY_ = 0, pointerX_ = 0, pointerY_ = 0;
  int touchId_ = -1;
  int touchListeners_[4] = {-1, -1, -1, -1};
  std::int64_t stalledSinceMs_ = -1;
  bool paused_ = false;
  bool peerGone_ = false;
  std::string resultKey_;
  // Where the duel's rules ended (the first fighter out), and its state's checksum then.
  std::int64_t endFrame_ = -1;
  std::uint32_t endChecksum_ = 0;
};

}  // namespace game
