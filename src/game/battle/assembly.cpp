// Building and releasing fighters, their status labels, and keeping parts on the skeleton.
#include <algorithm>
#include <cmath>

#include "game/app/game.h"
#include "engine/scene.h"
#include "runtime/runtime.h"

namespace game {

namespace {

// A copy of a fighter's palette with its clothes turned to the opposite hue: skin-like tones
// (warm, light, moderately saturated) and greys stay, so the twin keeps its face and hands.
engine::TexturePtr mirrorMatchColours(const engine::Texture& src) {
    auto t = std::make_shared<engine::Texture>(src);
    // Alpha, the fourth byte, is left as it is. The i + 3 bound stops before a trailing group of
    // fewer than four bytes.
    for (size_t i = 0; i + 3 < t->rgba.size(); i += 4) {
        const float r = t->rgba[i] / 255.f, g = t->rgba[i + 1] / 255.f, b = t->rgba[i + 2] / 255.f;
        const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), c = mx - mn;
        // The mx test comes first so that black never divides by zero. Past this line c is above
        // zero, which the hue divisions below rely on.
        if (mx <= 0 || c / mx < 0.15f) continue;  // grey, white, black
        // Hue in sixths of a turn, measured from whichever channel is largest. For reds with more
        // blue than green it comes out negative: (1, 0, 0.5) gives -0.5, so -30 degrees, and the
        // wrap below makes that 330.
        float h = mx == r ? std::fmod((g - b) / c, 6.f) : mx == g ? (b - r) / c + 2 : (r - g) / c + 4;
        h *= 60;
        if (h < 0) h += 360;
        const float sat = c / mx;
        // All four limits must hold. For example (0.9, 0.7, 0.55) has a hue near 26 and a
        // saturation near 0.39, so it stays; a pure orange of the same hue is too saturated and
        // gets turned.
        if (h > 8 && h < 48 && mx > 0.6f && sat > 0.25f && sat < 0.62f) continue;  // skin
        h = std::fmod(h + 180, 360.f);
        // Back from hue to RGB with the old c and m, so brightness and saturation survive the
        // turn. Pure red has hue 0, turned to 180: x is 1, the 180..240 branch sets green and
        // blue, and the result is cyan.
        const float x = c * (1 - std::abs(std::fmod(h / 60, 2.f) - 1)), m = mx - c;
        float rr = 0, gg = 0, bb = 0;
        if (h < 60) rr = c, gg = x;
        else if (h < 120) rr = x, gg = c;
        else if (h < 180) gg = c, bb = x;
        else if (h < 240) gg = x, bb = c;
        else if (h < 300) rr = x, bb = c;
        else rr = c, bb = x;
        t->rgba[i] = static_cast<uint8_t>(std::lround((rr + m) * 255));
        t->rgba[i + 1] = static_cast<uint8_t>(std::lround((gg + m) * 255));
        t->rgba[i + 2] = static_cast<uint8_t>(std::lround((bb + m) * 255));
    }
    // The copy starts with the source's revision number, so the bump marks its pixels as differing
    // from the source's.
    ++t->revision;
    return t;
}

// Stretches a rendered picture onto a fresh transparent 512 x 512 texture, bilinear.
engine::TexturePtr stretchTo512(const runtime::BitmapData* src) {
    if (!src || src->width() <= 0 || src->height() <= 0 || src->pixels().empty()) {
        // Nothing drawn: every such label shares one clear picture.
        static const engine::TexturePtr blank = [] {
            auto t = std::make_shared<engine::Texture>();
            t->width = t->height = 512;
            t->rgba.assign(512 * 512 * 4, 0);
            return t;
        }();
        // The picture is shared by every caller that gets it, so nobody may write into it; tinting
        // belongs on the material.
        return blank;
    }
    auto tex = std::make_shared<engine::Texture>();
    tex->width = tex->height = 512;
    tex->rgba.assign(512 * 512 * 4, 0);
    const auto& px = src->pixels();
    const int sw = src->width(), sh = src->height();
    // The columns' source pixels and weights are the same on every row.
    std::array<int, 512> cx0{}, cx1{};
    std::array<double, 512> ctx{};
    for (int x = 0; x < 512; ++x) {
        // Maps the centre of a target pixel to a source position. With sw = 100, x = 256 gives
        // 49.598: pixels 49 and 50 are mixed, with weight 0.598 on the second. At x = 0 the result
        // is -0.402, which the clamp turns into 0 so that no pixel left of the picture is read.
        const double fx = std::clamp((x + 0.5) * sw / 512.0 - 0.5, 0.0, sw - 1.0);
        cx0[x] = static_cast<int>(fx);
        // On the last source column the neighbour is the column itself, which keeps the read
        // inside the row.
        cx1[x] = std::min(cx0[x] + 1, sw - 1);
        ctx[x] = fx - cx0[x];
    }
    for (int y = 0; y < 512; ++y) {
        const double fy = std::clamp((y + 0.5) * sh / 512.0 - 0.5, 0.0, sh - 1.0);
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
        const double ty = fy - y0;
        // The offsets take the source rows as packed, sw * 4 bytes each with no padding between
        // them.
        const uint8_t* r0 = &px[static_cast<size_t>(y0) * sw * 4];
        const uint8_t* r1 = &px[static_cast<size_t>(y1) * sw * 4];
        uint8_t* out = &tex->rgba[static_cast<size_t>(y) * 512 * 4];
        for (int x = 0; x < 512; ++x) {
            const size_t a = static_cast<size_t>(cx0[x]) * 4, b = static_cast<size_t>(cx1[x]) * 4;
            const double tx = ctx[x];
            for (int c = 0; c < 4; ++c) {
                const double v = (r0[a + c] * (1 - tx) + r0[b + c] * tx) * (1 - ty) +
                                 (r1[a + c] * (1 - tx) + r1[b + c] * tx) * ty;
                out[x * 4 + c] = static_cast<uint8_t>(v + 0.5);  // v is within 0..255
            }
        }
    }
    return tex;
}

// In the units of the fighter's group, whose scale of 10 turns it into 170 in the scene.
constexpr float kStatusLabelLift = 17;

// Each call makes a new material, so one label can be tinted without touching another that shows
// the same texture.
MaterialPtr labelMaterial(const engine::TexturePtr& tex) {
    auto m = engine::makeTextureMaterial(tex, true, false, false);
    m->blendMode = engine::BlendMode::Alpha;
    m->lit = false;
    return m;
}

// A name can be shared by assets of different kinds (a mesh and its geometry): look by kind.
template <class T>
std::shared_ptr<T> findLoaded(const engine::AssetLibrary& lib, engine::AssetKind kind, const std::string& name) {
    // The plain lookup by name is tried first. The scan after it keeps the first asset of this
    // kind that has the name and really is a T; a failed cast leaves found empty, so a later
    // namesake can still match.
    if (auto a = lib.get<T>(name)) return a;
    std::shared_ptr<T> found;
    lib.forEach(kind, [&](const std::shared_ptr<engine::Asset>& a) {
        if (!found && a->name == name) found = std::dynamic_pointer_cast<T>(a);
    });
    return found;
}

MeshPtr firstMesh(const ObjectPtr& g) {
    if (!g) return nullptr;
    // The object itself counts before its children, and the search goes depth first.
    if (auto m = std::dynamic_pointer_cast<engine::Mesh>(g)) return m;
    for (const auto& c : g->children())
        if (auto m = firstMesh(c)) return m;
    return nullptr;
}

}  // namespace

