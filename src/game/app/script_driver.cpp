/*
 * Reads a line-by-line command script and plays it against a running game. parseScript cuts the
 * text into ScriptLine records and has checkLine refuse malformed ones, so runScript can index a
 * command's words without counting them again. Commands act on display items, on the stage's
 * touches and focus, or through ScriptHost, which moves frames and time on. Values are read as
 * JSON, from game.state() or through itemProperty, compared with jsonClose and printed through
 * tidy. The first command that fails ends the run with one of the ScriptExit codes; a skipped
 * screenshot does not.
 */
#include "game/app/script_driver.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>

#include "game/app/game.h"
#include "runtime/runtime.h"

namespace game {

using nlohmann::json;

namespace {

// Item paths contain dots themselves, so this list decides whether the last part is a property or
// one more path step. A name added here also needs a branch in propertyOf, or it reads as null.
const std::set<std::string> kProps = {"visible", "text", "x", "y", "alpha", "width", "height",
                                      "scaleX", "scaleY", "rotation", "touchable", "name"};

// Accepts plain decimal digits only, with a leading minus where allowed; a plus sign or a fraction
// is refused. v is written only on success.
bool isInt(const std::string& s, int64_t& v, bool allowNegative = true) {
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == '-' && allowNegative) i = 1;
  if (i >= s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  // Fifteen characters, the sign included, always fit an int64_t, so std::stoll cannot throw out
  // of range.
  if (s.size() > 15) return false;
  v = std::stoll(s);
  return true;
}

bool isNumber(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // strtod must have used the whole word, so "12px" fails. It also accepts "inf" and "nan" and
  // turns "1e999" into infinity, which isfinite refuses.
  return end && *end == 0 && std::isfinite(v);
}

// Strips "\r" too, because std::getline leaves it at the end of a line in a script with CRLF
// endings.
std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  // Without this return, a blank string would reach substr with npos as its start, which throws.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// `wait until [state] NAME VALUE [MS]`: NAME is a controller state or an item's PATH.PROP, VALUE
// is JSON, MS bounds the wait in game-clock milliseconds. A trailing whole number is the bound
// when what stands before it is still JSON on its own ("_ownedCoins 100" waits for 100).
struct WaitUntil {
  std::string name;
  json want;
  int64_t timeoutMs = 10000;
  // Set by the word `state`: the name is then looked up among the states only, even if it contains
  // a dot.
  bool forceState = false;
};

// Called twice for the same line: by checkLine to judge it and by runScript to get the values,
// which is why runScript ignores the result.
bool waitUntilOf(const ScriptLine& l, WaitUntil& u) {
  const auto& w = l.words;
  size_t at = 2;
  if (w.size() > 3 && w[2] == "state") u.forceState = true, at = 3;
  if (w.size() < at + 2) return false;
  u.name = w[at];
  // The value is the text after the name, up to an optional bound.
  size_t pos = l.rest.find(u.name, l.rest.find(w[at - 1]) + w[at - 1].size());
  // Cut from rest rather than joined from words, so runs of spaces inside a JSON string survive.
  // The name was searched for after the word before it, so that a short name is not found inside
  // "until".
  std::string value = trimmed(l.rest.substr(pos + u.name.size()));
  int64_t ms;
  // A bound needs at least two words after the name. In `_ownedCoins 100 5000` the 5000 is cut
  // off, the head "100" parses, and the wait is for 100 within 5000 ms.
  if (w.size() > at + 2 && isInt(w.back(), ms, false)) {
    std::string head = trimmed(value.substr(0, value.size() - w.back().size()));
    json v = json::parse(head, nullptr, false);
    if (!v.is_discarded()) {
      u.want = std::move(v);
      u.timeoutMs = ms;
      return true;
    }
  }
  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  u.want = json::parse(value, nullptr, false);
  return !u.want.is_discarded();
}

// Checks the arguments of one command; empty string = fine.
std::string checkLine(const ScriptLine& l) {
  const auto& w = l.words;
  // The first word exists because parseScript skips blank lines before it calls this.
  const std::string& c = w[0];
  size_t n = w.size() - 1;
  int64_t iv;
  double dv;
  // Indexes the words unchecked, so callers test the argument count first in the same condition.
  auto nums = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
      if (!isNumber(w[i], dv)) return false;
    return true;
  };
  // Must come before the plain `wait` below, which would refuse "until" as not being a whole
  // number.
  if (c == "wait" && n >= 1 && w[1] == "until") {
    WaitUntil u;
    return waitUntilOf(l, u) ? "" : "wait until takes [state] NAME VALUE [MS] (a state or PATH.PROP, a JSON value)";
  }
  if (c == "frames" || c == "wait") {
    if (n != 1 || !isInt(w[1], iv, false)) return c + " takes one whole number";
    return "";
  }
  if (c == "tap" || c == "focus") return n == 1 ? "" : c + " takes one item path";
  if (c == "touch") {
    if ((n != 3 && n != 4) || (w[1] != "down" && w[1] != "move" && w[1] != "up") || !nums(2, 2) ||
        (n == 4 && !isInt(w[4], iv)))
      return "touch takes down|move|up X Y [ID]";
    return "";
  }
  if (c == "drag") {
    if ((n != 5 && n != 6) || !nums(1, 4) || !isInt(w[5], iv, false) || (n == 6 && !isInt(w[6], iv)))
      return "drag takes X1 Y1 X2 Y2 MS [ID]";
    return "";
  }
  if (c == "key") return n == 1 ? "" : "key takes one key name";
  if (c == "print") return n == 1 ? "" : "print takes PATH[.PROP]";
  if (c == "state") return n == 1 ? "" : "state takes one name";
  if (c == "expect") {
    std::string what, value;
    // `state` is the keyword only with two or more words after it; `expect state 5` is read as an
    // item called "state". runScript makes the same choice with its size test.
    if (n >= 3 && w[1] == "state") {
      size_t pos = l.rest.find(w[2]);
      value = trimmed(l.rest.substr(pos + w[2].size()));
    } else if (n >= 2) {
      size_t pos = l.rest.find(w[1]);
      value = trimmed(l.rest.substr(pos + w[1].size()));
    } else {
      return "expect takes PATH.PROP VALUE or state NAME VALUE";
    }
    if (json::parse(value, nullptr, false).is_discarded()) return "expect: the value is not JSON: " + value;
    return "";
  }
  if (c == "background" || c == "foreground" || c == "alert" || c == "blur" || c == "quit")
    return n == 0 ? "" : c + " takes nothing";
  // A button's label may contain spaces, so more than one word is fine; runScript passes on the
  // rest of the line. The same holds for the file name of `replay`.
  if (c == "press") return n >= 1 ? "" : "press takes a button";
  if (c == "type") return "";
  if (c == "screenshot") return n == 1 ? "" : "screenshot takes one file name";
  if (c == "replay") return n >= 1 ? "" : "replay takes a replay file";
  return "unknown command \"" + c + "\"";
}

json propertyOf(const runtime::DisplayObject& d, const std::string& prop) {
  if (prop == "visible") return d.visible();
  if (prop == "x") return d.x();
  if (prop == "y") return d.y();
  if (prop == "alpha") return d.alpha();
  if (prop == "width") return d.width();
  if (prop == "height") return d.height();
  if (prop == "scaleX") return d.scaleX();
  if (prop == "scaleY") return d.scaleY();
  if (prop == "rotation") return d.rotation();
  if (prop == "touchable") return d.touchEnabled();
  if (prop == "name") return d.name();
  if (prop == "text") {
    // The kind test is what makes the static_cast valid. Any other kind of item gives null, yet
    // itemProperty still reports it as found.
    if (d.kind() == runtime::DisplayKind::TextField) return static_cast<const runtime::TextField&>(d).text();
    return nullptr;
  }
  return nullptr;
}

// Whole numbers print as such ("_appScale 2", not 2.0).
json tidy(const json& v) {
  // Serves output only; comparisons use the untouched values. 2.0 becomes 2, while 2.5 stays as it
  // is, and the limit keeps the cast within int64_t.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e15) return static_cast<int64_t>(d);
    return v;
  }
  if (v.is_array() || v.is_object()) {
    json out = v;
    for (auto& e : out) e = tidy(e);
    return out;
  }
  return v;
}

}  // namespace

