// The duel rooms through the real server on loopback, with real WebSocket clients.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "src/game/duel/wire.h"
#include "server/duel.h"
#include "server/tokens.h"
#include "support.h"
#include "ws_client.h"

namespace servertest {
namespace {

using duel::wire::Input;
using duel::wire::InputMessage;

// Runs a server and signs tokens for it. The signer takes its secret from the harness's own
// directory, so the server under test accepts the tokens made here.
struct Rooms {
  // The comma expression zeroes rate.perSecond in the options before h is built from them, so a
  // test that passes its own options gets this setting too.
  explicit Rooms(server::ServerOptions o = {}) : h("sqlite::memory:", (o.rate.perSecond = 0, o)) {
    signer = std::make_unique<server::TokenSigner>(server::loadOrCreateSecret(h.dir.path));
  }
  std::string token(const std::string& uid) {
    // The times come from the harness's clock, in milliseconds, cut to whole seconds. A test that
    // moves nowMs moves the tokens made afterwards with it.
    const std::int64_t s = h.nowMs / 1000;
    return signer->sign(uid, s, s + 3600);
  }
  // A signed-in socket.
  std::unique_ptr<WsClient> player(const std::string& uid) {
    auto c = std::make_unique<WsClient>(h.server->port());
    // The hello comes first and its welcome is read here, so the next message a test reads belongs
    // to what the test itself asked for.
    c->text({{"t", "hello"}, {"token", token(uid)}});
    json w = c->json();
    EXPECT_EQ(w.value("t", ""), "welcome") << w;
    return c;
  }
  // Static, so a test can build a message without a Rooms at hand. Only t varies: create, join
  // (which also needs a code) or quick.
  static json pick(const char* t) { return {{"t", t}, {"chara", "3"}, {"weapon", "5"}, {"nickname", "Kenji"}}; }
  // Two players in one room by its code; their start messages.
  std::pair<json, json> pair(WsClient& a, WsClient& b) {
    a.text(pick("create"));
    // This message holds the code b needs. Reading it also clears the way for the start message,
    // which is what a.json() gives at the end.
    json w = a.json();
    EXPECT_EQ(w.value("t", ""), "waiting");
    json j = pick("join");
    std::string code = w.value("code", "");
    // tolower is undefined for negative values, and char may be signed, hence the cast to unsigned
    // char.
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    j["code"] = code;  // typed in lower case by the friend
    b.text(j);
    return {a.json(), b.json()};
  }
  server::duel::Hub& hub() { return h.server->duelHub(); }
  Harness h;
  std::unique_ptr<server::TokenSigner> signer;
};

// One encoded message with the inputs of frames first to first + count - 1. The first field grows
// by 1000 a frame, so swapped or lost frames would show; count must fit both the message's array
// and, times 1000, sixteen bits. received is the sender's claim about the opponent's frames: one
// past the last it has.
std::string inputs(std::uint32_t first, int count, std::uint32_t received = 2) {
  InputMessage m;
  m.first = first;
  m.count = count;
  for (int i = 0; i < count; ++i) m.inputs[i] = {static_cast<std::uint16_t>(1000 * i), 100, Input::kTouching};
  m.received = received;
  std::string out;
  duel::wire::encode(m, out);
  return out;
}

TEST(DuelRooms, RoomCodePairsTwoPlayersOnOneSeedAndRelaysEachOnesInputsToTheOther) {
  Rooms r;
  auto a = r.player("ua"), b = r.player("ub");
  auto [sa, sb] = r.pair(*a, *b);
  ASSERT_EQ(sa.value("t", ""), "start") << sa;
  ASSERT_EQ(sb.value("t", ""), "start") << sb;
  EXPECT_EQ(sa["seed"], sb["seed"]);
  EXPECT_EQ(sa["stage"], 3);
  EXPECT_EQ(sa["startFrame"], 0);
  EXPECT_EQ(sa["you"], 0);
  EXPECT_EQ(sb["you"], 1);
  EXPECT_EQ(sa["players"], sb["players"]);
  EXPECT_EQ(sa["players"][1]["nickname"], "Kenji");
  EXPECT_EQ(r.hub().stats().rooms, 1u);

  // A player's first input is for frame inputDelay, not frame 0: the refusal cases further down
  // show that starting one frame later is rejected.
  const int delay = sa["inputDelay"];
  const std::string m = inputs(static_cast<std::uint32_t>(delay), 3);
  a->send(m, true);
  bool binary = false;
  auto got = b->read(&binary);
  ASSERT_TRUE(got);
  EXPECT_TRUE(binary);
  // The relay passes the message on byte for byte, so the bytes can be compared without decoding.
  EXPECT_EQ(*got, m);
  // b has now read a's frames delay to delay + 2, so it may claim delay + 3 as received. A larger
  // number would be a claim to frames it never got.
  b->send(inputs(static_cast<std::uint32_t>(delay), 2, static_cast<std::uint32_t>(delay + 3)), true);
  auto back = a->read(&binary);
  ASSERT_TRUE(back);
  EXPECT_EQ(duel::wire::decode(*back)->count, 2);

  // Leaving ends the room for the other, who is told.
  a.reset();
  // Destroying the client drops its connection. The reason is "left" here, where a player thrown
  // out by the server gives its opponent "refused".
  json left = b->json();
  EXPECT_EQ(left.value("t", ""), "left");
  EXPECT_EQ(left.value("reason", ""), "left");
}

// Each answer is read before the next player asks, which fixes the order on the server: a has left
// the queue before b joins it, and b is waiting before c comes. If the cancelled a were still
// queued, b would get a start instead of a waiting message.
TEST(DuelRooms, QuickMatchPairsTheNextWaitingPlayerButNeverACancelledOne) {
  Rooms r;
  auto a = r.player("ua"), b = r.player("ub"), c = r.player("uc");
  a->text(Rooms::pick("quick"));
  EXPECT_EQ(a->json().value("t", ""), "waiting");
  a->text({{"t", "cancel"}});
  EXPECT_EQ(a->json().value("t", ""), "cancelled");
  b->text(Rooms::pick("quick"));
  EXPECT_EQ(b->json().value("t", ""), "waiting");
  c->text(Rooms::pick("quick"));
  json sc = c->json(), sb = b->json();
  EXPECT_EQ(sc.value("t", ""), "start");
  EXPECT_EQ(sb.value("t", ""), "start");
  EXPECT_EQ(sb["seed"], sc["seed"]);
  // A wrong code is answered, not paired.
  a->text([] {
    // The same socket can ask again after a cancel; a failed join is answered with an error and
    // leaves the room count at one, that of b and c.
    json j = Rooms::pick("join");
    j["code"] = "ZZZZZ";
    return j;
  }());
  EXPECT_EQ(a->json().value("error", ""), "no_room");
  EXPECT_EQ(r.hub().stats().rooms, 1u);
}

// Each case: what the player sends in its room (or before signing in), which the server refuses
// by closing that socket; the opponent is told and the room is gone.
TEST(DuelRooms, RefusesATamperedOrForgedStreamAndEndsTheRoom) {
  // The messages are made by a function because the frame they must start from, inputDelay, is
  // known only once the room has started.
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(int delay)> bytes;
  };
  const Case cases[] = {
      {"a frame skipped", [](int d) { return std::vector{inputs(static_cast<std::uint32_t>(d + 1), 1)}; }},
      {"a frame sent again", [](int d) {
         // The first message covers frames d and d + 1, so the next must start at d + 2; the
         // second one repeats d + 1.
         return std::vector{inputs(static_cast<std::uint32_t>(d), 2), inputs(static_cast<std::uint32_t>(d + 1), 1)};
       }},
      {"a stick past the pad's rim", [](int d) {
         // The message is encoded properly and then patched, so its length stays right and the
         // changed byte is the one thing to object to. The flag and slot cases work the same way.
         std::string s = inputs(static_cast<std::uint32_t>(d), 1);
         s[8] = static_cast<char>(121);
         return std::vector{s};
       }},
      {"an unknown flag", [](int d) {
         std::string s = inputs(static_cast<std::uint32_t>(d), 1);
         s[9] = 0x40;
         return std::vector{s};
       }},
      {"a length that does not match", [](int d) { return std::vector{inputs(static_cast<std::uint32_t>(d), 2).substr(0, 20)}; }},
      {"frames of the opponent it never got", [](int d) { return std::vector{inputs(static_cast<std::uint32_t>(d), 1, 99)}; }},
      {"the other player's slot", [](int d) {
         std::string s = inputs(static_cast<std::uint32_t>(d), 1);
         s[0] = 2;  // not an input message of its own
         return std::vector{s};
       }},
  };
  // A server for each case: the room and refusal counts start from nothing, and one case cannot
  // hide another's failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rooms r;
    auto a = r.player("ua"), b = r.player("ub");
    auto [sa, sb] = r.pair(*a, *b);
    const int delay = sa["inputDelay"];
    for (const std::string& m : c.bytes(delay)) a->send(m, true);
    json refused;
    // Reads on until json() gives null, keeping the refusal whatever other messages surround it.
    for (json m = a->json(); !m.is_null(); m = a->json())
      if (m.value("t", "") == "refused") refused = m;
    EXPECT_FALSE(refused.is_null());
    EXPECT_TRUE(a->closed());
    // 1008 is the WebSocket close code for a policy violation.
    EXPECT_EQ(a->closeCode(), 1008);
    json left = b->json();
    EXPECT_EQ(left.value("t", ""), "left");
    EXPECT_EQ(left.value("reason", ""), "refused");
    EXPECT_EQ(r.hub().stats().rooms, 0u);
    EXPECT_GE(r.hub().stats().refused, 1u);
  }
}