void Game::applyLightEtc(const MaterialPtr& m) {
    if (!m) return;
    auto lib = battleLibrary();
    const std::string n = std::to_string(static_cast<int>(_currentStage));
    // Both assets are looked up by stage number, such as "LightPicker2" for stage 2, so
    // _currentStage must be set before any fighter's material passes through here.
    m->lightPicker = lib->get<engine::LightPicker>("LightPicker" + n);
    m->shadowMethod = lib->get<engine::ShadowMethod>("NearShadow" + n);
    m->diffuseWrap = 0.67f;
}

void Game::rebuildOwnFighter() {
  if (_chara) {
    // The old fighter is disposed of while _chara still holds it, because disposeFighter clears
    // the raw pointers other fighters keep to it. If createChara then fails, _chara stays null.
    disposeFighter(_chara);
    if (_chara->group) _chara->group->removeFromParent();
    _chara.reset();
  }
  _chara = createChara("0", _activeChara, _activeWeapon);
}

std::shared_ptr<Fighter> Game::createChara(const std::string& id, const std::string& charaID,
                                           const std::string& weaponID) {
    auto lib = battleLibrary();
    const CharaRow* cr = findChara(charaID);
    const WeaponRow* wr = findWeapon(weaponID);
    auto srcBody = findLoaded<engine::Mesh>(*lib, engine::AssetKind::Mesh, "mesh_chara" + charaID);
    auto srcWeapon = findLoaded<engine::Object3D>(*lib, engine::AssetKind::Group, "weapon" + weaponID);
    // Checked before anything is put in the scene, so a failed build leaves nothing behind.
    // Callers must be ready for a null result.
    if (!cr || !wr || !srcBody || !srcWeapon) {
        logBattle("cannot build fighter p" + id + ": character " + charaID + " or weapon " + weaponID +
                  " is not loaded");
        return nullptr;
    }

    auto f = std::make_shared<Fighter>();
    f->name = "p" + id;
    // Snapshots identify a fighter as "p" plus its number, while the name uses the id as given.
    // The two agree only for ids from 0 to kMaxFighters - 1; atoi makes a non-numeric id 0.
    f->number = std::clamp(std::atoi(id.c_str()), 0, kMaxFighters - 1);
    f->charaID = charaID;
    f->weaponID = weaponID;
    f->group = std::make_shared<engine::Object3D>(f->name);
    f->group->setScale(10.f);
    if (auto* scene = battleScene()) scene->addChild(f->group);

    // Body: own geometry copy and material, shared texture.
    auto bodyMat = engine::makeTextureMaterial(srcBody->material ? srcBody->material->texture : nullptr, false, false, false);
    f->mesh = std::make_shared<engine::Mesh>(srcBody->geometry ? srcBody->geometry->clone() : nullptr, bodyMat,
                                             "mesh_chara" + charaID);
    f->group->addChild(f->mesh);

    const Box bb = f->mesh->geometry ? f->mesh->geometry->bounds() : Box{};
    // A body without geometry or with empty bounds counts as 50 tall, so the collider still gets a
    // usable size.
    f->colliderHeight = bb.empty() ? 50 : bb.max.y - bb.min.y;
    f->collider = std::make_shared<engine::Mesh>(engine::makeBox(12, static_cast<float>(f->colliderHeight * 0.8), 8),
                                                 engine::makeColorMaterial(0xFFFFFF), "collider");
    // Hidden, but still needed: its transform follows the head joint, and colliderLocal keeps its
    // untransformed bounds.
    f->collider->visible = false;
    f->colliderLocal = f->collider->geometry->bounds();
    // The head stays within the body's height of the feet; add the box's own half diagonal.
    f->bodyReach = 10 * (f->colliderHeight * 1.5 + std::hypot(6.0, 4.0, f->colliderHeight * 0.4));
    f->group->addChild(f->collider);

    MeshPtr srcWeaponMesh = std::dynamic_pointer_cast<engine::Mesh>(srcWeapon->childAt(0));
    if (!srcWeaponMesh) srcWeaponMesh = firstMesh(srcWeapon);
    auto weaponMat = engine::makeTextureMaterial(
        srcWeaponMesh && srcWeaponMesh->material ? srcWeaponMesh->material->texture : nullptr, false, false, false);
    f->weaponMesh = std::make_shared<engine::Mesh>(
        srcWeaponMesh && srcWeaponMesh->geometry ? srcWeaponMesh->geometry->clone() : nullptr, weaponMat,
        "mesh_weapon" + weaponID);
    f->weaponMesh->setScale(0.33f);
    f->weaponMesh->setPosition(Vec3(-1, 0, 0));

    const bool thirty = _targetFrameRate == 30;
    // With fewer steps a second a swing covers more ground between two of them; at 30 the blade's
    // plane is twice as deep, 12 instead of 6. Centred on x = 34 and 52 wide, it covers 8 to 60
    // along the weapon in either case.
    f->weaponCollider = std::make_shared<engine::Mesh>(engine::makePlane(52, thirty ? 12.f : 6.f, true),
                                                       engine::makeColorMaterial(0xCCFFFF), "weaponCollider");
    f->weaponCollider->setPosition(Vec3(34, thirty ? 10 : 7, -0.5f));
    f->weaponCollider->visible = false;
    f->bladeLocal = f->weaponCollider->geometry->bounds();
    f->weaponMesh->addChild(f->weaponCollider);
    f->weapon = std::make_shared<engine::Object3D>("weapon");
    f->weapon->addChild(f->weaponMesh);
    f->group->addChild(f->weapon);

    const auto& tmpl = weaponID == "5" ? _weapon5Particle : weaponID == "6" ? _weapon6Particle : nullptr;
    if (tmpl) {
        if (auto clone = std::dynamic_pointer_cast<engine::ParticleSystem>(tmpl->clone())) {
            // Undoes the weapon mesh's scale of 0.33 (0.33 * 3.03 is about 1), so the effect keeps
            // its own size relative to the weapon node.
            clone->setScale(3.03f);
            f->weaponMesh->addChild(clone);
            clone->start();
            // disposeChildrenWithRelatedAssets takes the system off the running list again when
            // the fighter goes.
            addRunningParticle(clone);
        }
    }

    if (_isMultiplayMode) {
        f->nickname = id == "0" ? "Player A" : "Player B";
    } else if (id == "0") {
        f->nickname = _nickname;
    } else {
        f->nickname = enemyNickname(id);
    }
    f->strength = cr->strength + wr->strength;
    f->speed = cr->speed + wr->speed;

    // Two players on the same fighter: the second wears its clothes in other colours.
    if (_isMultiplayMode && id == "1" && charaID == _charaID_A && bodyMat->texture)
        bodyMat->texture = mirrorMatchColours(*bodyMat->texture);

    f->mesh->castsShadows = true;
    applyLightEtc(bodyMat);
    f->weaponMesh->castsShadows = true;
    if (weaponID != "3") applyLightEtc(weaponMat);
    else weaponMat->lit = false;

    if (srcBody->animator) {
        // The loaded model's own animator never plays; keep the frame step from posing it.
        srcBody->animator->setAutoUpdate(false);
        // A clone gives each fighter its own animation clock and pose, even when several use the
        // same character.
        f->animator = srcBody->animator->clone();
        f->mesh->animator = f->animator;
        f->rightHandIndex = f->animator->jointIndex("mixamorig_RightHand");
        f->headIndex = f->animator->jointIndex("mixamorig_Head");
        // Only the joints that carry the collider and the weapon are evaluated. A rule that reads
        // another joint needs it added to this list.
        if (_ruleJointsOnly) f->animator->setEvaluatedJoints({f->headIndex, f->rightHandIndex});
    }
    f->state = {};
    playIdle(*f);
    // Poses the skeleton once right away, so joint poses reflect the idle clip before the first
    // step. It has to follow playIdle, which picks the clip.
    if (f->animator) f->animator->evaluate();
    return f;
}

