// The layout file's schema: the kinds of items and shapes it may hold, the check that refuses a
// bad file before anything is built, and the readers of shape values the builder shares.

#include "game/ui/layout_schema.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace game::ui {

using nlohmann::json;
using runtime::Rect;

namespace {

const std::set<std::string> kShapes = {"rect", "circle", "text", "gear", "speaker", "share", "grid", "wave",
                                       "clock", "lock", "coin", "arrowLeft", "star", "hand", "ellipse", "polygon"};
const std::set<std::string> kKinds = {"container", "shape", "text", "button"};

// Top-level items have an empty parent, so their path is the bare name with no leading dot:
// "btn_quit", then "btn_quit.tf_quit" for its label. This is the same dotted form that findItem
// takes.
std::string childPath(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}

// Reports the first problem found and stops. The key is "art" or "down" and serves only to word
// the message, since both lists follow the same rules.
std::optional<LayoutError> checkArt(const std::string& file, const std::string& path, const json& art,
                                    const char* key) {
  if (!art.is_array()) return LayoutError{file, path, std::string("\"") + key + "\" must be a list of shapes"};
  for (size_t i = 0; i < art.size(); ++i) {
    const auto& s = art[i];
    if (!s.is_object() || !s.contains("type") || !s["type"].is_string())
      return LayoutError{file, path, std::string(key) + " shape " + std::to_string(i) + " has no type"};
    if (!kShapes.count(s["type"].get<std::string>()))
      return LayoutError{file, path, std::string(key) + " shape " + std::to_string(i) + " has unknown type \"" +
                                         s["type"].get<std::string>() + "\""};
    // num() quietly uses its fallback for a value of the wrong type, so a size written as "12" in
    // quotes would be drawn at a default. Refusing it here makes the mistake visible; a missing
    // field still passes.
    for (const char* k : {"x", "y", "w", "h", "r", "rx", "ry", "cx", "cy", "radius", "strokeWidth", "alpha", "size"})
      if (s.contains(k) && !s[k].is_number())
        return LayoutError{file, path, std::string(key) + " shape " + std::to_string(i) + ": \"" + k + "\" must be a number"};
    // polygonPoints returns an empty list both for a malformed corner and for fewer than three, so
    // one test covers both cases.
    if (s["type"] == "polygon" && polygonPoints(s).empty())
      return LayoutError{file, path, std::string(key) + " shape " + std::to_string(i) +
                                         ": \"points\" must list at least three [x, y] corners"};
  }
  return std::nullopt;
}

// Goes depth first through the children and returns the first problem, carrying the path down so
// that the message can name the item. The set of names belongs to one level, so the same name may
// appear again under another parent.
std::optional<LayoutError> checkItems(const std::string& file, const std::string& parent, const json& items) {
  if (!items.is_array()) return LayoutError{file, parent, "\"children\" must be a list"};
  std::set<std::string> names;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    // Until the name has been checked the item can only be cited by its index, counted from 0: the
    // third child of btn_quit is "btn_quit.#2".
    std::string where = childPath(parent, "#" + std::to_string(i));
    if (!it.is_object()) return LayoutError{file, where, "is not an object"};
    if (!it.contains("name") || !it["name"].is_string() || it["name"].get<std::string>().empty())
      return LayoutError{file, where, "has no name"};
    std::string name = it["name"];
    std::string path = childPath(parent, name);
    // Dots separate the steps of a lookup path, so a name holding one could not be told from two
    // nested names.
    if (name.find('.') != std::string::npos) return LayoutError{file, path, "name contains a dot"};
    if (!names.insert(name).second) return LayoutError{file, path, "name used twice under the same parent"};
    if (!it.contains("kind") || !it["kind"].is_string() || !kKinds.count(it["kind"].get<std::string>()))
      return LayoutError{file, path, "kind must be one of container, shape, text, button"};
    std::string kind = it["kind"];
    // True when the name begins with p. The prefix rules work one way only: a btn_ name demands a
    // button, but a button may carry a name with none of these prefixes.
    auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
    if (starts("btn_") && kind != "button") return LayoutError{file, path, "a btn_ item must be a button"};
    if (starts("tf_") && kind != "text") return LayoutError{file, path, "a tf_ item must be a text"};
    if ((starts("mc_") || starts("icon_")) && (kind == "text" || kind == "button"))
      return LayoutError{file, path, "an mc_ or icon_ item must be a container or a shape"};
    // These type checks come before the size check below, because num() reads a non-number as 0
    // and the message would then blame the size instead of the type.
    for (const char* k : {"x", "y", "width", "height"})
      if (it.contains(k) && !it[k].is_number()) return LayoutError{file, path, std::string("\"") + k + "\" must be a number"};
    if (it.contains("visible") && !it["visible"].is_boolean()) return LayoutError{file, path, "\"visible\" must be true or false"};
    if (kind == "text" || kind == "button") {
      // A missing width or height counts as 0 and is refused too. Containers and shapes may leave
      // both out.
      if (num(it, "width") <= 0 || num(it, "height") <= 0) return LayoutError{file, path, "needs a positive width and height"};
    }
    if (kind == "text" && it.contains("text") && !it["text"].is_string())
      return LayoutError{file, path, "\"text\" must be a string"};
    if (it.contains("caption") && !it["caption"].is_string()) return LayoutError{file, path, "\"caption\" must be a string"};
    if (it.contains("style") && !it["style"].is_object()) return LayoutError{file, path, "\"style\" must be an object"};
    if (it.contains("art"))
      if (auto e = checkArt(file, path, it["art"], "art")) return e;
    if (it.contains("down"))
      if (auto e = checkArt(file, path, it["down"], "down")) return e;
    if (it.contains("children")) {
      if (kind == "text" || kind == "shape") return LayoutError{file, path, "a " + kind + " cannot have children"};
      if (auto e = checkItems(file, path, it["children"])) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

double num(const json& o, const char* key, double fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : fallback;
}

// The result is empty for missing, malformed or too few points, so callers need only test for
// empty.
std::vector<std::pair<double, double>> polygonPoints(const json& s) {
  std::vector<std::pair<double, double>> out;
  auto it = s.find("points");
  if (it == s.end() || !it->is_array()) return out;
  for (const auto& p : *it) {
    // One bad corner discards the whole polygon; skipping just that corner would give a different
    // outline.
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return {};
    out.push_back({p[0].get<double>(), p[1].get<double>()});
  }
  if (out.size() < 3) out.clear();
  return out;
}

// Finds the bare box for the type, then grows it by half the stroke width on each side, as an
// outline straddles the edge. A circle with cx 50, cy 50, r 20 and strokeWidth 4 has the box (30,
// 30, 40, 40) and returns (28, 28, 44, 44).
Rect shapeBounds(const json& s) {
  std::string type = s.value("type", "");
  double sw = num(s, "strokeWidth", 0) / 2;
  Rect r;
  if (type == "circle" || type == "star") {
    double rad = num(s, "r");
    r = {num(s, "cx") - rad, num(s, "cy") - rad, 2 * rad, 2 * rad};
  } else if (type == "text") {
    // No font is measured here: without "w" the width is taken as four times the size, so size 24
    // gives 96 by 31.2.
    r = {num(s, "x"), num(s, "y"), num(s, "w", num(s, "size", 24) * 4), num(s, "size", 24) * 1.3};
  } else if (type == "gear") {
    // A gear's box reaches past "r" by 30 percent: r 10 gives a box 26 units across.
    double rad = num(s, "r") * 1.3;
    r = {num(s, "cx") - rad, num(s, "cy") - rad, 2 * rad, 2 * rad};
  } else if (type == "ellipse") {
    double rx = num(s, "rx"), ry = num(s, "ry", rx);
    r = {num(s, "cx") - rx, num(s, "cy") - ry, 2 * rx, 2 * ry};
  } else if (type == "polygon") {
    auto pts = polygonPoints(s);
    if (pts.empty()) return {};
    // The limits start inside out, so the first corner replaces all four of them.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (auto [x, y] : pts) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    r = {x0, y0, x1 - x0, y1 - y0};
  } else {
    // The remaining types are described by x, y, w and h, and a missing "h" makes them square. A
    // new shape type without its own branch lands here.
    r = {num(s, "x"), num(s, "y"), num(s, "w"), num(s, "h", num(s, "w"))};
  }
  return {r.x - sw, r.y - sw, r.width + 2 * sw, r.height + 2 * sw};
}

uint32_t parseColour(const json& v, uint32_t fallback) {
  // Only the low 24 bits are kept, so 0xFF112233 becomes 0x112233. A number with a fraction is not
  // an integer to the JSON library and ends at the fallback.
  if (v.is_number_unsigned() || v.is_number_integer()) return static_cast<uint32_t>(v.get<int64_t>()) & 0xFFFFFF;
  if (!v.is_string()) return fallback;
  std::string s = v;
  if (s.size() == 7 && s[0] == '#') {
    char* end = nullptr;
    unsigned long c = std::strtoul(s.c_str() + 1, &end, 16);
    // Parsing must reach the end of the string: "#12G456" stops at the G and yields the fallback,
    // while "#FF8000" gives 0xFF8000.
    if (end && *end == 0) return static_cast<uint32_t>(c);
  }
  return fallback;
}

Rect artBounds(const json& art) {
  Rect b;
  if (!art.is_array()) return b;
  for (const auto& s : art) b = b.united(shapeBounds(s));
  return b;
}

// The empty item name marks a problem with the file itself, which the message shows as "(root)".
std::optional<LayoutError> validateLayout(const std::string& file, const json& doc) {
  if (!doc.is_object()) return LayoutError{file, "", "the file must hold one JSON object"};
  if (!doc.contains("items")) return LayoutError{file, "", "has no \"items\" list"};
  return checkItems(file, "", doc["items"]);
}

}  // namespace game::ui
