// Battle values for the automation driver's `state NAME`.
#include <cmath>

#include "game/app/game.h"

namespace game {

namespace {
// JSON has no NaN, so such a value is reported as null.
nlohmann::json num(double v) { return std::isnan(v) ? nlohmann::json(nullptr) : nlohmann::json(v); }
}  // namespace

// Splits at the first dot and looks the fighter up by name: "p3.hp" gives who = "p3" and field =
// "hp". An unknown fighter or field yields nullopt, while a known field with no value, such as a
// missing target, yields a JSON null.
std::optional<nlohmann::json> Game::fighterState(const std::string& name) const {
    // "p3.hp": fighter name, then a field.
    const auto dot = name.find('.');
    if (dot == std::string::npos || name.empty() || name[0] != 'p') return std::nullopt;
    const std::string who = name.substr(0, dot), field = name.substr(dot + 1);
    const Fighter* f = nullptr;
    for (const auto& p : _players)
        if (p->name == who) f = p.get();
    if (!f) return std::nullopt;
    using nlohmann::json;
    if (field == "hp") return json(f->hp);
    if (field == "lv") return json(f->lv);
    if (field == "state") return json(std::string(f->state));
    if (field == "x") return json(f->x());
    if (field == "y") return json(f->y());
    if (field == "z") return json(f->z());
    if (field == "rotationY") return json(f->rotationY());
    if (field == "targetRY") return json(f->targetRY);
    if (field == "kills") return json(f->kills);
    if (field == "hits") return json(f->hits);
    if (field == "down") return json(f->down);
    if (field == "dead") return json(f->dead);
    if (field == "safeTime") return json(f->safeTime);
    if (field == "victory") return json(f->victory);
    if (field == "attacking") return json(f->attacking);
    // A negative team means no team and reads as null.
    if (field == "team") return f->team < 0 ? json(nullptr) : json(f->team);
    if (field == "accelX") return json(f->accelX);
    if (field == "accelZ") return json(f->accelZ);
    if (field == "speed") return json(f->speed);
    if (field == "strength") return json(f->strength);
    if (field == "nickname") return json(f->nickname);
    if (field == "chara") return json(f->charaID);
    if (field == "weapon") return json(f->weaponID);
    if (field == "distanceFromCenter") return num(f->distanceFromCenter);
    if (field == "target") return f->target ? json(f->target->name) : json(nullptr);
    if (field == "lastAttacker") return f->lastAttacker ? json(f->lastAttacker->name) : json(nullptr);
    // The rest of the field after the ten letters of "distanceTo" is a name: "p1.distanceTop2"
    // looks for "p2". Fighters are tried before obstacles. Both share one distance array, indexed
    // by a fighter's number or by an obstacle's slot, so the two ranges must not overlap.
    if (field.rfind("distanceTo", 0) == 0) {
        const std::string other = field.substr(10);
        for (const auto& p : _players)
            if (p->name == other) return num(f->distanceTo[p->number]);
        for (const auto& o : _obstacles)
            if (o.name == other) return num(f->distanceTo[o.slot]);
    }
    return std::nullopt;
}

// Registers readers, not values: each lambda looks at the game when it is called, so the answer is
// current. They capture this, so they must not be called after the Game is gone.
void Game::registerBattleState() {
    using nlohmann::json;
    auto& s = state();
    s.add("_players.length", [this] { return json(_players.size()); });
    s.add("_currentFrame", [this] { return json(_currentFrame); });
    s.add("_timeScale", [this] { return json(_timeScale); });
    s.add("_isCameraFree", [this] { return json(_isCameraFree); });
    s.add("_touched", [this] { return json(_touched); });
    s.add("_duringGame", [this] { return json(_duringGame); });
    // Lists names in the order the fighters stand in _deadPlayers.
    s.add("_deadPlayers", [this] {
        json a = json::array();
        for (const Fighter* f : _deadPlayers) a.push_back(f->name);
        return a;
    });
    s.add("_deadPlayers.length", [this] { return json(_deadPlayers.size()); });
    s.add("_obstacles.length", [this] { return json(_obstacles.size()); });
    s.add("_runningParticles.length", [this] { return json(_runningParticles.size()); });
    s.add("_lastEndResult", [this] { return json(_lastEndResult); });
    // The camera readers give null while there is no controller, and the focus readers do so
    // without a focus.
    s.add("pan", [this] { return _cameraController ? json(_cameraController->panAngle()) : json(nullptr); });
    s.add("tilt", [this] { return _cameraController ? json(_cameraController->tiltAngle()) : json(nullptr); });
    s.add("distance", [this] { return _cameraController ? json(_cameraController->distance()) : json(nullptr); });
    s.add("focus.x", [this] { return _focus ? json(_focus->x) : json(nullptr); });
    s.add("focus.z", [this] { return _focus ? json(_focus->z) : json(nullptr); });
    // Fighter fields are not registered one by one; names of the form "p3.hp" are worked out by
    // fighterState on demand.
    s.addResolver([this](const std::string& name) { return fighterState(name); });
}

}  // namespace game