void Game::createStatusLabel(Fighter& f) {
    if (f.statusLabel) return;
    f.statusLabel = std::make_shared<engine::Object3D>("statusLabel");
    f.nameLabel = createNameLabel(f);
    // The three parts stack without overlapping: the 5 high name plate covers -6 to -1, the 2 high
    // gauge -1 to 1, and the 8 high badge at 5.5 covers 1.5 to 9.5.
    f.nameLabel->y = -3.5f;
    f.statusLabel->addChild(f.nameLabel);
    f.lvLabel = createLvLabel(f);
    f.lvLabel->y = 5.5f;
    f.statusLabel->addChild(f.lvLabel);
    f.hpGauge = createHpGauge(f);
    f.statusLabel->addChild(f.hpGauge);
    f.group->addChild(f.statusLabel);
}

MeshPtr Game::createNameLabel(Fighter& f) {
    std::string shown = f.nickname;
    // The player's own nickname is written back to the fighter here, not merely shown. For other
    // fighters only the displayed text changes: a plate reading "You" is masked so that it can't
    // be mistaken for the player's own.
    if (&f == _chara.get() && !_isMultiplayMode) {
        f.nickname = _nickname;
        if (_nickname == _initialNickname) f.nickname = isJapanese() ? "あなた" : "You";
        shown = f.nickname;
    } else if (f.nickname == "あなた" || f.nickname == "You") {
        shown = "###";
    }
    double ratio = 4;
    engine::TexturePtr tex;
    if (_aiDrivesPlayer) {
        tex = stretchTo512(nullptr);  // nobody looks at a simulated match
    } else if (auto tf = itemAs<runtime::TextField>("tf_nickname")) {
        tf->setText(shown);
        // The text is squeezed into a square texture, so the plate's proportions must restore its
        // shape: a field of 300 x 50 gives ratio 6 and a plate of 30 x 5. Without a usable field
        // the ratio stays 4.
        if (tf->height() > 0) ratio = tf->width() / tf->height();
        auto bmp = convertTextFieldToBitmap(tf, shown);
        tex = stretchTo512(bmp ? bmp->bitmapData().get() : nullptr);
        // The texture holds its own copy; the plate itself must not stay on the screen.
        if (bmp) {
            bmp->setVisible(false);
            remove(bmp);
        }
        tf->setVisible(false);
    } else {
        tex = stretchTo512(nullptr);
    }
    auto mat = labelMaterial(tex);
    // The duel counts as stage 3, which has no tint, whatever _currentStage says.
    const int stage = _isMultiplayMode ? 3 : static_cast<int>(_currentStage);
    struct Tint {
        float r, g, b;
    };
    const int i = f.number;
    std::optional<Tint> tint;
    if (stage == 1) tint = i < 4 ? Tint{0, 0, 1} : Tint{1, 0, 0};
    else if (stage == 2) {
        static constexpr Tint kPairs[4] = {{0, 0, 1}, {1, 0, 0}, {1, 0.6f, 1}, {1, 0.6f, 0}};
        // Neighbouring numbers share a colour: fighter 5 gives 5 / 2 = 2, the third entry. The
        // clamp puts any number above 7 in the last pair.
        tint = kPairs[std::clamp(i / 2, 0, 3)];
    }
    if (tint) {
        auto ct = std::make_shared<engine::ColorTransform>();
        ct->redMultiplier = tint->r;
        ct->greenMultiplier = tint->g;
        ct->blueMultiplier = tint->b;
        mat->colorTransform = ct;
    }
    auto plane = std::make_shared<engine::Mesh>(engine::makePlane(static_cast<float>(5 * ratio), 5), mat, "nameLabel");
    plane->castsShadows = false;
    return plane;
}

