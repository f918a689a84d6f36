/*
 * Pairs signed-in sockets into two-player rooms and relays each side's input frames to the other
 * without simulating the game. Text messages take a player from sign-in to the lobby, then through
 * the quick queue or a room code into a room; binary messages matter only while playing. players_
 * owns the players and rooms_ the rooms, while the other containers hold plain pointers that must
 * be removed before their target goes. mu_ guards all of this: onOpen, onClose, onMessage, sweep
 * and stats take it, and the helpers they call expect it held.
 */
#include "server/duel.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "src/game/duel/wire.h"
#include "server/nickname.h"

namespace server::duel {

using nlohmann::json;

namespace {
constexpr int kPolicy = 1008;  // WebSocket close code: the message broke the rules
constexpr std::string_view kCodeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // nothing read twice
constexpr int kCodeLength = 5;

// Accepts the decimal text of 0 to count - 1 without leading zeros. For count 13, "0" and "12"
// pass while "13", "07" and the empty string fail.
bool isId(const json& v, int count) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 2 || (s.size() == 2 && s[0] == '0')) return false;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n < count;
}
}  // namespace

struct Hub::Player {
  std::weak_ptr<http::WebSocket> ws;
  const http::WebSocket* key = nullptr;
  std::int64_t openedMs = 0;
  std::string uid;  // empty until signed in
  std::string nickname = "Player", chara = "0", weapon = "0";
  // The state mirrors where the player is filed: Quick means in quick_, Code means in codes_ under
  // `code`, Playing means `room` is set. Change both together, since stopWaiting relies on the
  // state to know what to remove.
  enum class State { Lobby, Quick, Code, Playing } state = State::Lobby;
  std::string code;
  std::int64_t waitingSinceMs = 0;
  Room* room = nullptr;
  int slot = 0;
  double tokens = 0;
  std::int64_t tokensMs = 0;
  int failedJoins = 0;
  bool refused = false;

  void send(const json& j) const {
    if (auto s = ws.lock()) s->send(j.dump(), false);
  }
};

struct Hub::Room {
  Player* p[2] = {nullptr, nullptr};
  std::uint32_t next[2] = {0, 0};  // the next frame each player must send
  std::int64_t startedMs = 0, lastHeardMs = 0;
};

Hub::Hub(HubOptions options, VerifyToken verify, std::function<std::int64_t()> nowMs, BannedWords words)
    : opt_(options), verify_(std::move(verify)), now_(std::move(nowMs)), words_(std::move(words)),
      rng_(std::random_device{}()) {}

// Defined here because rooms_ holds Room by unique_ptr and Room is a complete type only from this
// point on.
Hub::~Hub() = default;

void Hub::onOpen(const std::shared_ptr<http::WebSocket>& ws) {
  auto p = std::make_shared<Player>();
  p->ws = ws;
  p->key = ws.get();
  p->openedMs = now_();
  p->tokens = opt_.messageBurst;
  p->tokensMs = p->openedMs;
  std::lock_guard lock(mu_);
  players_[ws.get()] = std::move(p);
}

void Hub::onClose(const std::shared_ptr<http::WebSocket>& ws) {
  std::lock_guard lock(mu_);
  auto it = players_.find(ws.get());
  if (it == players_.end()) return;
  Player& p = *it->second;
  // Both calls must come before the erase: they take this player's pointer out of the queue, the
  // codes and the room, which would otherwise dangle.
  stopWaiting(p);
  leaveRoom(p, "left");
  if (!p.uid.empty()) {
    auto u = byUid_.find(p.uid);
    // A socket replaced by a newer sign-in closes after its uid has passed on; the comparison
    // keeps the newer entry.
    if (u != byUid_.end() && u->second == &p) byUid_.erase(u);
  }
  players_.erase(it);
}

