/*
 * Reads custom parameters from the JSON extras, giving false or the caller's fallback when the key
 * is absent or its value has an unusable type.
 */
#include "engine/asset.h"

namespace engine {

bool Asset::flag(const std::string& key) const {
    if (!extras.is_object()) return false;
    auto it = extras.find(key);
    if (it == extras.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    // Only the exact text "true" counts; "True" or "1" gives false.
    if (it->is_string()) return *it == "true";
    return false;
}

std::string Asset::param(const std::string& key, const std::string& fallback) const {
    if (!extras.is_object()) return fallback;
    auto it = extras.find(key);
    if (it == extras.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

}  // namespace engine