MeshPtr Game::createLvLabel(Fighter& f) {
    for (int n = 1; n <= 9; ++n) {
        if (!_lvMaterials[n] && _aiDrivesPlayer) {
            _lvMaterials[n] = labelMaterial(stretchTo512(nullptr));  // nobody looks at a simulated match
        } else if (!_lvMaterials[n]) {
            // Badge pictures are the same for everybody: render each level once per app.
            auto art = item("mc_lv" + std::to_string(n));
            auto bmp = art ? convertToBitmap(art) : nullptr;
            _lvMaterials[n] = labelMaterial(stretchTo512(bmp ? bmp->bitmapData().get() : nullptr));
            // The conversion may hand back the art itself; only a separate bitmap is taken off the
            // screen.
            if (bmp && bmp != art) remove(bmp);
        }
        // The fighter holds pointers to the shared materials, so changing one of them would change
        // that level's badge for everybody. Slot 0 is not filled.
        f.lvMaterials[n] = _lvMaterials[n];
    }
    auto badge = std::make_shared<engine::Mesh>(engine::makePlane(8, 8), f.lvMaterials[1], "lvLabel");
    badge->castsShadows = false;
    return badge;
}

ObjectPtr Game::createHpGauge(Fighter& f) {
    auto gauge = std::make_shared<engine::Object3D>("hpGauge");
    // All three bars use this one geometry, so their length must be changed through each mesh's
    // scale. The small steps in z keep them from lying in the same plane.
    auto shape = engine::makePlane(12, 2);
    auto bar = [&](uint32_t colour, float depth, const char* name) {
        auto m = std::make_shared<engine::Mesh>(shape, engine::makeColorMaterial(colour), name);
        m->z = depth;
        m->castsShadows = false;
        gauge->addChild(m);
        return m;
    };
    // The bar called green is only green for the player's own fighter outside the duel; for the
    // rest it is yellow.
    f.hpGreen = bar(&f == _chara.get() && !_isMultiplayMode ? 0x00CC66 : 0xFFCC66, 0.05f, "green");
    f.hpRed = bar(0xDD0000, 0.1f, "red");
    bar(0x999999, 0.15f, "background");
    return gauge;
}