void Hub::onMessage(const std::shared_ptr<http::WebSocket>& ws, std::string_view data, bool binary) {
  std::lock_guard lock(mu_);
  auto it = players_.find(ws.get());
  if (it == players_.end()) return;
  Player& p = *it->second;
  if (p.refused) return;
  const std::int64_t now = now_();
  // The sweep frees rooms but no players, so p stays valid across it.
  if (now - lastSweep_ >= 1000) sweepLocked(now);
  if (opt_.messagesPerSecond > 0) {
    // A token bucket: at 20 messages per second, 500 ms of quiet adds 500 * 20 / 1000 = 10 tokens,
    // capped at the burst. Running out ends the connection instead of dropping one message.
    p.tokens = std::min(opt_.messageBurst, p.tokens + (now - p.tokensMs) * opt_.messagesPerSecond / 1000.0);
    p.tokensMs = now;
    if (p.tokens < 1) return refuse(p, "too many messages");
    p.tokens -= 1;
  }
  if (binary) return onInputs(p, data);
  onText(p, data);
}

// Sets the flag first so that later messages are ignored while the socket closes; the Player stays
// in players_ until onClose. The room may be freed here, so callers return at once and no longer
// touch it.
void Hub::refuse(Player& p, const char* why) {
  p.refused = true;
  ++refused_;
  stopWaiting(p);
  leaveRoom(p, "refused");
  if (auto s = p.ws.lock()) {
    s->send(json{{"t", "refused"}, {"error", why}}.dump(), false);
    s->close(kPolicy, why);
  }
}

void Hub::onText(Player& p, std::string_view text) {
  // Parsing without exceptions gives a discarded value for bad text, which is no object and so is
  // refused below.
  json m = json::parse(text, nullptr, false);
  if (!m.is_object() || !m.contains("t") || !m["t"].is_string()) return refuse(p, "malformed message");
  const std::string t = m["t"].get<std::string>();
  if (p.uid.empty()) {
    if (t != "hello" || !m.contains("token") || !m["token"].is_string()) return refuse(p, "sign in first");
    auto uid = verify_(m["token"].get<std::string>());
    if (!uid) return refuse(p, "the ID token is invalid or has expired");
    // One socket per account: a second one replaces the first.
    if (auto old = byUid_.find(*uid); old != byUid_.end() && old->second != &p) {
      // players_ still owns the older Player, so o outlives the byUid_ entry erased next. It goes
      // when its own socket closes.
      Player& o = *old->second;
      byUid_.erase(old);
      stopWaiting(o);
      leaveRoom(o, "left");
      o.refused = true;
      if (auto s = o.ws.lock()) s->close(kPolicy, "signed in elsewhere");
    }
    p.uid = *uid;
    byUid_[p.uid] = &p;
    p.send(json{{"t", "welcome"}, {"uid", p.uid}});
    return;
  }
  if (t == "ping") {
    if (!m.contains("c") || !m["c"].is_number()) return refuse(p, "malformed message");
    p.send(json{{"t", "pong"}, {"c", m["c"]}, {"s", now_()}});
    return;
  }
  if (t == "quick" || t == "create" || t == "join") {
    if (p.state != Player::State::Lobby) return refuse(p, "already waiting or playing");
    if (!m.contains("chara") || !isId(m["chara"], 13) || !m.contains("weapon") || !isId(m["weapon"], 9))
      return refuse(p, "malformed message");
    p.chara = m["chara"].get<std::string>();
    p.weapon = m["weapon"].get<std::string>();
    p.nickname = "Player";
    if (m.contains("nickname") && m["nickname"].is_string()) {
      const std::string n = m["nickname"].get<std::string>();
      // The name is kept only if sanitizing leaves it unchanged; otherwise the player appears as
      // "Player" and gets no error. The limit is 64 bytes, not characters.
      if (!n.empty() && n.size() <= 64 && sanitizeNickname(n, words_ ? words_() : builtinBannedWords()) == n)
        p.nickname = n;
    }
    // Each waiting player counts as a room to come: with maxRooms 100, 90 rooms, 6 queued and 4
    // codes already answer "full".
    if (players_.size() > opt_.maxRooms * 2 || rooms_.size() + quick_.size() + codes_.size() >= opt_.maxRooms) {
      p.send(json{{"t", "error"}, {"error", "full"}});
      return;
    }
    const std::int64_t now = now_();
    if (t == "quick") {
      for (auto it = quick_.begin(); it != quick_.end(); ++it) {
        if ((*it)->uid == p.uid) continue;
        // The pointer is read before the erase invalidates the iterator. New players join at the
        // back, so the longest waiting one is paired first.
        Player& o = **it;
        quick_.erase(it);
        return pair(o, p);
      }
      p.state = Player::State::Quick;
      p.waitingSinceMs = now;
      quick_.push_back(&p);
      p.send(json{{"t", "waiting"}, {"mode", "quick"}});
      return;
    }
    if (t == "create") {
      p.state = Player::State::Code;
      p.waitingSinceMs = now;
      p.code = newCode();
      codes_[p.code] = &p;
      p.send(json{{"t", "waiting"}, {"mode", "room"}, {"code", p.code}});
      return;
    }
    // join
    std::string code = m.contains("code") && m["code"].is_string() ? m["code"].get<std::string>() : "";
    // Codes hold only capitals and digits, so one typed in lower case still matches.
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto it = codes_.find(code);
    if (it == codes_.end() || it->second->uid == p.uid) {
      // The count lasts as long as the socket and is not reset by a good join. With a limit of 5,
      // five misses answer no_room and the sixth refuses.
      if (++p.failedJoins > opt_.failedJoins) return refuse(p, "too many wrong room codes");
      p.send(json{{"t", "error"}, {"error", "no_room"}});
      return;
    }
    Player& o = *it->second;
    codes_.erase(it);
    o.code.clear();
    return pair(o, p);
  }
  if (t == "cancel") {
    // A cancel that crosses a start on its way finds the player already playing and is ignored.
    if (p.state == Player::State::Quick || p.state == Player::State::Code) {
      stopWaiting(p);
      p.send(json{{"t", "cancelled"}});
    }
    return;
  }
  if (t == "leave") {
    leaveRoom(p, "left");
    return;
  }
  refuse(p, "unknown message");
}

