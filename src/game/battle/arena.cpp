// Arenas: stage scenery, particle effects, weather, start layouts and the boundary rule.
#include <algorithm>
#include <cmath>

#include "game/app/game.h"
#include "engine/scene.h"
#include "runtime/runtime.h"

namespace game {

namespace {

// Builds the arena and sets each match up on it. initGround measures the disc, and the resulting
// width sets the limits used by the boundary rule and the computer fighters. initLandscape fetches
// the stage's light, shadow, fog, sky and obstacles by numbered names, and applyWeather later
// recolours those same shared objects, so it has to follow the landscape and particle setup to
// have an effect on them. resetGameParams puts every fighter on a start spot and clears the match
// state; randomizeStartPos swaps spots afterwards, since an earlier swap would be overwritten.
struct Spot {
    double x, z;
};

// Indexed by stage, then by fighter number. The order within a row matters, because
// resetGameParams derives teams from the number: in row 1 the first four stand at z = -1000 as
// team 0, and in row 2 each two neighbours form a pair.
constexpr Spot kStartSpots[4][8] = {
    {{-600, -1200}, {600, -1200}, {-600, 1200}, {600, 1200}, {1200, 600}, {-1200, 600}, {-1200, -600}, {1200, -600}},
    {{-1050, -1000}, {-350, -1000}, {350, -1000}, {1050, -1000}, {-1050, 1000}, {-350, 1000}, {350, 1000}, {1050, 1000}},
    {{-1200, -1100}, {-800, -1500}, {800, -1500}, {1200, -1100}, {-1200, 1100}, {-800, 1500}, {800, 1500}, {1200, 1100}},
    {{0, 0}, {-900, 1200}, {-1500, 0}, {-1100, -1000}, {0, -1500}, {1100, -1000}, {1500, 0}, {900, 1200}},
};
constexpr Spot kMultiplaySpots[2] = {{-600, -800}, {600, -800}};
constexpr Spot kTutorialSpots[4] = {{0, -1000}, {-1000, 0}, {0, 1000}, {1000, 0}};
// One heading per pair in stage 2. Pair 0 stands in the corner at negative x and z, and -135 turns
// it towards the centre.
constexpr double kPairHeadings[4] = {-135, 135, -45, 45};

// A false flag means the value beside it is ignored and the light, shadow or fog keeps what it
// had. The background has no flag and is applied for every row.
struct WeatherRow {
    bool setAmbient;
    uint32_t ambient;
    bool setShadow;
    double shadow;
    uint32_t background;
    bool setFog;
    uint32_t fog;
};

// [look][stage]: sunny, rain, sunset. Rain and sunset rows of stages 2 and 3 change only the sky.
constexpr WeatherRow kWeather[3][4] = {
    {{true, 0xFFFFFF, true, 0.7, 0x517A51, true, 0x517A51},
     {true, 0xFFFFFF, true, 0.7, 0x707070, true, 0x707070},
     {false, 0, false, 0, 0x46505A, false, 0},
     {false, 0, false, 0, 0x7D240E, false, 0}},
    {{true, 0x999999, true, 0.2, 0x3F5F3F, true, 0x3F5F3F},
     {true, 0x999999, true, 0.2, 0x505050, true, 0x505050},
     {false, 0, false, 0, 0x46505A, false, 0},
     {false, 0, false, 0, 0x7D240E, false, 0}},
    {{true, 0xCC9966, true, 0.7, 0x3F5F3F, true, 0x3F5F3F},
     {true, 0xCC9966, true, 0.7, 0x505050, true, 0x505050},
     {false, 0, false, 0, 0x46505A, false, 0},
     {false, 0, false, 0, 0x7D240E, false, 0}},
};

// Measures to the world origin, not to _ground.x and _ground.z.
double facingCentre(double x, double z) { return headingFacing(0 - x, 0 - z); }

}  // namespace

void Game::initGround() {
    auto disc = std::make_shared<engine::Mesh>(engine::makeDisc(150, 32), engine::makeColorMaterial(0xCCCCCC),
                                               "ground");
    disc->scaleX = 12;
    disc->scaleZ = 12;
    disc->extras = nlohmann::json{{"isStatic", true}};
    _groundDisc = disc;
    const Box b = disc->geometry->bounds();
    // The bounds are those of the unscaled geometry, hence the factor. Bounds 300 wide give a
    // width of 3600 and an edge of 1260.
    _ground.width = (b.max.x - b.min.x) * disc->scaleX;
    _ground.edge = _ground.width * 0.5 * 0.7;
    _ground.x = disc->x;
    _ground.z = disc->z;
}

void Game::initLandscape(int stage) {
    auto lib = battleLibrary();
    engine::Object3D* scene = battleScene();
    const std::string n = std::to_string(stage);
    // A missing asset leaves its pointer null, which the later uses here and in applyWeather check
    // for.
    _light = lib->get<engine::DirectionalLight>("DirectionalLight" + n);
    _softShadow = lib->get<engine::ShadowMethod>("SoftShadow" + n);
    _fogMethod = lib->get<engine::FogMethod>("fog_groundBottom" + n);
    if (_light && scene) scene->addChild(_light);
    _sky = lib->get<engine::Object3D>("sky" + n);
    _landscape = lib->get<engine::Object3D>("landscape" + n);
    for (auto& g : {_sky, _landscape}) {
        if (!g) continue;
        g->visible = true;
        if (scene) scene->addChild(g);
    }
    // The model files carry no looks: the arena is lit by the stage's light, takes its shadows
    // and fades into its fog. Unlit parts share their material with the sky, which must stay clear.
    if (_landscape) {
        auto picker = lib->get<engine::LightPicker>("LightPicker" + n);
        _landscape->traverse([&](engine::Object3D& o) {
            auto* m = dynamic_cast<engine::Mesh*>(&o);
            if (!m || !m->material || !m->material->lit) return true;
            if (picker) m->material->lightPicker = picker;
            if (_softShadow) m->material->shadowMethod = _softShadow;
            if (_fogMethod) m->material->fogMethod = _fogMethod;
            // The floor and the rock under its rim have nothing above them to darken: they take
            // shadows but cast none, which saves the shadow pass two draws.
            if (o.name.rfind("ground", 0) == 0 || o.name.rfind("cliff", 0) == 0) m->castsShadows = false;
            return true;
        });
    }
    for (const char* name : {"rocks", "shrine"}) {
        // Looks inside the stage's own landscape first and falls back to the library, as the
        // obstacle search below does too.
        ObjectPtr g = _landscape ? _landscape->findDescendant(name) : nullptr;
        if (!g) g = lib->get<engine::Object3D>(name);
        // Merging needs at least two children; a single mesh has nothing to join.
        if (g && g->numChildren() >= 2) engine::mergeChildMeshes(*g, "mergedMesh");
    }
    // The list is rebuilt for each stage, so obstacles of the previous one do not linger.
    _obstacles.clear();
    for (int i = 0; i < kMaxObstacles; ++i) {
        const std::string name = "obs" + n + "_" + std::to_string(i);
        ObjectPtr g = _landscape ? _landscape->findDescendant(name) : nullptr;
        if (!g) g = lib->get<engine::Object3D>(name);
        if (!g) continue;
        Obstacle o;
        o.name = name;
        // Offset past the fighter numbers so that one index range can cover both. It follows i,
        // not the list position, so a missing obstacle leaves a gap and slots must be looked up,
        // as detourMovement does.
        o.slot = kMaxFighters + i;
        o.group = g;
        o.mesh = g->childAt(0) ? g->childAt(0) : g;
        o.initPos = g->position();
        // Bounds are taken only from a mesh without children, whose own geometry is the whole
        // shape.
        if (auto m = std::dynamic_pointer_cast<engine::Mesh>(o.mesh); m && m->geometry && m->numChildren() == 0)
            o.meshLocal = m->geometry->bounds();
        o.isObstacle = true;  // being listed is what makes it one
        o.isStatic = g->flag("isStatic");
        o.distanceTo.fill(NaN);
        _obstacles.push_back(std::move(o));
    }
}

void Game::removeLandscape(int) {
    // Only detaches the objects from the scene. The members keep their pointers, and the obstacle
    // list stays filled until the next initLandscape.
    for (ObjectPtr g : {ObjectPtr(_light), _sky, _landscape})
        if (g && g->parent()) g->removeFromParent();
}

void Game::initParticles() {
    battleLibrary()->forEach(engine::AssetKind::ParticleSystem, [this](const std::shared_ptr<engine::Asset>& a) {
        auto ps = std::dynamic_pointer_cast<engine::ParticleSystem>(a);
        if (!ps) return;
        const std::string name = ps->param("name");
        std::shared_ptr<engine::ParticleSystem>* slot = name == "rainParticle"      ? &_rainParticle
                                                        : name == "weapon5Particle" ? &_weapon5Particle
                                                        : name == "weapon6Particle" ? &_weapon6Particle
                                                                                    : nullptr;
        // The first system found under a name keeps the slot; later ones and unknown names are
        // ignored.
        if (!slot || *slot) return;
        *slot = ps;
        ps->traverse([](engine::Object3D& o) {
            o.castsShadows = false;
            return true;
        });
    });
}

void Game::addRunningParticle(const std::shared_ptr<engine::ParticleSystem>& effect) {
    if (!effect) return;
    // Keeps the list free of duplicates, so pausing and resuming touch each effect once.
    if (std::find(_runningParticles.begin(), _runningParticles.end(), effect) == _runningParticles.end())
        _runningParticles.push_back(effect);
}

void Game::removeRunningParticle(const engine::ParticleSystem* effect) {
    std::erase_if(_runningParticles, [effect](const auto& p) { return p.get() == effect; });
}

void Game::pauseParticles() {
    // The effects stay listed while stopped, which is how resumeParticles knows what to start
    // again.
    for (auto& p : _runningParticles) p->stop();
}

void Game::resumeParticles() {
    for (auto& p : _runningParticles) p->start();
}

namespace {
void showSkyVariant(const std::shared_ptr<engine::AssetLibrary>& lib, const ObjectPtr& sky, int stage, int variant) {
    // Variants count from 1 while looks count from 0, so applyWeather passes look + 1. At most one
    // variant of the sky is left visible.
    for (int v = 1; v <= 3; ++v) {
        const std::string name = "mesh_sky" + std::to_string(stage) + "_" + std::to_string(v);
        ObjectPtr m = sky ? sky->findDescendant(name) : nullptr;
        if (!m) m = lib->get<engine::Object3D>(name);
        if (m) m->visible = v == variant;
    }
}
}  // namespace

// look must be 0, 1 or 2, since it picks the kWeather row directly; only the stage is clamped.
void Game::applyWeather(int look) {
    _weatherLook = look;
    const int stage = std::clamp(static_cast<int>(_currentStage), 0, 3);
    if (look == 1) {
        if (_rainParticle) {
            // Hung on _focus, the rain moves along with it.
            if (_focus) _focus->addChild(_rainParticle);
            _rainParticle->start();
            addRunningParticle(_rainParticle);
        }
    } else if (_rainParticle) {
        // Every look but rain takes the effect off the running list as well, or resumeParticles
        // would start it again under a clear sky.
        _rainParticle->removeFromParent();
        _rainParticle->stop();
        removeRunningParticle(_rainParticle.get());
    }
    showSkyVariant(battleLibrary(), _sky, stage, look + 1);
    const WeatherRow& w = kWeather[look][stage];
    if (w.setAmbient && _light) _light->ambientColor = w.ambient;
    if (w.setShadow && _softShadow) _softShadow->alpha = static_cast<float>(w.shadow);
    if (_view) _view->backgroundColor = w.background;
    if (w.setFog && _fogMethod) _fogMethod->color = w.fog;
}

void Game::showSunny() { applyWeather(0); }
void Game::showRain() { applyWeather(1); }
void Game::showSunset() { applyWeather(2); }

void Game::applyWeatherAfterMatch() {
    // Past the first match, stages 0 and 1 get sun for 0 and 1, rain for 2 and sunset for 3. The
    // first match and stages 2 and 3 are sunny whatever the draw.
    const int r = getRandomNum(0, 3);
    if (_playCount == 0 || r <= 1 || _currentStage == 2 || _currentStage == 3) showSunny();
    else if (r == 2) showRain();
    else showSunset();
}

void Game::resetGameParams() {
    _currentFrame = 0;
    _lastFrameTime = rt().nowMs();
    const int stage = std::clamp(static_cast<int>(_currentStage), 0, 3);
    for (auto& fp : _players) {
        Fighter& f = *fp;
        f.lastMoveX = f.lastMoveZ = f.accelX = f.accelZ = 0;
        f.hp = INITIAL_HP;
        f.lv = 1;
        f.kills = f.hits = 0;
        f.lastAttacker = nullptr;
        // Staggers the first decisions: fighter 0 is due at frame 0 and fighter 7 at frame 7, so
        // they do not all think in the same frame.
        f.selectActionFrame = f.number;
        // The frame count restarts at 0, so end frames left from a longer match would lie far
        // ahead and block evading and wandering.
        f.avoidFallingEndFrame = f.evadeEndFrame = f.wanderEndFrame = 0;
        // -1 matches no obstacle slot, so no detour carries over.
        f.blockedBy = f.detourObstacle = -1;
        f.blockedFrame = -1;
        f.blockedFrames = f.detourSide = 0;
        f.victory = false;
        f.job.clear();
        f.tilt.clear();
        f.safe.clear();
        // No tint: a neutral transform, made now so a blow later allocates nothing.
        resetColorTransform(f.mesh);

        const int i = std::clamp(f.number, 0, kMaxFighters - 1);
        if (_isMultiplayMode) {
            // Only two spots exist, so any number above 1 shares the second. The heading is not
            // set in this mode; targetRY below takes whatever it was.
            const Spot s = kMultiplaySpots[std::min(i, 1)];
            f.setX(s.x);
            f.setZ(s.z);
            f.team = i == 0 ? 0 : 1;
        } else {
            const Spot s = kStartSpots[stage][i];
            f.setX(s.x);
            f.setZ(s.z);
            switch (stage) {
                case 0:
                    f.setRotationY(facingCentre(s.x, s.z));
                    f.team = -1;
                    break;
                case 1:
                    f.setRotationY(s.z < 0 ? 180 : 0);
                    f.team = i < 4 ? 0 : 1;
                    break;
                case 2:
                    f.setRotationY(kPairHeadings[i / 2]);
                    // Integer division pairs neighbours: 0 and 1 become team 0, 6 and 7 become
                    // team 3.
                    f.team = i / 2;
                    break;
                default:
                    f.setRotationY(i == 0 ? 0 : facingCentre(s.x, s.z));
                    f.team = i == 0 ? 0 : 1;
                    break;
            }
        }
        f.setY(0);
        f.targetRY = f.rotationY();
    }
    _touched = false;
    _touchID_A = _touchID_B = -1;
    _isCameraFree = false;
    _revived = false;
    _askingIfRevive = false;
    _deadPlayers.clear();
    // Room for every fighter up front, so recording a knockout in updateCharaState need not
    // allocate during the match.
    _deadPlayers.reserve(kMaxFighters);
    _battleEvents.clear();
    startBattleClock();
    _earnedCoins = 0;
    setBattleText("tf_kills", "0");
    setBattleText("tf_hits", "0");
}

void Game::randomizeStartPos() {
    int k = 0;
    switch (static_cast<int>(_currentStage)) {
        // The range keeps a swap within one team, because teams stay as they were: any fighter in
        // stage 0, the first four in stage 1, the first pair in stage 2. A draw of 0, and any
        // other stage, leaves the player in place.
        case 0: k = getRandomNum(0, static_cast<int>(_players.size()) - 1); break;
        case 1: k = getRandomNum(0, 3); break;
        case 2: k = getRandomNum(0, 1); break;
        default: k = 0; break;
    }
    if (k <= 0 || !_chara) return;
    Fighter* other = fighterByName("p" + std::to_string(k));
    if (!other || other == _chara.get()) return;
    const double x = _chara->x(), z = _chara->z(), r = _chara->rotationY();
    _chara->setX(other->x());
    _chara->setZ(other->z());
    _chara->setRotationY(other->rotationY());
    other->setX(x);
    other->setZ(z);
    other->setRotationY(r);
    // Both aims follow the new headings, or each fighter would start by turning back to the one it
    // had at its old spot.
    _chara->targetRY = _chara->rotationY();
    other->targetRY = other->rotationY();
}

void Game::setTutorialStartPos() {
    for (auto& fp : _players) {
        // Numbers above 3 are clamped to the last of the four spots.
        const Spot s = kTutorialSpots[std::clamp(fp->number, 0, 3)];
        fp->setX(s.x);
        fp->setZ(s.z);
        fp->setRotationY(facingCentre(s.x, s.z));
        fp->targetRY = fp->rotationY();
    }
}

void Game::testFallOutside(Fighter& f) {
    if (!_duringGame) return;
    const double W = _ground.width * 0.5;
    // Multiplayer matches use the round boundary whatever the current stage is.
    const int stage = _isMultiplayMode ? 3 : static_cast<int>(_currentStage);
    if (stage == 1) {
        // Stage 1 is a square: a corner such as (0.9 * W, 0.9 * W) is still inside, though it lies
        // about 1.27 * W from the centre and would be out on a round stage.
        if (f.x() < -W || f.x() > W || f.z() < -W || f.z() > W) fallOutside(f);
    } else if (stage == 2) {
        // Stage 2 has walls instead of a drop. With W = 1800 the limit is 1650: a fighter at x =
        // 1700 is put back to 1650 and loses accelX but keeps accelZ, so it slides along the wall.
        const double L = W - 150;
        if (f.x() < -L) {
            f.setX(-L);
            f.accelX = 0;
        } else if (f.x() > L) {
            f.setX(L);
            f.accelX = 0;
        }
        if (f.z() < -L) {
            f.setZ(-L);
            f.accelZ = 0;
        } else if (f.z() > L) {
            f.setZ(L);
            f.accelZ = 0;
        }
    } else if (f.distanceFromCenter > W) {
        fallOutside(f);
    }
}

}  // namespace game