std::string scriptUsage() {
  return "script commands: frames N | wait MS | wait until [state] NAME VALUE [MS] | tap PATH | touch down|move|up X Y [ID] | drag X1 Y1 X2 Y2 MS [ID] |\n"
         "  key NAME | print PATH[.PROP] | state NAME | expect PATH.PROP VALUE | expect state NAME VALUE |\n"
         "  background | foreground | alert | press BUTTON | focus PATH | type TEXT | blur |\n"
         "  replay FILE                    (plays a kept match back; a drift from its checksums fails)\n"
         "  screenshot FILE.png | quit     (blank lines and lines starting with # are skipped)\n";
}

// Appends to out without clearing it and stops at the first bad line, so after a false return out
// still holds the lines before that one.
bool parseScript(std::istream& in, std::vector<ScriptLine>& out, std::string& error) {
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Blank and comment lines count as well, so the number in a message matches the line in the
    // script file.
    ++number;
    std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#') continue;
    ScriptLine l;
    l.number = number;
    std::istringstream words(line);
    std::string w;
    while (words >> w) l.words.push_back(w);
    size_t sp = line.find_first_of(" \t");
    l.rest = sp == std::string::npos ? "" : trimmed(line.substr(sp));
    if (auto e = checkLine(l); !e.empty()) {
      error = "line " + std::to_string(number) + ": " + e + ": " + line;
      return false;
    }
    out.push_back(std::move(l));
  }
  return true;
}