void Hub::onInputs(Player& p, std::string_view bytes) {
  // Inputs still on their way when the room closed are dropped; they reach no one.
  if (p.state != Player::State::Playing || !p.room) return;
  auto m = ::duel::wire::decode(bytes);
  if (!m) return refuse(p, "malformed inputs");
  Room& r = *p.room;
  const int me = p.slot, other = 1 - p.slot;
  // Each frame once and in order: a frame sent again (changed or not) or skipped is refused.
  if (m->first != r.next[me]) return refuse(p, "inputs out of order");
  // Widened to 64 bits so that a first frame near the 32-bit limit cannot wrap and slip under the
  // checks below.
  const std::uint64_t end = static_cast<std::uint64_t>(m->first) + static_cast<std::uint64_t>(m->count);
  // With the other side's next frame at 100 and 30 allowed ahead, a message may end with frame 129
  // (end 130) but no later.
  if (end > static_cast<std::uint64_t>(r.next[other]) + static_cast<std::uint64_t>(opt_.maxFramesAhead))
    return refuse(p, "inputs too far ahead");
  if (m->received > r.next[other]) return refuse(p, "acknowledges frames never sent");
  if (m->checksumFrame != ::duel::wire::kNoChecksum && m->checksumFrame >= end) return refuse(p, "checksum of a future frame");
  // Advanced only after every check has passed; the message is then relayed byte for byte.
  r.next[me] = static_cast<std::uint32_t>(end);
  r.lastHeardMs = now_();
  if (Player* o = r.p[other]) {
    if (auto s = o->ws.lock()) {
      s->send(std::string(bytes), true);
      ++relayed_;
    }
  }
}

