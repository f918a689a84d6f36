#pragma once
// The automation driver: runs a script of commands against a running game, one a line.
// Both backends use it; what only a backend can do (frames, time, lifecycle, keys,
// screenshots) goes through ScriptHost.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace game {

class Game;

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  virtual void frames(int n) = 0;
  virtual void wait(int64_t ms) = 0;
  virtual void background() = 0;
  virtual void foreground() = 0;
  virtual void key(const std::string& name) = 0;
  // False with the reason when it cannot (headless has no picture to take).
  virtual bool screenshot(const std::string& file, std::string& why) = 0;
  // The open alert as {"title", "message", "buttons"}, or null.
  virtual nlohmann::json alert() const = 0;
  virtual bool press(const std::string& button) = 0;
};

struct ScriptLine {
  int number = 0;
  std::vector<std::string> words;  // the command and its arguments; the rest of the line for `type`
  std::string rest;                // text after the command word (for `type` and JSON values)
};

// Parses the whole script; on a malformed line returns false with "line N: ..." in error.
bool parseScript(std::istream& in, std::vector<ScriptLine>& out, std::string& error);

// Exit codes of the driver.
// A replay that drifts from its recorded checksums ends the run with kScriptReplayDesync.
enum ScriptExit { kScriptOk = 0, kScriptExpectFailed = 1, kScriptMalformed = 2, kScriptReplayDesync = 3 };

int runScript(const std::vector<ScriptLine>& script, Game& game, ScriptHost& host, std::ostream& out,
              std::ostream& err);

// JSON equality with numbers equal within 1e-6.
bool jsonClose(const nlohmann::json& a, const nlohmann::json& b);

// A display item's property for print/expect: visible, text, x, y, alpha, width, height,
// scaleX, scaleY, rotation, touchable. Null when the item or property is unknown.
nlohmann::json itemProperty(Game& game, const std::string& pathDotProp, bool& found);

std::string scriptUsage();

}  // namespace game