TEST(DuelRooms, RefusesSocketsThatDoNotSignInOrFlood) {
  // 40 pings exceed a burst of 20 and 10 more a second as long as they are sent in under two
  // seconds.
  server::ServerOptions o;
  o.duel.messagesPerSecond = 10;
  o.duel.messageBurst = 20;
  Rooms r(o);
  {
    WsClient anon(r.h.server->port());
    anon.text(Rooms::pick("quick"));
    EXPECT_EQ(anon.json().value("t", ""), "refused");
  }
  {
    WsClient forged(r.h.server->port());
    // One character added to a good token is enough to spoil it, so this shows that the signature
    // is checked and not just the shape of the hello.
    forged.text({{"t", "hello"}, {"token", r.token("ua") + "x"}});
    EXPECT_EQ(forged.json().value("t", ""), "refused");
  }
  auto a = r.player("ua");
  json last;
  // Stops early once the socket is closed, since the server may refuse before all 40 are sent.
  for (int i = 0; i < 40 && !a->closed(); ++i) a->text({{"t", "ping"}, {"c", i}});
  // Earlier messages are skipped over: the refusal has to be the last thing said.
  for (json m = a->json(); !m.is_null(); m = a->json()) last = m;
  EXPECT_EQ(last.value("t", ""), "refused");
  EXPECT_EQ(last.value("error", ""), "too many messages");
}

