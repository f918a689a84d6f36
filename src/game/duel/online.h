#pragma once
// The online duel as the player meets it: the lobby panel over the home screen (quick match,
// a room code to share, a friend's code to type), the socket to the cloud's duel rooms, and the
// duel itself, run by the rollback netcode on the two-player arena.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "game/duel/rollback.h"
#include "game/duel/wire.h"
#include "game/platform/cloud.h"

namespace game {

class Game;

class OnlineDuel {
 public:
  enum class Phase { Idle, SigningIn, Connecting, Lobby, Waiting, Found, Playing, Over };

  explicit OnlineDuel(Game& g);
  ~OnlineDuel();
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

  Game& g_;
  Phase phase_ = Phase::Idle;
  bool lobbyOpen_ = false;
  std::unique_ptr<platform::DuelSocket> socket_;
  std::uint64_t generation_ = 0;  // events of an older socket are ignored
  std::string statusKey_, code_;
  nlohmann::json start_;  // the room's start message
};

}  // namespace game
