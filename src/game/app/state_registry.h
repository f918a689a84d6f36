#pragma once
// Controller values readable by name (the automation driver's `state NAME`). Each subsystem
// registers its own fields from its own file, e.g. in a Game::register...State() it calls:
//   state().add("_ownedCoins", [this] { return nlohmann::json(_ownedCoins); });
// Families of names ("p3.hp", "p0.state") go through a resolver that answers or declines.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace game {

class StateRegistry {
 public:
  using Getter = std::function<nlohmann::json()>;
  using Resolver = std::function<std::optional<nlohmann::json>(const std::string& name)>;

  // A later add of the same name replaces the earlier one.
  void add(const std::string& name, Getter getter) { getters_[name] = std::move(getter); }
  void addResolver(Resolver resolver) { resolvers_.push_back(std::move(resolver)); }

  std::optional<nlohmann::json> get(const std::string& name) const {
    if (auto it = getters_.find(name); it != getters_.end()) return it->second();
    for (const auto& r : resolvers_)
      if (auto v = r(name)) return v;
    return std::nullopt;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : getters_) out.push_back(k);
    return out;
  }

 private:
  std::map<std::string, Getter> getters_;
  std::vector<Resolver> resolvers_;
};

}  // namespace game
