/*
 * Runs the lobby of the online duel: connects, signs in over the socket, asks for an opponent and
 * hands over to the duel. The match buttons only send a request and hide themselves; the phase
 * moves on when the server's JSON reply reaches onLobbyMessage. Binary messages bypass the lobby
 * and go to onInputs. The connection's delayed callbacks keep a copy of generation_, which
 * dropSocket, connect and onClosed raise, so a callback from an earlier connection finds a
 * different number and does nothing.
 */
#include "game/duel/online.h"

#include <algorithm>
#include <cctype>

#include "game/app/game.h"
#include "game/app/state_registry.h"
#include "runtime/display.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
constexpr const char* kPanel = "mc_online";
// unlistenLobby walks this list, so a button given a click listener in listenLobby has to be here
// too.
const char* const kButtons[] = {"mc_online.btn_quick", "mc_online.btn_create", "mc_online.btn_join",
                                "mc_online.btn_cancel", "mc_online.btn_close"};
// How long a scripted run's virtual clock waits for the rooms' answer, in real time.
constexpr int kAnswerHoldMs = 10000;

struct Text {
  const char* key;
  const char* en;
  const char* ja;
};
// {} is replaced by the argument (a code, a nickname).
const Text kTexts[] = {
    {"title", "ONLINE DUEL", "オンライン対戦"},
    {"quick", "QUICK MATCH", "クイック対戦"},
    {"create", "MAKE A ROOM", "ルームを作る"},
    {"join", "JOIN", "参加する"},
    {"cancel", "CANCEL", "キャンセル"},
    {"codeTitle", "FRIEND'S ROOM CODE", "フレンドのルームコード"},
    {"online", "ONLINE\nDUEL", "オンライン\n対戦"},
    {"signingIn", "Signing in...", "サインイン中..."},
    {"offline", "Cannot reach the server.\nCheck your connection.", "サーバーにつながりません。\n通信を確認してください。"},
    {"connecting", "Connecting...", "接続中..."},
    {"choose", "Fight someone now, or make a room\nand share its code with a friend.",
     "今すぐ誰かと戦うか、ルームを作って\nコードをフレンドに伝えよう。"},
    {"waitingQuick", "Waiting for an opponent...", "対戦相手を待っています..."},
    {"waitingRoom", "Room code: {}\nShare it with your friend.", "ルームコード: {}\nフレンドに伝えてください。"},
    {"found", "Opponent found: {}", "対戦相手が見つかりました: {}"},
    {"cancelled", "Cancelled.", "キャンセルしました。"},
    {"timeout", "Nobody came. Try again.", "誰も来ませんでした。もう一度どうぞ。"},
    {"noRoom", "No room with that code.", "そのコードのルームはありません。"},
    {"typeCode", "Type your friend's room code.", "フレンドのルームコードを入力してください。"},
    {"full", "The server is full. Try again soon.", "サーバーが混み合っています。しばらくしてからどうぞ。"},
    {"left", "Your opponent left.", "対戦相手が退出しました。"},
    {"lost", "Connection lost.", "接続が切れました。"},
    {"refused", "The server refused this device's messages.", "サーバーがこの端末のメッセージを拒否しました。"},
    {"stalled", "Waiting for your opponent...", "相手を待っています..."},
    {"win", "You Win", "あなたの勝ち"},
    {"lose", "You Lose", "あなたの負け"},
    {"winLeft", "You Win\nYour opponent left", "あなたの勝ち\n対戦相手が退出しました"},
    {"winLost", "You Win\nYour opponent's connection was lost", "あなたの勝ち\n相手の接続が切れました"},
    {"lostLose", "Connection lost", "接続が切れました"},
    {"desync", "The two devices went out of step.\nThis duel does not count.",
     "2台の端末の間でずれが起きました。\nこの対戦は無効です。"},
};
}  // namespace

// Replaces the first {} only: key "found" with the argument "Max" gives "Opponent found: Max".
std::string OnlineDuel::text(const std::string& key, bool japanese, const std::string& arg) {
  for (const Text& t : kTexts) {
    if (key != t.key) continue;
    std::string s = japanese ? t.ja : t.en;
    if (auto at = s.find("{}"); at != std::string::npos) s.replace(at, 2, arg);
    return s;
  }
  // An unknown key is shown as it is, so a missing row is visible on screen instead of leaving a
  // blank.
  return key;
}