void Game::updateHpGauge(Fighter& f, double hp) {
    if (!f.hpGreen || !f.hpRed) return;
    const double w = 12, q = hp / INITIAL_HP;
    // Scaling works from the centre, so the bar is also shifted to hold its left edge at -6. At
    // half hp, q is 0.5 and x is -3: the bar is 6 wide and runs from -6 to 0. This expects hp
    // between 0 and INITIAL_HP.
    const double x = -(w - w * q) / 2;
    f.hpGreen->scaleX = static_cast<float>(q);
    f.hpGreen->x = static_cast<float>(x);
    // The green bar jumps at once while the red one shrinks to the same place, so the hp just lost
    // shows as a red stretch for a moment.
    tween(f.hpRed, {{"scaleX", q}, {"x", x}}, 0.5, Ease::Linear);
}

void Game::updateInnerObjectPos(Fighter& f) {
    if (!f.animator) return;
    // Out and gone from view (faded or fallen away): no rule and no picture needs its pose.
    if (f.dead && f.group && !f.group->visible) return;
    if (_ruleJointsOnly && _aiDrivesPlayer) {
        // Nobody sees a simulated match: body and blade are put on the skeleton only when a
        // rule asks for them (attachParts), so fighters far from everybody cost no pose.
        f.partsStale = true;
        return;
    }
    engine::Mat4 m;
    if (f.animator->jointPose(f.headIndex, m)) {
        f.collider->setTransform(m);
        // setTransform has just replaced the whole local transform, so this offset does not add up
        // from frame to frame. attachParts must use the same one, or simulated matches would
        // measure a different body from watched ones.
        f.collider->y += 1;
        if (f.statusLabel) {
            // Just above the head: higher, it reads as the plate of whoever stands behind.
            f.statusLabel->setPosition(Vec3(m[3]) + Vec3(0, kStatusLabelLift, 0));
            if (_cameraController) {
                f.statusLabel->rotationX = _cameraController->tiltAngle();
                // The label hangs under the fighter's group and would turn with it, so the
                // fighter's own turn is subtracted. With a pan of 200 and a fighter turned by 30
                // it gets -10, which adds up to 20 in the scene.
                f.statusLabel->rotationY = static_cast<float>(_cameraController->panAngle() - 180 - f.rotationY());
            }
        }
    }
    // The weapon mesh and its collider are children of this node, so moving it carries the blade
    // along.
    if (f.animator->jointPose(f.rightHandIndex, m)) f.weapon->setTransform(m);
}

