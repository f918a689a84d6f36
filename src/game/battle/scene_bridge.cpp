// Small helpers through which the battle rules touch the engine, the tweens and the interface.
#include <cmath>

#include "game/app/game.h"
#include "engine/scene.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

// Any axis other than 'x' or 'y' means z. The value is narrowed to float, the precision the object
// stores.
void Game::setPosition(const ObjectPtr& o, char axis, double v) {
    if (!o) return;
    const float f = static_cast<float>(v);
    (axis == 'x' ? o->x : axis == 'y' ? o->y : o->z) = f;
}

void Game::setRotation(const ObjectPtr& o, char axis, double v) {
    if (!o) return;
    const float f = static_cast<float>(v);
    (axis == 'x' ? o->rotationX : axis == 'y' ? o->rotationY : o->rotationZ) = f;
}

double Game::getRotation(const ObjectPtr& o, char axis) {
    if (!o) return 0;
    return axis == 'x' ? o->rotationX : axis == 'y' ? o->rotationY : o->rotationZ;
}

void Game::setVisible(const ObjectPtr& o, bool v) {
    if (o) o->visible = v;
}

// A null object gives the origin, which a caller cannot tell from an object that really stands
// there.
Vec3 Game::worldPosition(const ObjectPtr& o) { return o ? o->scenePosition() : Vec3(0); }

Box Game::worldBox(const ObjectPtr& o) { return o ? o->worldBounds() : Box{}; }


namespace {
// Invisible helpers still have a body: box of the geometry through the scene transform.
Box cachedMeshBox(const MeshPtr& m, const Box& local, WorldCache& world, Box& box, uint64_t& version) {
    // A missing mesh or an empty local box gives an empty box and leaves the cache as it was.
    if (!m || local.empty()) return Box{};
    const engine::Mat4& w = world.get(*m);
    // The matrix is fetched before the versions are compared, and the box is transformed again
    // only when the version differs from the one stored with it.
    if (version != world.version()) {
        box = local.transformed(w);
        version = world.version();
    }
    return box;
}
}  // namespace

// The parts are attached before measuring, since their placement may have been put off and the box
// would otherwise come from an older pose. Although f is const, its cached matrix and box are
// refreshed here.
Box Game::colliderBox(const Fighter& f) {
    attachParts(f);
    return cachedMeshBox(f.collider, f.colliderLocal, f.colliderWorld, f.colliderBoxCache, f.colliderBoxVersion);
}

Box Game::bladeBox(const Fighter& f) {
    attachParts(f);
    return cachedMeshBox(f.weaponCollider, f.bladeLocal, f.bladeWorld, f.bladeBoxCache, f.bladeBoxVersion);
}

Vec3 Game::colliderPosition(const Fighter& f) {
    attachParts(f);
    // Column 3 of the world matrix holds the translation, so the position comes from the same
    // cached matrix as the box.
    return f.collider ? Vec3(f.colliderWorld.get(*f.collider)[3]) : Vec3(0);
}

// Stores the group position, mesh position and world box together, so the pair pass can read them
// without measuring the obstacle again for each pair.
void Game::measureObstacle(Obstacle& o) {
    o.groupPos = o.group ? Vec3(o.groupWorld.get(*o.group)[3]) : Vec3(0);
    if (!o.mesh) {
        o.meshPos = Vec3(0);
        o.worldBox = Box{};
        return;
    }
    const engine::Mat4& w = o.meshWorld.get(*o.mesh);
    o.meshPos = Vec3(w[3]);
    // Without a local box the mesh is asked for its bounds on every call; with one, the box is
    // rebuilt only after the mesh's matrix has changed.
    if (o.meshLocal.empty()) {
        o.worldBox = worldBox(o.mesh);
    } else if (o.boxVersion != o.meshWorld.version()) {
        o.worldBox = o.meshLocal.transformed(w);
        o.boxVersion = o.meshWorld.version();
    }
}

// Measures afresh, neither reading nor updating what measureObstacle stored. An obstacle with a
// non-empty local box must have a mesh, as it is dereferenced here.
Box Game::obstacleBox(const Obstacle& o) {
    if (!o.meshLocal.empty()) return o.meshLocal.transformed(o.mesh->worldMatrix());
    return worldBox(o.mesh);
}

// A manual clip has auto-update switched off and is moved on through animAdvance. The fade is
// given in seconds and passed on in milliseconds: 0.2 becomes 200.
void Game::animPlay(Fighter& f, std::string_view clipName, bool loop, bool manual, double speed, double fadeSec) {
    if (!f.animator) return;
    attachParts(f);  // the parts this frame's rules see stay on the pose before the new clip
    f.animator->setAutoUpdate(!manual);
    f.animator->setLooping(loop);
    f.animator->setPlaybackSpeed(static_cast<float>(speed));
    f.animator->play(clipName, static_cast<float>(fadeSec * 1000));
}

double Game::animClock(const Fighter& f) { return f.animator ? f.animator->time() : 0; }

void Game::animAdvance(Fighter& f, double ms) {
    if (f.animator) f.animator->step(static_cast<float>(ms));
}