// delete needs the complete type, which this file has through online.h.
void Game::OnlineDuelDeleter::operator()(OnlineDuel* d) const { delete d; }
Game::OnlineDuelMaker::OnlineDuelMaker(Game* g) { g->onlineDuel_.reset(new OnlineDuel(*g)); }

const char* OnlineDuel::phaseName(Phase p) {
  switch (p) {
    case Phase::Idle: return "idle";
    case Phase::SigningIn: return "signingIn";
    case Phase::Connecting: return "connecting";
    case Phase::Lobby: return "lobby";
    case Phase::Waiting: return "waiting";
    case Phase::Found: return "found";
    case Phase::Playing: return "playing";
    case Phase::Over: return "over";
  }
  return "idle";
}

// The readers capture this and look at the members when asked. Before there is a rollback or a
// socket, their counters read 0.
OnlineDuel::OnlineDuel(Game& g) : g_(g) {
  using nlohmann::json;
  StateRegistry& s = g_.state();
  s.add("online.phase", [this] { return json(phaseName(phase_)); });
  s.add("online.status", [this] { return json(statusKey_); });
  s.add("online.code", [this] { return json(code_); });
  s.add("online.result", [this] { return json(resultKey_); });
  s.add("online.you", [this] { return json(you_); });
  s.add("online.endFrame", [this] { return json(endFrame_); });
  s.add("online.endChecksum", [this] { return json(endChecksum_); });
  s.add("online.frame", [this] { return json(rollback_ ? rollback_->frame() : 0); });
  s.add("online.rollbacks", [this] { return json(rollback_ ? rollback_->rollbacks() : 0); });
  s.add("online.resimulated", [this] { return json(rollback_ ? rollback_->resimulated() : 0); });
  s.add("online.bytesSent", [this] { return json(socket_ ? socket_->bytesSent() : 0); });
  s.add("online.bytesReceived", [this] { return json(socket_ ? socket_->bytesReceived() : 0); });
}

// The frame listener captures this, so it has to go before the object does; dropSocket then makes
// the socket's pending callbacks void.
OnlineDuel::~OnlineDuel() {
  stopHolding();
  dropSocket();
}

// While a player waits in the lobby for an opponent, a scripted run's virtual clock waits with
// it (in real time) for the rooms' next message, as a real device's clock would.
void OnlineDuel::startHolding() {
  // -1 means no listener. Without this test a second call would overwrite the id, and the first
  // listener could no longer be removed.
  if (holdListener_ >= 0) return;
  holdListener_ = g_.rt().frameEvent().add([this] {
    if (socket_ && phase_ == Phase::Waiting)
      socket_->holdForMessage(kAnswerHoldMs);
  });
}

void OnlineDuel::stopHolding() {
  if (holdListener_ >= 0) g_.rt().frameEvent().remove(holdListener_);
  holdListener_ = -1;
}

void OnlineDuel::dropSocket() {
  // Raised before close, so that an event fired by closing already counts as old and doesn't reach
  // onClosed.
  ++generation_;
  if (socket_) socket_->close();
  socket_.reset();
}

void OnlineDuel::setStatus(const std::string& key, const std::string& arg) {
  // Kept even if the text field is missing, because onClosed reads it to decide whether a refusal
  // stays on screen.
  statusKey_ = key;
  if (auto t = g_.itemAs<runtime::TextField>("mc_online.tf_status")) t->setText(text(key, g_.isJapanese(), arg));
}

// The match choices and the cancel button are switched separately. Passing false for both hides
// all of them while an answer is due, so a request can't be sent twice.
void OnlineDuel::showButtons(bool choose, bool waiting) {
  for (const char* n : {"mc_online.btn_quick", "mc_online.tf_quick", "mc_online.btn_create", "mc_online.tf_create",
                        "mc_online.btn_join", "mc_online.tf_join", "mc_online.tf_codeTitle", "mc_online.mc_codeBox",
                        "mc_online.tf_code"})
    if (auto i = g_.item(n)) i->setVisible(choose);
  for (const char* n : {"mc_online.btn_cancel", "mc_online.tf_cancel"})
    if (auto i = g_.item(n)) i->setVisible(waiting);
}