void Game::attachParts(const Fighter& f) {
    // Must run before a rule reads the collider or the blade in a simulated match. The flag is
    // cleared on the first call, so further calls cost nothing until updateInnerObjectPos raises
    // it again.
    if (!f.partsStale) return;
    f.partsStale = false;
    engine::Mat4 m;
    if (f.animator->jointPose(f.headIndex, m)) {
        f.collider->setTransform(m);
        f.collider->y += 1;
    }
    if (f.animator->jointPose(f.rightHandIndex, m)) f.weapon->setTransform(m);
}

void Game::disposeFighter(const std::shared_ptr<Fighter>& f) {
    if (!f) return;
    // Fighters refer to each other by raw pointer, so every reference to this one is cleared
    // before it can be freed. Its own entry in _players is not removed here.
    for (auto& o : _players) {
        if (o->target == f.get()) o->target = nullptr;
        if (o->lastAttacker == f.get()) o->lastAttacker = nullptr;
    }
    std::erase(_deadPlayers, f.get());
    abortJob(*f);
    if (f->group) disposeChildrenWithRelatedAssets(f->group);
    f->animator.reset();
}

void Game::disposeChildrenWithRelatedAssets(const ObjectPtr& group) {
    if (!group) return;
    // Each pass must detach child 0 or the loop would never end. A leaf or particle system is
    // removed directly; a child with children is detached by the last line of the recursive call.
    while (group->numChildren() > 0) {
        ObjectPtr c = group->childAt(0);
        if (auto m = std::dynamic_pointer_cast<engine::Mesh>(c)) {
            // Only the references are dropped: geometry, materials and animators held elsewhere,
            // such as the shared level badges, live on.
            m->geometry.reset();
            m->material.reset();
            m->animator.reset();
        }
        auto ps = std::dynamic_pointer_cast<engine::ParticleSystem>(c);
        if (ps) {
            ps->stop();
            removeRunningParticle(ps.get());
        }
        if (c->numChildren() > 0 && !ps) disposeChildrenWithRelatedAssets(c);
        else c->removeFromParent();
    }
    group->removeFromParent();
}

ObjectPtr Game::fetchChildByName(const std::string& name, const ObjectPtr& parent) {
    return parent ? parent->getChildByName(name) : nullptr;
}

Fighter* Game::fighterByName(std::string_view name) {
    // Returns null when no name matches. The pointer does not own the fighter, so it must not be
    // kept longer than the fighter lives.
    for (auto& f : _players)
        if (f->name == name) return f.get();
    return nullptr;
}

}  // namespace game