bool jsonClose(const json& a, const json& b) {
  // The tolerance is absolute, whatever the size of the numbers, and an integer may match a float:
  // 2 equals 2.0000005.
  if (a.is_number() && b.is_number()) return std::abs(a.get<double>() - b.get<double>()) <= 1e-6;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!jsonClose(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    // With equal sizes, finding each key of a in b is enough; b cannot hold an extra one.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!b.contains(it.key()) || !jsonClose(it.value(), b[it.key()])) return false;
    return true;
  }
  return a == b;
}

// Tries the last part as a property first, then the whole target as a path. "mc_home.btn_start.x"
// gives one number, whereas "mc_home.btn_start" gives a small object of the main properties. found
// is separate from the result because null can be a real value.
json itemProperty(Game& game, const std::string& target, bool& found) {
  found = false;
  size_t dot = target.rfind('.');
  if (dot != std::string::npos && kProps.count(target.substr(dot + 1))) {
    if (auto d = game.item(target.substr(0, dot))) {
      found = true;
      return propertyOf(*d, target.substr(dot + 1));
    }
  }
  if (auto d = game.item(target)) {
    found = true;
    json o = {{"visible", d->visible()}, {"x", d->x()}, {"y", d->y()}, {"alpha", d->alpha()}};
    if (d->kind() == runtime::DisplayKind::TextField) o["text"] = static_cast<const runtime::TextField&>(*d).text();
    return o;
  }
  return nullptr;
}

