#pragma once
// The online duel's rooms: players sign in on a WebSocket with their ID token, are paired by
// quick match or by a room code, get one seed and start frame, and relay their inputs to each
// other. The server checks who sends what: a player's inputs only ever reach its opponent,
// frames come in order, each once, well formed and within the limits, or the player is refused.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/http_core.h"

namespace server::duel {

struct HubOptions {
  std::int64_t helloTimeoutMs = 10000;   // to sign in after the socket opens
  std::int64_t waitTimeoutMs = 600000;   // a waiting player or an unused room code lapses
  std::int64_t duelTimeoutMs = 1800000;  // the longest a room lives
  std::int64_t silentTimeoutMs = 60000;  // a room where neither player sent anything
  double messagesPerSecond = 120;        // per player; 0 turns the limit off
  double messageBurst = 240;
  int maxFramesAhead = 600;              // a player's frames past its opponent's
  int failedJoins = 20;                  // wrong room codes before the socket is refused
  std::size_t maxRooms = 20000;          // rooms and waiting players together
  int socketIdleTimeoutMs = 20000;       // a socket silent this long (pings unanswered) closes
  int inputDelay = 2;                    // frames, handed to both players
  int stage = 3;                         // the duel arena
};

struct HubStats {
  std::size_t sockets = 0, signedIn = 0, waiting = 0, rooms = 0;
  std::uint64_t relayed = 0, refused = 0;
};

class Hub final : public http::WebSocketHandler {
 public:
  using VerifyToken = std::function<std::optional<std::string>(const std::string& token)>;
  using BannedWords = std::function<std::vector<std::string>()>;
  Hub(HubOptions options, VerifyToken verify, std::function<std::int64_t()> nowMs, BannedWords words = {});
  ~Hub() override;

  void onOpen(const std::shared_ptr<http::WebSocket>& ws) override;
  void onMessage(const std::shared_ptr<http::WebSocket>& ws, std::string_view data, bool binary) override;
  void onClose(const std::shared_ptr<http::WebSocket>& ws) override;

  // Closes what has lapsed; runs on its own about once a second from incoming messages.
  void sweep();
  HubStats stats() const;
  const HubOptions& options() const { return opt_; }

  struct Player;
  struct Room;

 private:
  void onText(Player& p, std::string_view text);
  void onInputs(Player& p, std::string_view bytes);
  void refuse(Player& p, const char* why);
  void pair(Player& a, Player& b);
  void leaveRoom(Player& p, const char* reason);
  void stopWaiting(Player& p);
  void sweepLocked(std::int64_t now);
  std::string newCode();

  HubOptions opt_;
  VerifyToken verify_;
  std::function<std::int64_t()> now_;
  BannedWords words_;
  mutable std::mutex mu_;
  std::unordered_map<const http::WebSocket*, std::shared_ptr<Player>> players_;
  std::unordered_map<std::string, Player*> byUid_;
  std::vector<Player*> quick_;                        // waiting for anyone, oldest first
  std::unordered_map<std::string, Player*> codes_;    // waiting for a friend
  std::unordered_map<Room*, std::unique_ptr<Room>> rooms_;
  std::mt19937_64 rng_;
  std::int64_t lastSweep_ = 0;
  std::uint64_t relayed_ = 0, refused_ = 0;
};

}  // namespace server::duel