bool Game::animIsManual(const Fighter& f) { return f.animator && !f.animator->autoUpdate(); }

// Returns milliseconds; a missing animator and an unknown clip both give 0.
double Game::clipDuration(const Fighter& f, std::string_view clipName) {
    if (!f.animator) return 0;
    const engine::AnimationClip* c = f.animator->clip(clipName);
    return c ? c->durationMs : 0;
}

// Both flags are needed, so a match that poses every joint, or one with a person in the player's
// slot, keeps animating its fallen fighters.
void Game::stopPosingIfUnseen(Fighter& f) {
    if (_ruleJointsOnly && _aiDrivesPlayer && f.animator) f.animator->setAutoUpdate(false);
}

void Game::setAnimatorSpeed(Fighter& f, double s) {
    if (f.animator) f.animator->setPlaybackSpeed(static_cast<float>(s));
}

TweenPtr Game::tweenRaw(const std::shared_ptr<runtime::Tweenable>& target, Props props, double secs, Ease e,
                        std::function<void()> onEnd) {
    runtime::TweenOptions o;
    o.ease = e;
    o.onComplete = std::move(onEnd);
    // With no target there is nothing to ease, so this becomes a plain wait of secs that ends in
    // onEnd.
    if (!target) return rt().tweens().delay(secs, std::move(o.onComplete));
    return rt().tweens().to(target, secs, props, std::move(o));
}

// Needs a tint that resetColorTransform has already created. Without one it returns 0 and onEnd is
// not called, so nothing essential should hang on that callback.
TweenPtr Game::tweenColor(const MeshPtr& mesh, Props props, double secs, Ease e, std::function<void()> onEnd) {
    if (!mesh || !mesh->material || !mesh->material->colorTransform) return 0;
    return tween(mesh->material->colorTransform, props, secs, e, std::move(onEnd));
}

TweenPtr Game::tweenCamera(Props props, double secs, Ease e, std::function<void()> onEnd) {
    return tween(_cameraController, props, secs, e, std::move(onEnd));
}

void Game::resetColorTransform(const MeshPtr& mesh) {
    if (!mesh || !mesh->material) return;
    auto& ct = mesh->material->colorTransform;
    // The first call creates the tint. Later calls abort its running tweens before neutralising
    // it, because a live tween would write its own colours back on its next update.
    if (!ct) {
        ct = std::make_shared<engine::ColorTransform>();
        return;
    }
    // A fresh neutral tint; the one we have is reused so a blow allocates nothing.
    rt().tweens().abortTweensOf(ct.get());
    *ct = engine::ColorTransform{};
}

void Game::abortJob(Fighter& f) {
    f.job.clear();
    if (f.fade) rt().tweens().abort(f.fade);
    // The id is zeroed so that a later call does not abort a tween that is already gone.
    f.fade = 0;
}

engine::Object3D* Game::battleScene() { return _view ? _view->scene().get() : nullptr; }

std::shared_ptr<engine::AssetLibrary> Game::battleLibrary() { return engine::AssetLibrary::getLibrary("main"); }

// A null material leaves the mesh wearing the one it has.
void Game::setMaterial(const MeshPtr& mesh, const MaterialPtr& m) {
    if (mesh && m) mesh->material = m;
}

void Game::playBattleSE(const std::string& name, double volume) {
    if (_silentBattle) return;
    // Hits go straight to the platform player to get a varied pitch; if sound is off or
    // unsupported there, the call falls through to playSE like any other effect.
    if (name == "HitSE" && _soundOn && platform_.sound && platform_.sound->supported()) {
        platform_.sound->playAtPitch(name, volume, hitPitch());  // no two blows sound quite alike
        return;
    }
    playSE(name, volume);
}

void Game::requestHaptic() {
    if (!_silentBattle) playHaptic();
}

void Game::setBattleText(const std::string& path, const std::string& text) {
    if (auto tf = itemAs<runtime::TextField>(path)) tf->setText(text);
}

// Unlike setBattleText, this also makes the field visible, after the text is set so that the old
// text does not show.
void Game::showBattleText(const std::string& path, const std::string& text) {
    if (auto tf = itemAs<runtime::TextField>(path)) {
        tf->setText(text);
        tf->setVisible(true);
    }
}

void Game::hideBattleItem(const std::string& path) {
    if (auto it = item(path)) it->setVisible(false);
}

void Game::saveTimeMagicOn() { saveLocalData("_timeMagicOn"); }

// Each level's type is checked before it is read, since get would throw on a value that is not a
// string; any gap in the data gives an empty name.
std::string Game::enemyNickname(const std::string& id) const {
    if (!_enemyData.is_object()) return {};
    auto it = _enemyData.find(id);
    if (it == _enemyData.end() || !it->is_object()) return {};
    auto n = it->find("nickname");
    return n != it->end() && n->is_string() ? n->get<std::string>() : std::string{};
}

void Game::logBattle(const std::string& line) { runtime::logInfo("battle: " + line); }

// The delay is passed on unscaled, so slow motion set through _timeScale does not stretch it here.
void Game::afterRealTime(int64_t ms, std::function<void()> fn) { rt().callLater(ms, std::move(fn)); }

}  // namespace game