int runScript(const std::vector<ScriptLine>& script, Game& game, ScriptHost& host, std::ostream& out,
              std::ostream& err) {
  auto& stage = game.rt().stage();
  // Returns the exit code, so a command can report and leave in one statement.
  auto fail = [&](const ScriptLine& l, const std::string& why) {
    err << "line " << l.number << ": " << why << "\n";
    return kScriptExpectFailed;
  };
  for (const auto& l : script) {
    // What a line printed goes out before the next runs: whoever reads it (a peer's script, a
    // test) sees it as it happens.
    out.flush();
    const auto& w = l.words;
    const std::string& c = w[0];
    if (c == "frames") {
      host.frames(std::stoi(w[1]));
    } else if (c == "wait" && w[1] == "until") {
      WaitUntil u;
      waitUntilOf(l, u);
      // Frame by frame, so the condition is seen on the first frame that meets it.
      auto read = [&](json& got) {
        // A state wins over an item when a dotted name fits both. False means that nothing has the
        // name, which ends the wait at once: the item has to exist already and stay until the
        // condition is met.
        if (!u.forceState && u.name.find('.') != std::string::npos && !game.state().get(u.name)) {
          bool found;
          got = itemProperty(game, u.name, found);
          return found;
        }
        auto v = game.state().get(u.name);
        if (v) got = *v;
        return v.has_value();
      };
      json got;
      if (!read(got)) return fail(l, "wait until " + u.name + ": no state or item of that name");
      // The value was read before the clock starts, so a condition that already holds passes
      // without running a frame.
      const int64_t start = game.rt().nowMs();
      while (!jsonClose(got, u.want)) {
        // Tested before each frame: a bound of 0 fails at once unless the value already matches.
        if (game.rt().nowMs() - start >= u.timeoutMs)
          return fail(l, "wait until " + u.name + ": expected " + tidy(u.want).dump() + " within " +
                             std::to_string(u.timeoutMs) + " ms, still " + tidy(got).dump());
        host.frames(1);
        if (!read(got)) return fail(l, "wait until " + u.name + ": no state or item of that name");
      }
    } else if (c == "wait") {
      host.wait(std::stoll(w[1]));
    } else if (c == "tap") {
      auto d = game.item(w[1]);
      if (!d) return fail(l, "no item " + w[1]);
      auto b = d->boundsIn(nullptr);
      double x = b.x + b.width / 2, y = b.y + b.height / 2;
      // Down and up come with no frame between them, at the centre of the item's bounds.
      stage.touchDown(0, x, y);
      stage.touchUp(0, x, y);
    } else if (c == "touch") {
      double x = std::stod(w[2]), y = std::stod(w[3]);
      int id = w.size() > 4 ? std::stoi(w[4]) : 0;
      if (w[1] == "down") stage.touchDown(id, x, y);
      else if (w[1] == "move") stage.touchMove(id, x, y);
      else stage.touchUp(id, x, y);
    } else if (c == "drag") {
      double x1 = std::stod(w[1]), y1 = std::stod(w[2]), x2 = std::stod(w[3]), y2 = std::stod(w[4]);
      int64_t ms = std::stoll(w[5]);
      int id = w.size() > 6 ? std::stoi(w[6]) : 0;
      stage.touchDown(id, x1, y1);
      const int64_t step = 16;
      // Stops short of ms and leaves the end point to the moves after the loop. A 40 ms drag moves
      // at 16 and 32 ms, to 0.4 and 0.8 of the way. With 0 ms the loop is not entered, so nothing
      // divides by zero.
      for (int64_t t = step; t < ms; t += step) {
        host.wait(step);
        double k = static_cast<double>(t) / ms;
        stage.touchMove(id, x1 + (x2 - x1) * k, y1 + (y2 - y1) * k);
      }
      // Waits out what the loop left: 8 ms of 40, but a full step of 16 for 32, where the
      // remainder is 0. The waits thus add up to exactly ms.
      host.wait(ms % step ? ms % step : (ms > 0 ? step : 0));
      stage.touchMove(id, x2, y2);
      stage.touchUp(id, x2, y2);
    } else if (c == "key") {
      host.key(w[1]);
    } else if (c == "print") {
      bool found;
      json v = itemProperty(game, w[1], found);
      if (!found) return fail(l, "no item " + w[1]);
      out << w[1] << " " << tidy(v).dump() << "\n";
    } else if (c == "state") {
      auto v = game.state().get(w[1]);
      if (!v) return fail(l, "no state named " + w[1]);
      out << w[1] << " " << tidy(*v).dump() << "\n";
    } else if (c == "expect") {
      bool isState = w[1] == "state" && w.size() > 3;
      std::string name = isState ? w[2] : w[1];
      // For a state the search starts behind the keyword, 5 being the length of "state".
      size_t pos = l.rest.find(name, isState ? l.rest.find("state") + 5 : 0);
      json want = json::parse(trimmed(l.rest.substr(pos + name.size())));
      json got;
      if (isState) {
        auto v = game.state().get(name);
        if (!v) return fail(l, "expect state " + name + ": no state of that name");
        got = *v;
      } else {
        bool found;
        got = itemProperty(game, name, found);
        if (!found) return fail(l, "expect " + name + ": no such item");
      }
      if (!jsonClose(got, want))
        return fail(l, "expect " + (isState ? "state " : std::string()) + name + ": expected " + tidy(want).dump() +
                           ", got " + tidy(got).dump());
    } else if (c == "background") {
      host.background();
    } else if (c == "foreground") {
      host.foreground();
    } else if (c == "alert") {
      out << "alert " << tidy(host.alert()).dump() << "\n";
    } else if (c == "press") {
      if (!host.press(l.rest)) return fail(l, "press " + l.rest + ": no open alert has that button");
    } else if (c == "focus") {
      auto tf = game.itemAs<runtime::TextField>(w[1]);
      if (!tf) return fail(l, "focus: " + w[1] + " is not a text field");
      stage.setFocus(tf);
    } else if (c == "type") {
      // Text goes to whichever field has the focus, so a `focus` or a tap that sets it has to come
      // earlier.
      auto tf = stage.focus();
      if (!tf) return fail(l, "type: no text field has the focus");
      tf->typeText(l.rest);
    } else if (c == "blur") {
      stage.setFocus(nullptr);
    } else if (c == "screenshot") {
      std::string why;
      // Only noted in err; the script goes on, so one script can serve hosts with and without a
      // picture.
      if (!host.screenshot(w[1], why)) err << "line " << l.number << ": screenshot skipped: " << why << "\n";
    } else if (c == "quit") {
      break;
    } else if (c == "replay") {
      const std::string file = trimmed(l.rest);
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        err << "replay " << file << ": cannot read the file\n";
        return kScriptMalformed;
      }
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Replay r;
      std::string why;
      bool ok = decodeReplay(text, r, why);
      // Runs frames until the fighters' models are ready, for at most about 20 seconds of game
      // clock. If decoding failed, ok is already false, the loop is skipped and why keeps the
      // decoder's reason.
      for (int64_t start = game.rt().nowMs(); ok && !game.replayModelsReady(r); host.frames(1))
        if (game.rt().nowMs() - start > 20000) {
          why = "the models of its fighters did not load";
          ok = false;
        }
      if (!ok || !game.startReplay(r, why)) {
        err << "replay " << file << ": " << why << "\n";
        return kScriptMalformed;
      }
      // A different version is only a warning; the checksums decide whether the match still plays
      // the same.
      if (!r.gameVersion.empty() && r.gameVersion != game._versionLabel)
        err << "replay " << file << ": recorded by version " << r.gameVersion << ", played by " << game._versionLabel << "\n";
      while (game._playing) host.frames(1);
      // Printed before the desync test, so the report also comes out for a replay that drifted.
      out << "replay " << game._replayReport << "\n";
      if (game._replayDesync) return kScriptReplayDesync;
    }
  }
  return kScriptOk;
}

}  // namespace game
