#pragma once
// Readers of the layout's shape values, shared by the schema check and the builder.

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/ui/layout.h"

namespace game::ui {

// A number field of a shape or item, or the fallback when it is missing or not a number.
double num(const nlohmann::json& o, const char* key, double fallback = 0);
// A polygon's corners, from "points": [[x, y], ...]; empty unless there are at least three.
std::vector<std::pair<double, double>> polygonPoints(const nlohmann::json& s);
// The area one shape covers, its outline included, in the item's units.
runtime::Rect shapeBounds(const nlohmann::json& s);

}  // namespace game::ui