// Both players must already be out of quick_ and codes_, as nothing here removes them. The first
// becomes slot 0.
void Hub::pair(Player& a, Player& b) {
  auto room = std::make_unique<Room>();
  Room* r = room.get();
  rooms_[r] = std::move(room);
  r->p[0] = &a;
  r->p[1] = &b;
  r->startedMs = r->lastHeardMs = now_();
  // The frames of the input delay have no input: each stream starts after them.
  r->next[0] = r->next[1] = static_cast<std::uint32_t>(std::max(0, opt_.inputDelay));
  // Both sides get the same seed, masked to 31 bits so that it also fits a signed int.
  const std::uint32_t seed = static_cast<std::uint32_t>(rng_() & 0x7FFFFFFF);
  json players = json::array();
  for (Player* x : r->p) players.push_back({{"nickname", x->nickname}, {"chara", x->chara}, {"weapon", x->weapon}});
  for (int i = 0; i < 2; ++i) {
    Player& x = *r->p[i];
    x.state = Player::State::Playing;
    x.room = r;
    x.slot = i;
    x.send(json{{"t", "start"}, {"seed", seed}, {"stage", opt_.stage}, {"startFrame", 0}, {"you", i},
                {"inputDelay", opt_.inputDelay}, {"players", players}});
  }
}

// Sends both players back to the lobby with their sockets open and tells only the one who stayed.
// The room is erased last because the loop reads from it.
void Hub::leaveRoom(Player& p, const char* reason) {
  if (!p.room) return;
  Room* r = p.room;
  for (Player* x : r->p) {
    if (!x) continue;
    x->room = nullptr;
    x->state = Player::State::Lobby;
    if (x != &p) x->send(json{{"t", "left"}, {"reason", reason}});
  }
  rooms_.erase(r);
}

void Hub::stopWaiting(Player& p) {
  if (p.state == Player::State::Quick) std::erase(quick_, &p);
  if (p.state == Player::State::Code) {
    codes_.erase(p.code);
    p.code.clear();
  }
  // A playing player is left as is, so this can be called in any state.
  if (p.state != Player::State::Playing) p.state = Player::State::Lobby;
}

// 32 letters in 5 places give 33,554,432 codes, so a clash with a waiting one is rare and simply
// drawn again.
std::string Hub::newCode() {
  for (;;) {
    std::string c;
    for (int i = 0; i < kCodeLength; ++i) c += kCodeLetters[rng_() % kCodeLetters.size()];
    if (!codes_.contains(c)) return c;
  }
}

void Hub::sweep() {
  std::lock_guard lock(mu_);
  sweepLocked(now_());
}

void Hub::sweepLocked(std::int64_t now) {
  lastSweep_ = now;
  std::vector<Player*> lapsed;
  for (auto& [k, p] : players_) {
    if (p->refused) continue;
    if (p->uid.empty() && now - p->openedMs > opt_.helloTimeoutMs) {
      p->refused = true;
      if (auto s = p->ws.lock()) s->close(kPolicy, "sign in first");
    } else if ((p->state == Player::State::Quick || p->state == Player::State::Code) &&
               now - p->waitingSinceMs > opt_.waitTimeoutMs) {
      lapsed.push_back(p.get());
    }
  }
  for (Player* p : lapsed) {
    stopWaiting(*p);
    p->send(json{{"t", "cancelled"}, {"reason", "timeout"}});
  }
  // Collected first, because erasing from rooms_ inside its own loop would invalidate the
  // iterator. Inputs from either player refresh lastHeardMs, so the silence limit needs both to
  // stop.
  std::vector<Room*> old;
  for (auto& [r, room] : rooms_)
    if (now - r->startedMs > opt_.duelTimeoutMs || now - r->lastHeardMs > opt_.silentTimeoutMs) old.push_back(r);
  for (Room* r : old) {
    // Unlike leaveRoom, this tells both players, as neither of them asked to leave.
    for (Player* x : r->p) {
      if (!x) continue;
      x->room = nullptr;
      x->state = Player::State::Lobby;
      x->send(json{{"t", "left"}, {"reason", "timeout"}});
    }
    rooms_.erase(r);
  }
}

// relayed and refused are running totals; the other numbers are the sizes at this moment, taken
// under one lock so that they agree.
HubStats Hub::stats() const {
  std::lock_guard lock(mu_);
  HubStats s;
  s.sockets = players_.size();
  s.signedIn = byUid_.size();
  s.waiting = quick_.size() + codes_.size();
  s.rooms = rooms_.size();
  s.relayed = relayed_;
  s.refused = refused_;
  return s;
}

}  // namespace server::duel