void OnlineDuel::listenLobby() {
  g_.addMouseListener(g_.item("mc_online.btn_quick"), "click", [this](bool t) { quickMatch(t); });
  g_.addMouseListener(g_.item("mc_online.btn_create"), "click", [this](bool t) { createRoom(t); });
  g_.addMouseListener(g_.item("mc_online.btn_join"), "click", [this](bool t) { joinRoom(t); });
  g_.addMouseListener(g_.item("mc_online.btn_cancel"), "click", [this](bool t) { cancelWaiting(t); });
  g_.addMouseListener(g_.item("mc_online.btn_close"), "click", [this](bool t) { closeLobby(t); });
  // The code field takes the device keyboard like the nickname does.
  if (auto field = g_.itemAs<runtime::TextField>("mc_online.tf_code")) {
    // The listeners are held by way of the field itself; a shared pointer in them could keep the
    // field alive for good, so they hold a weak one and check it at each use.
    std::weak_ptr<runtime::TextField> weak = field;
    g_.addMouseListener(field, "click", [this, weak](bool) {
      if (auto f = weak.lock()) g_.rt().stage().setFocus(f);
    });
    g_.addMouseListener(field, "focusIn", [this, weak](bool) {
      platform::TextInput* input = g_.platform().textInput;
      auto f = weak.lock();
      // Without a device keyboard the field simply keeps the focus.
      if (!input || !input->supported() || !f) return;
      input->setListener({[weak](const std::string& text) {
                            if (auto f = weak.lock()) f->setInputText(text);
                          },
                          {},
                          [this, weak] {
                            auto f = weak.lock();
                            // Gives the focus up only if this field still has it, so closing the
                            // keyboard doesn't take it from something else. Losing it leads to the
                            // focusOut listener.
                            if (f && g_.rt().stage().focus() == f) g_.rt().stage().setFocus(nullptr);
                          }});
      input->begin(f->text(), 5);
    });
    g_.addMouseListener(field, "focusOut", [this](bool) {
      if (platform::TextInput* input = g_.platform().textInput; input && input->active()) input->end();
    });
  }
}

void OnlineDuel::unlistenLobby() {
  for (const char* b : kButtons) g_.removeMouseListener(g_.item(b), "click");
  if (auto field = g_.itemAs<runtime::TextField>("mc_online.tf_code")) {
    // The focus is dropped while the focusOut listener is still attached, so that listener can end
    // the keyboard input.
    if (g_.rt().stage().focus() == field) g_.rt().stage().setFocus(nullptr);
    for (const char* e : {"click", "focusIn", "focusOut"}) g_.removeMouseListener(field, e);
  }
}

void OnlineDuel::openLobby(bool byTouch) {
  if (byTouch) g_.playSE(g_._clickSE);
  // A second call plays the sound but must not add the listeners again or reconnect.
  if (lobbyOpen_) return;
  lobbyOpen_ = true;
  g_.disableHomeControls();
  g_.hideTimeMagicUI();
  const bool ja = g_.isJapanese();
  auto setText = [&](const char* path, const char* key) {
    if (auto t = g_.itemAs<runtime::TextField>(path)) t->setText(text(key, ja));
  };
  setText("mc_online.tf_title", "title");
  setText("mc_online.tf_codeTitle", "codeTitle");
  setText("mc_online.tf_quick", "quick");
  setText("mc_online.tf_create", "create");
  setText("mc_online.tf_join", "join");
  setText("mc_online.tf_cancel", "cancel");
  g_.show({g_.item(kPanel)});
  listenLobby();
  startHolding();
  // A connection that is already in the lobby is used again; in any other state connect starts
  // afresh.
  if (phase_ == Phase::Lobby && socket_) {
    showButtons(true, false);
    setStatus("choose");
    return;
  }
  connect();
}

// Undoes openLobby and gives up the connection. Dropping the socket also voids the delayed
// enterDuel, so a match found just before closing doesn't start.
void OnlineDuel::closeLobby(bool byTouch) {
  if (byTouch) g_.playSE(g_._clickSE);
  if (!lobbyOpen_) return;
  lobbyOpen_ = false;
  unlistenLobby();
  stopHolding();
  dropSocket();
  phase_ = Phase::Idle;
  code_.clear();
  g_.hide({g_.item(kPanel)});
  g_.enableHomeControls();
  g_.showTimeMagicUI();
}