TEST(DuelRooms, RoomsLapseWhenNobodySendsAndCodesWhenNobodyComes) {
  Rooms r;
  auto a = r.player("ua"), b = r.player("ub"), c = r.player("uc");
  r.pair(*a, *b);
  c->text(Rooms::pick("create"));
  EXPECT_EQ(c->json().value("t", ""), "waiting");
  // The clock is moved and the sweep called by hand, so nothing really waits. The one jump is
  // enough for both the running room and c's unused code. The start and waiting messages were read
  // before it, so the next one on each socket is the timeout.
  r.h.nowMs += r.hub().options().waitTimeoutMs + 1;
  r.hub().sweep();
  EXPECT_EQ(a->json().value("reason", ""), "timeout");
  EXPECT_EQ(b->json().value("reason", ""), "timeout");
  EXPECT_EQ(c->json().value("reason", ""), "timeout");
  const auto s = r.hub().stats();
  EXPECT_EQ(s.rooms, 0u);
  EXPECT_EQ(s.waiting, 0u);
}

// One process, a thousand rooms of two simulated players each, every room relaying.
TEST(DuelRooms, OneServerHoldsAThousandRooms) {
  server::ServerOptions o;
  // All 2000 sockets come from one address, so the cap per address has to lie above that.
  o.connection.maxConnectionsPerAddress = 2100;
  // These simulated players answer the server's pings only when they read: on a loaded machine
  // signing in two thousand of them outlasts the usual idle time.
  o.duel.socketIdleTimeoutMs = 600000;
  Rooms r(o);
  constexpr int kRooms = 1000;
  std::vector<std::unique_ptr<WsClient>> players;
  players.reserve(2 * kRooms);
  int delay = 0;
  // The even player is known to be waiting before the odd one asks, so the two meet each other and
  // the queue is empty again for the next pair.
  for (int i = 0; i < 2 * kRooms; i += 2) {
    players.push_back(r.player("u" + std::to_string(i)));
    players.back()->text(Rooms::pick("quick"));
    ASSERT_EQ(players.back()->json().value("t", ""), "waiting");
    players.push_back(r.player("u" + std::to_string(i + 1)));
    players.back()->text(Rooms::pick("quick"));
    json s = players[i]->json();
    ASSERT_EQ(s.value("t", ""), "start");
    ASSERT_EQ(players[i + 1]->json().value("t", ""), "start");
    // The last room's delay is used for everybody below, which relies on all rooms having the same
    // one.
    delay = s["inputDelay"];
  }
  EXPECT_EQ(r.hub().stats().rooms, static_cast<std::size_t>(kRooms));
  // Everyone sends before anyone reads, so all the rooms have messages under way together.
  for (int i = 0; i < 2 * kRooms; ++i) players[i]->send(inputs(static_cast<std::uint32_t>(delay), 2), true);
  for (int i = 0; i < 2 * kRooms; ++i) {
    bool binary = false;
    auto m = players[i]->read(&binary);
    ASSERT_TRUE(m);
    EXPECT_TRUE(binary);
  }
  // One message from each of 2000 players, and each was read above, so the count is complete by
  // now.
  EXPECT_EQ(r.hub().stats().relayed, static_cast<std::uint64_t>(2 * kRooms));
  players.clear();
}

}  // namespace
}  // namespace servertest
