// Fighter assembly, labels and gauges, the running-effect list and the weather rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "world.h"

namespace {

// Matches by address alone and never dereferences p, so callers can still ask about an effect
// after its fighter has been released.
bool running(game::Game& g, const engine::ParticleSystem* p) {
    return std::any_of(g._runningParticles.begin(), g._runningParticles.end(),
                       [p](const auto& q) { return q.get() == p; });
}

// Looks only at the direct children of the weapon mesh and returns the first particle system, or
// null for a weapon without one. The pointer is borrowed, not owned.
engine::ParticleSystem* weaponEffect(game::Fighter& f) {
    for (const auto& c : f.weaponMesh->children())
        if (auto* ps = dynamic_cast<engine::ParticleSystem*>(c.get())) return ps;
    return nullptr;
}

TEST(BattleAssembly, WeaponLooksAndEffects) {
    auto& w = bt::World::get();
    // Weapon 3 is the plain case: unlit material and no effect. Weapons 5 and 6 must be lit and
    // carry an effect that is already on the running list.
    for (const char* weapon : {"3", "5", "6"}) {
        auto& g = w.match(0, 2, 60, false, "0", weapon);
        auto& f = w.p(1);
        EXPECT_EQ(f.weaponMesh->material->lit, std::string(weapon) != "3") << weapon;
        auto* fx = weaponEffect(f);
        if (std::string(weapon) == "3") {
            EXPECT_EQ(fx, nullptr);
            continue;
        }
        ASSERT_NE(fx, nullptr) << weapon;
        EXPECT_FLOAT_EQ(fx->scaleX, 3.03f);
        EXPECT_TRUE(running(g, fx));
        // Releasing the fighter takes its effect off the list; the loaded template stays.
        auto keep = g._players[1];
        // The effect must be fetched before this call, because its address is what the next check
        // searches for.
        g.disposeFighter(keep);
        EXPECT_FALSE(running(g, fx));
        EXPECT_TRUE(g._weapon5Particle && g._weapon6Particle);
    }
    auto& g = w.g();
    ASSERT_TRUE(g._weapon5Particle);
    // The list is compared with its size at this point, as other effects may be running. A second
    // add must not make a duplicate entry, and a second remove must do nothing.
    const size_t n = g._runningParticles.size();
    g.addRunningParticle(g._weapon5Particle);
    g.addRunningParticle(g._weapon5Particle);
    EXPECT_EQ(g._runningParticles.size(), n + 1);
    g.removeRunningParticle(g._weapon5Particle.get());
    g.removeRunningParticle(g._weapon5Particle.get());
    EXPECT_EQ(g._runningParticles.size(), n);
}

TEST(BattleAssembly, BladePlaneByFrameRate) {
    auto& w = bt::World::get();
    // A frame at 30 fps covers twice the time of one at 60, and the blade plane is twice as deep
    // to match: 12 against 6.
    for (int fps : {30, 60}) {
        w.match(0, 2, fps);
        auto& blade = *w.p(0).weaponCollider;
        const auto size = blade.geometry->bounds().size();
        EXPECT_FLOAT_EQ(size.x, 52);
        EXPECT_FLOAT_EQ(size.y, fps == 30 ? 12 : 6);
        EXPECT_FLOAT_EQ(blade.y, fps == 30 ? 10 : 7);
        EXPECT_FALSE(blade.visible);
    }
}

TEST(BattleAssembly, HpGaugeAndTrailingBar) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3);
    auto& f = w.p(1);
    // A full gauge is 300, so 150 gives a scale of 150 / 300 = 0.5. The green bar jumps there at
    // once while the red one is still full, which is why red is checked both before and after the
    // wait.
    g.updateHpGauge(f, 150);
    EXPECT_FLOAT_EQ(f.hpGreen->scaleX, 0.5f);
    EXPECT_FLOAT_EQ(f.hpGreen->x, -3);
    EXPECT_FLOAT_EQ(f.hpRed->scaleX, 1);
    w.waitMs(600);
    EXPECT_NEAR(f.hpRed->scaleX, 0.5, 1e-4);
    EXPECT_NEAR(f.hpRed->x, -3, 1e-4);
    g.updateHpGauge(f, 0);
    EXPECT_FLOAT_EQ(f.hpGreen->scaleX, 0);
    // The player's bar is green, the others amber.
    EXPECT_EQ(w.p(0).hpGreen->material->color, 0x00CC66u);
    EXPECT_EQ(f.hpGreen->material->color, 0xFFCC66u);
    // A landed blow switches the attacker's badge to its new level.
    g.letAttackHit(w.p(2), w.p(1));
    // The badge materials are indexed by level: a fresh fighter is level 1, and one landed blow
    // makes it 2.
    EXPECT_EQ(w.p(2).lvLabel->material, w.p(2).lvMaterials[2]);
}