void OnlineDuel::connect() {
  dropSocket();
  showButtons(false, false);
  platform::Cloud* cloud = g_.platform().cloud;
  // Without a signed-in account there is no token for the hello message, so no socket is opened.
  if (!cloud || !cloud->isSignedIn()) {
    phase_ = Phase::Idle;
    return setStatus("offline");
  }
  phase_ = Phase::SigningIn;
  setStatus("connecting");
  // Each handler below keeps this number and compares it before touching anything.
  const std::uint64_t gen = ++generation_;
  platform::DuelSocket::Events ev;
  ev.onOpen = [this, gen] {
    if (gen == generation_) onOpen();
  };
  ev.onMessage = [this, gen](std::string data, bool binary) {
    if (gen == generation_) onMessage(data, binary);
  };
  ev.onClose = [this, gen](const std::string& why) {
    if (gen == generation_) onClosed(why);
  };
  socket_ = cloud->openDuelSocket(std::move(ev));
  // No handler will report this failure, so the phase is set back here.
  if (!socket_) {
    phase_ = Phase::Idle;
    return setStatus("offline");
  }
  phase_ = Phase::Connecting;
}

void OnlineDuel::onOpen() {
  platform::Cloud* cloud = g_.platform().cloud;
  if (!cloud) return;
  const std::uint64_t gen = generation_;
  // The token arrives later, and by then the connection may have been dropped or replaced; hence
  // the test of both the generation and the socket.
  cloud->getIdToken(false, [this, gen](bool ok, const std::string& token) {
    if (gen != generation_ || !socket_) return;
    if (!ok) {
      dropSocket();
      phase_ = Phase::Idle;
      return setStatus("offline");
    }
    // The first message on a new connection. The server's welcome then moves the phase to Lobby.
    send({{"t", "hello"}, {"token", token}});
    socket_->holdForMessage(kAnswerHoldMs);
  });
}

void OnlineDuel::send(const nlohmann::json& m) {
  // With no socket the message is dropped silently.
  if (socket_) socket_->send(m.dump(), false);
}

void OnlineDuel::onMessage(const std::string& data, bool binary) {
  if (binary) {
    // Inputs that arrive outside a duel are ignored.
    if (active()) onInputs(data);
    return;
  }
  // The last argument turns exceptions off: broken text gives a discarded value, which fails the
  // is_object test below.
  nlohmann::json m = nlohmann::json::parse(data, nullptr, false);
  if (!m.is_object() || !m.contains("t") || !m["t"].is_string()) {
    runtime::logWarn("online duel: a message that is not one of ours");
    return;
  }
  onLobbyMessage(m);
}

// Relies on onMessage having checked that t is a string. Types it doesn't know are ignored.
void OnlineDuel::onLobbyMessage(const nlohmann::json& m) {
  const std::string t = m["t"].get<std::string>();
  // A field that is missing or not a string reads as empty, so a malformed message can't throw
  // here.
  auto str = [&](const char* k) { return m.contains(k) && m[k].is_string() ? m[k].get<std::string>() : std::string(); };
  if (t == "welcome") {
    phase_ = Phase::Lobby;
    showButtons(true, false);
    setStatus("choose");
  } else if (t == "waiting") {
    phase_ = Phase::Waiting;
    showButtons(false, true);
    code_ = str("code");
    if (str("mode") == "room") setStatus("waitingRoom", code_);
    else setStatus("waitingQuick");
  } else if (t == "cancelled") {
    phase_ = Phase::Lobby;
    code_.clear();
    showButtons(true, false);
    setStatus(str("reason") == "timeout" ? "timeout" : "cancelled");
  } else if (t == "error") {
    const std::string e = str("error");
    phase_ = Phase::Lobby;
    showButtons(true, false);
    // Only two errors have a text of their own; all others show as a lost connection.
    setStatus(e == "no_room" ? "noRoom" : e == "full" ? "full" : "lost");
  } else if (t == "start") {
    start_ = m;
    phase_ = Phase::Found;
    // The opponent is known, so the virtual clock needn't wait for the server any more.
    stopHolding();
    // Set up now rather than with the arena, a second ahead of enterDuel.
    startNetcode();
    // A moment to read who it is, then the arena.
    g_.rt().callLater(1000, [this, gen = generation_] {
      if (gen == generation_) enterDuel();
    });
    showButtons(false, false);
    std::string name;
    const int you = m.value("you", 0);
    // The other player is at 1 - you: if you are 0, the name comes from players[1]. The list must
    // hold exactly two entries.
    if (m.contains("players") && m["players"].is_array() && m["players"].size() == 2 && m["players"][1 - you].is_object())
      name = m["players"][1 - you].value("nickname", "");
    setStatus("found", name);
  } else if (t == "left") {
    // During a duel this only sets a flag; the lobby text is left alone.
    if (active()) peerGone_ = true;
    else setStatus(str("reason") == "timeout" ? "lost" : "left");
  } else if (t == "refused") {
    setStatus("refused");
  }
}

void OnlineDuel::onClosed(const std::string& why) {
  runtime::logInfo("online duel: socket closed: " + why);
  socket_.reset();
  // Voids the callbacks still under way for this socket, such as a token request or the delayed
  // enterDuel.
  ++generation_;
  if (active()) {
    // A duel still being played ends as a loss for this side; one that is already over keeps its
    // result.
    if (phase_ != Phase::Over) endDuel("lostLose", -1);
    return;
  }
  phase_ = Phase::Idle;
  code_.clear();
  showButtons(false, false);
  // The server's refusal is the better explanation, so it isn't overwritten. A reason beginning
  // with "cannot" means that no connection was made at all.
  if (statusKey_ != "refused") setStatus(why.rfind("cannot", 0) == 0 ? "offline" : "lost");
}

// Works only in the Lobby phase, so a click that comes too early or during a wait sends nothing.
// The phase itself changes with the server's answer.
void OnlineDuel::quickMatch(bool byTouch) {
  if (byTouch) g_.playSE(g_._clickSE);
  if (phase_ != Phase::Lobby) return;
  send({{"t", "quick"}, {"chara", g_._activeChara}, {"weapon", g_._activeWeapon}, {"nickname", g_._nickname}});
  showButtons(false, false);
  if (socket_) socket_->holdForMessage(kAnswerHoldMs);
}

void OnlineDuel::createRoom(bool byTouch) {
  if (byTouch) g_.playSE(g_._clickSE);
  if (phase_ != Phase::Lobby) return;
  send({{"t", "create"}, {"chara", g_._activeChara}, {"weapon", g_._activeWeapon}, {"nickname", g_._nickname}});
  showButtons(false, false);
  if (socket_) socket_->holdForMessage(kAnswerHoldMs);
}

// Tidies the typed code before sending, so spacing, dashes and case don't matter: "ab-1 2c"
// becomes "AB12C".
void OnlineDuel::joinRoom(bool byTouch) {
  if (byTouch) g_.playSE(g_._clickSE);
  if (phase_ != Phase::Lobby) return;
  std::string code;
  if (auto f = g_.itemAs<runtime::TextField>("mc_online.tf_code")) code = f->text();
  // The parameter is unsigned char because isalnum is undefined for negative values, which bytes
  // of non-ASCII text can have.
  code.erase(std::remove_if(code.begin(), code.end(), [](unsigned char c) { return !std::isalnum(c); }), code.end());
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Nothing is sent, and the buttons stay visible for another try.
  if (code.empty()) return setStatus("typeCode");
  send({{"t", "join"}, {"code", code}, {"chara", g_._activeChara}, {"weapon", g_._activeWeapon}, {"nickname", g_._nickname}});
  showButtons(false, false);
  if (socket_) socket_->holdForMessage(kAnswerHoldMs);
}

// Only asks. The phase stays Waiting until the server answers "cancelled", since an opponent may
// be found before the request gets there.
void OnlineDuel::cancelWaiting(bool byTouch) {
  if (byTouch) g_.playSE(g_._clickSE);
  if (phase_ != Phase::Waiting) return;
  send({{"t", "cancel"}});
  if (socket_) socket_->holdForMessage(kAnswerHoldMs);
}

}  // namespace game