TEST(BattleAssembly, NicknamesOnTheLabels) {
    auto& w = bt::World::get();
    auto& g = w.g();
    // The game object is shared between tests, so the player's nickname is reset before the match
    // is built; a name left by an earlier test could change the result.
    g._nickname = g._initialNickname;
    std::vector<game::Game::BattleEntry> e{{"0", "0", ""}, {"1", "1", "You"}, {"2", "2", "Kaze"}};
    ASSERT_TRUE(g.setUpBattle(0, e, false));
    EXPECT_EQ(w.p(0).nickname, "You");
    EXPECT_EQ(w.p(1).nickname, "You");  // shown as ### but kept
    EXPECT_EQ(w.p(2).nickname, "Kaze");
    // The name plates are drawn on the labels only: nothing of the template is left on the screen.
    std::function<void(const runtime::DisplayObject&, bool)> walk = [&](const runtime::DisplayObject& d, bool shown) {
        // Visibility is inherited: a plate whose own flag is on still counts as hidden under a
        // hidden parent. The flag is passed by value, so one branch does not affect its siblings.
        shown = shown && d.visible();
        if (d.name() == "bmp_tf_nickname" || d.name() == "tf_nickname") {
            EXPECT_FALSE(shown) << d.name() << " on screen";
        }
        if (auto* box = dynamic_cast<const runtime::Container*>(&d))
            for (const auto& c : box->children()) walk(*c, shown);
    };
    walk(w.session().rt().stage(), true);
}

TEST(BattleArena, WeatherAfterAMatch) {
    auto& w = bt::World::get();
    auto& g = w.g();
    struct Case {
        int stage;
        double plays;
    } sunnyOnly[] = {{0, 0}, {2, 5}, {3, 5}};
    for (const auto& c : sunnyOnly) {
        w.match(c.stage, 2);
        g._playCount = c.plays;
        // The look varies from call to call, so a single sunny result would prove little.
        for (int i = 0; i < 12; ++i) {
            g.applyWeatherAfterMatch();
            EXPECT_EQ(g._weatherLook, 0) << "stage " << c.stage;
        }
    }
    // Stage 0 after real matches: all three looks turn up.
    w.match(0, 2);
    g._playCount = 3;
    bool seen[3] = {};
    // If the three looks were equally likely, 60 draws would miss one of them less than once in a
    // billion runs.
    for (int i = 0; i < 60; ++i) {
        g.applyWeatherAfterMatch();
        seen[g._weatherLook] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    g.showRain();
    EXPECT_TRUE(running(g, g._rainParticle.get()));
    g.showSunny();
    EXPECT_FALSE(running(g, g._rainParticle.get()));
    // Sunny weather must also put the ambient light back to white; without a light there is
    // nothing to compare and the check passes.
    EXPECT_EQ(g._light ? g._light->ambientColor : 0xFFFFFFu, 0xFFFFFFu);
}

TEST(BattleArena, LandscapeTakesTheStageLooks) {
    auto& w = bt::World::get();
    for (int stage = 0; stage < 4; ++stage) {
        auto& g = w.match(stage, 2);
        ASSERT_TRUE(g._landscape && g._softShadow && g._fogMethod) << "stage " << stage;
        auto ground = std::dynamic_pointer_cast<engine::Mesh>(g._landscape->findDescendant("ground" + std::to_string(stage)));
        ASSERT_TRUE(ground && ground->material) << "stage " << stage;
        // Shadow and fog are compared by identity: the ground has to use the game's own method
        // objects, not equal copies.
        EXPECT_EQ(ground->material->shadowMethod, g._softShadow) << "stage " << stage;
        EXPECT_EQ(ground->material->fogMethod, g._fogMethod) << "stage " << stage;
        ASSERT_TRUE(ground->material->lightPicker) << "stage " << stage;
        EXPECT_EQ(ground->material->lightPicker->lights.front(), g._light) << "stage " << stage;
        // The sky is not part of the arena: no shadow or fog on it.
        g._sky->traverse([&](engine::Object3D& o) {
            if (auto* m = dynamic_cast<engine::Mesh*>(&o); m && m->material) {
                EXPECT_FALSE(m->material->shadowMethod || m->material->fogMethod) << o.name;
            }
            return true;
        });
    }
}

TEST(BattleArena, StartLayouts) {
    auto& w = bt::World::get();
    auto& g = w.match(3, 8);
    EXPECT_EQ(w.p(0).x(), 0);
    EXPECT_EQ(w.p(0).rotationY(), 0);
    for (int i = 1; i < 8; ++i) {
        EXPECT_NEAR(std::hypot(w.p(i).x(), w.p(i).z()), 1500, 20) << i;  // "about 1500"
        // The expected heading points from the fighter to the origin. Both sides are normalized
        // because the same direction can be written as -90 or 270.
        EXPECT_NEAR(game::normalizeRotation(w.p(i).rotationY()),
                    game::normalizeRotation(bt::heading(-w.p(i).x(), -w.p(i).z())), 1e-3)
            << i;
        EXPECT_EQ(w.p(i).team, 1);
    }
    g.randomizeStartPos();  // never moves the player on the hell stage
    EXPECT_EQ(w.p(0).x(), 0);
    // Stage 1: sides face each other; stage 2: pairs share a side.
    w.match(1, 8);
    EXPECT_EQ(w.p(0).rotationY(), 180);
    EXPECT_EQ(w.p(7).rotationY(), 0);
    // Fighters 3 and 4 sit on either side of the split between the two teams of four.
    EXPECT_EQ(w.p(3).team, 0);
    EXPECT_EQ(w.p(4).team, 1);
    w.match(2, 8);
    // With pairs, the side is the index halved and rounded down: 5 / 2 gives side 2.
    EXPECT_EQ(w.p(5).team, 2);
    EXPECT_EQ(w.p(6).rotationY(), 45);
    // Tutorial spots face the centre.
    auto& g2 = w.match(0, 4);
    g2.setTutorialStartPos();
    EXPECT_EQ(w.p(1).x(), -1000);
    // Heading 0 faces -z and -90 faces +x, which is towards the centre from x = -1000.
    EXPECT_NEAR(w.p(1).rotationY(), -90, 1e-4);
}

}  // namespace
