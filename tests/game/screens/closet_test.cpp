// The closets on the real controller: carousel drags, a condition card, a coin unlock with the
// header counting down, equipping back to the home screen, the weapon in the centred
// character's hand, and the weapon effects that must stop and go when the closet closes.
#include "engine/mesh.h"
#include "engine/particles.h"
#include "tests/game/flow/rig.h"

namespace {

using ft::json;
using ft::Rig;

// Drags one finger in three equal steps with a frame after each, so the carousel sees movement
// rather than a jump: 420 to 300 goes through 380, 340 and 300. That distance turns one page in
// these tests.
void flick(Rig& r, double x1, double x2) {
  auto& st = r.rt().stage();
  st.touchDown(4, x1, 450);
  for (int i = 1; i <= 3; ++i) {
    st.touchMove(4, x1 + (x2 - x1) * i / 3, 450);
    r.frames(1);
  }
  st.touchUp(4, x2, 450);
  // Two seconds at 60 frames a second for the carousel to come to rest, since callers read
  // _centerItemID straight after.
  r.frames(120);
}

// Follows one purchase from the home screen and back, in both languages. Character 1 is unlocked
// by a condition and character 2 by coins, so their cards show different buttons; the 6000 coins
// cover the price of 5000 once.
TEST(Closet, BuyACharacterWithCoinsAndWearIt) {
  for (const char* lang : {"en", "ja"}) {
    const bool ja = std::string(lang) == "ja";
    Rig r({.language = lang,
           .profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_ownedCoins", 6000}, {"_installDate", {{"$date", ft::kDay0 + ft::kHour}}}}});
    auto& g = r.g();
    r.frames(30);
    r.tap("mc_home.btn_chara");
    ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Closet1) && r.visible("mc_closet"); }));
    r.frames(30);
    EXPECT_EQ(g._centerItemID, "0");
    EXPECT_TRUE(r.visible("mc_closet.btn_select"));
    EXPECT_FALSE(r.visible("mc_home"));

    flick(r, 420, 300);
    ASSERT_EQ(g._centerItemID, "1");
    EXPECT_EQ(r.text("mc_closet.tf_condition"), ja ? "明日も来たら\nプレゼント" : "Play again\ntomorrow");
    EXPECT_TRUE(r.visible("mc_closet.btn_unlock2"));

    flick(r, 420, 300);
    ASSERT_EQ(g._centerItemID, "2");
    EXPECT_EQ(r.text("mc_closet.tf_coin"), "5000");
    r.tap("mc_closet.btn_unlock");
    // The balance drops at once, 6000 - 5000 = 1000, while the header's text runs down to it over
    // later frames.
    EXPECT_EQ(g._ownedCoins, 1000);
    r.frames(3);
    // Three frames in, the text must lie strictly between the old and the new balance; a header
    // that jumped would read 1000 already.
    const long long mid = std::stoll(r.text("mc_header.tf_coin"));
    EXPECT_LT(mid, 6000);
    EXPECT_GT(mid, 1000);  // still counting down
    r.frames(90);
    EXPECT_EQ(r.text("mc_header.tf_coin"), "1000");
    EXPECT_TRUE(r.visible("mc_closet.btn_select"));
    // Buying also equips: the profile names character 2 as active before btn_select is tapped.
    EXPECT_EQ(r.profile()["_ownedCharas"], json({"0", "2"}));
    EXPECT_EQ(r.profile()["_activeChara"], "2");

    r.tap("mc_closet.btn_select");
    EXPECT_FALSE(r.visible("mc_closet"));
    EXPECT_TRUE(r.visible("mc_home.btn_start"));
    EXPECT_TRUE(g.onScreen(game::Screen::Home));
    EXPECT_FALSE(g.onScreen(game::Screen::Closet1));
    EXPECT_EQ(g._activeChara, "2");
  }
}

// The id "13" is owned and worn in the profile but has no page in the carousel, so the closet
// cannot centre on it and must fall back to "0".
TEST(Closet, AWornCharacterOutsideTheCatalogueOpensTheClosetOnTheFirstOne) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_activeChara", "13"}, {"_ownedCharas", {"0", "13"}}}});
  auto& g = r.g();
  ASSERT_TRUE(g._chara) << "the home screen shows the player's fighter";
  r.frames(30);
  r.tap("mc_home.btn_chara");
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Closet1) && r.visible("mc_closet"); }, 5000)) << "the cover lifts";
  EXPECT_EQ(g._centerItemID, "0");
}

// tempWeapon is the preview the fighter holds while the weapon closet is open. Opening must centre
// the equipped weapon, not the first one, and build its preview without a drag.
TEST(Closet, WeaponClosetCentresAndHoldsTheEquippedWeapon) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_activeWeapon", "2"}, {"_ownedWeapons", {"0", "2"}}}});
  auto& g = r.g();
  r.frames(30);
  r.tap("mc_home.btn_weapon");
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Closet2) && r.visible("mc_closet"); }));
  r.frames(30);  // past the cover's fade-out
  EXPECT_EQ(g._centerItemID, "2");
  ASSERT_TRUE(g._chara && g._chara->tempWeapon);
  EXPECT_EQ(g._chara->tempWeapon->name, "weapon2");
  EXPECT_EQ(r.text("mc_closet.tf_strength"), "+15");
  EXPECT_EQ(r.text("mc_closet.tf_speed"), "+5");
  EXPECT_TRUE(r.visible("mc_closet.btn_select"));
  r.tap("mc_closet.btn_back");
  EXPECT_FALSE(r.visible("mc_closet"));
  EXPECT_TRUE(r.visible("mc_home.btn_start"));
  EXPECT_FALSE(g.onScreen(game::Screen::Closet2));
}

// Walks up the parent chain starting at o itself, so an object counts as under itself. A null o
// gives false.
bool under(const engine::Object3D* o, const engine::Object3D* ancestor) {
  for (; o; o = o->parent())
    if (o == ancestor) return true;
  return false;
}

// Column 3 of a glm matrix holds the translation, so this is the object's origin in world space.
engine::Vec3 origin(const engine::Object3D& o) { return engine::Vec3(o.worldMatrix()[3]); }
// Length of the transformed X axis, which rotation leaves unchanged. It stands for the whole scale
// only where the scale is uniform.
float worldScale(const engine::Object3D& o) { return glm::length(engine::Vec3(o.worldMatrix()[0])); }

TEST(Closet, CentredCharacterHoldsTheEquippedWeaponAsItTurns) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_activeChara", "3"}, {"_activeWeapon", "5"},
                     {"_ownedCharas", {"0", "3"}}, {"_ownedWeapons", {"0", "5"}}}});
  auto& g = r.g();
  r.frames(30);
  r.tap("mc_home.btn_chara");
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Closet1) && r.visible("mc_closet"); }));
  r.frames(30);
  ASSERT_EQ(g._centerItemID, "3");
  auto lib = g.battleLibrary();
  // Where the right hand of a carousel model is in the world right now.
  auto handOf = [&](const std::string& chara) {
    auto m = lib->get<engine::Mesh>("mesh_chara" + chara);
    engine::Mat4 pose(1);
    // jointPose writes the joint's matrix relative to the model; the joint index comes from
    // g._chara, whichever character is asked for.
    EXPECT_TRUE(m && m->animator && m->animator->jointPose(g._chara->rightHandIndex, pose));
    // The pose is in the model's own space, so the world matrix goes on the left; the reverse
    // order would misplace the hand once the model turns or moves.
    return engine::Vec3((m->worldMatrix() * pose)[3]);
  };
  auto centred = lib->get<engine::Mesh>("mesh_chara3");
  ASSERT_TRUE(centred && centred->animator);
  const double clock0 = centred->animator->time();
  const float heading0 = centred->rotationY;
  std::vector<engine::Vec3> held;
  for (int i = 0; i < 4; ++i) {
    r.frames(15);
    const engine::Vec3 hand = handOf("3"), grip = origin(*g._chara->weapon);
    EXPECT_NEAR(glm::distance(hand, grip), 0, 0.5) << "frame " << i;
    held.push_back(grip);
  }
  EXPECT_GT(centred->animator->time(), clock0) << "the centred model stands idle, not frozen";
  EXPECT_NEAR(centred->rotationY - heading0, 60, 2) << "a second of turning";
  // Without this, a weapon and a hand that both stood still would pass the distance checks.
  EXPECT_GT(glm::distance(held.front(), held.back()), 1) << "the weapon turns with the hand";
  // The equipped weapon keeps its effect in the hand.
  ASSERT_TRUE(g._chara->weaponMesh);
  bool fx = false;
  for (const auto& c : g._chara->weaponMesh->children())
    if (auto ps = std::dynamic_pointer_cast<engine::ParticleSystem>(c)) fx = ps->running();
  EXPECT_TRUE(fx);

  flick(r, 420, 300);
  ASSERT_EQ(g._centerItemID, "11");  // the page after character 3
  r.frames(2);
  EXPECT_NEAR(glm::distance(handOf("11"), origin(*g._chara->weapon)), 0, 0.5);
  EXPECT_EQ(lib->get<engine::Mesh>("mesh_chara3")->rotationY, 0);

  r.tap("mc_closet.btn_back");
  // The model centred first and the one centred last must both be detached, reset and stopped,
  // since the library keeps the meshes after the closet has closed.
  for (const char* c : {"3", "11"}) {
    auto m = lib->get<engine::Mesh>(std::string("mesh_chara") + c);
    EXPECT_EQ(m->parent(), nullptr);
    EXPECT_EQ(m->x, 0);
    EXPECT_EQ(m->rotationY, 0);
    EXPECT_FALSE(m->animator->playing());
  }
}

// Two kinds of effect are followed. The templates _weapon5Particle and _weapon6Particle sit on the
// carousel's own weapons, while a preview of weapon 5 or 6 in the fighter's hand gets a separate
// system. Closing must stop and unlist both, leaving the count of running systems where it was at
// home.
TEST(Closet, WeaponEffectsRunOnlyWhileTheClosetIsOpen) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_activeWeapon", "5"},
                     {"_ownedWeapons", {"0", "1", "2", "3", "4", "5", "6", "7", "8"}}}});
  auto& g = r.g();
  r.frames(30);
  const size_t runningAtHome = g._runningParticles.size();
  auto listed = [&](const engine::ParticleSystem* p) {
    for (const auto& e : g._runningParticles)
      if (e.get() == p) return true;
    return false;
  };
  r.tap("mc_home.btn_weapon");
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Closet2) && r.visible("mc_closet"); }));
  r.frames(30);
  ASSERT_EQ(g._centerItemID, "5");
  auto lib = g.battleLibrary();
  for (const auto& w : game::_weaponMaster) {
    const std::string id = w.id;
    auto mesh = std::dynamic_pointer_cast<engine::Mesh>(
        game::Game::fetchChildByName("mesh_weapon" + id, lib->get<engine::Object3D>("weapon" + id)));
    ASSERT_TRUE(mesh && mesh->material) << id;
    EXPECT_EQ(mesh->material->lightPicker != nullptr, id != "3") << "weapon " << id << " lighting";
  }
  // The carousel's weapons 5 and 6 carry the templates themselves.
  for (const auto& [id, fx] : {std::pair{"5", g._weapon5Particle}, std::pair{"6", g._weapon6Particle}}) {
    ASSERT_TRUE(fx);
    EXPECT_EQ(fx->parent(), lib->get<engine::Object3D>(std::string("weapon") + id).get());
    EXPECT_TRUE(fx->running());
    EXPECT_TRUE(listed(fx.get()));
    EXPECT_GT(fx->liveCount(), 0u) << "weapon " << id << " shows its effect";
    auto mesh = game::Game::fetchChildByName(std::string("mesh_weapon") + id, lib->get<engine::Object3D>(std::string("weapon") + id));
    // Dividing the two world scales cancels the scale both inherit from the carousel, which leaves
    // the effect's size relative to the blade.
    EXPECT_NEAR(worldScale(*fx) / worldScale(*mesh), 3.03, 0.01) << "the effect covers the blade as on a fighter";
  }

  // The held preview has an effect of its own, which goes with it.
  struct Step {
    double from, to;
    const char* centred;
    const char* effect;  // the preview's own effect, if any
  };
  // Weak, so that the test itself does not keep an effect alive and expired() tells whether the
  // game let go of it.
  std::weak_ptr<engine::Object3D> lastEffect;
  // The first step has equal ends and does no flick, as weapon 5 is centred already. The pages
  // then run 5, 6, 8, so the one after 6 is not 7.
  for (const Step& s : {Step{0, 0, "5", "w5p"}, Step{420, 300, "6", "w6p"}, Step{420, 300, "8", nullptr}}) {
    if (s.from != s.to) flick(r, s.from, s.to);
    ASSERT_EQ(g._centerItemID, s.centred);
    ASSERT_TRUE(g._chara->tempWeapon);
    EXPECT_EQ(g._chara->tempWeapon->name, std::string("weapon") + s.centred);
    auto previewMesh = game::Game::fetchChildByName(std::string("mesh_weapon") + s.centred, g._chara->tempWeapon);
    ASSERT_TRUE(previewMesh);
    EXPECT_NEAR(worldScale(*previewMesh), worldScale(*g._chara->weaponMesh), 0.01) << "held at its size in a match";
    if (s.centred != std::string("5")) {
      EXPECT_TRUE(lastEffect.expired()) << "the old preview's effect is released";
    }
    int effects = 0;
    for (const auto& c : g._chara->tempWeapon->children())
      if (std::dynamic_pointer_cast<engine::ParticleSystem>(c)) ++effects;
    if (!s.effect) {
      EXPECT_EQ(effects, 0);
      continue;
    }
    EXPECT_EQ(effects, 1) << "only the preview's own effect, not a copy of the template";
    auto fx = std::dynamic_pointer_cast<engine::ParticleSystem>(game::Game::fetchChildByName(s.effect, g._chara->tempWeapon));
    ASSERT_TRUE(fx) << s.effect;
    EXPECT_TRUE(fx->running());
    EXPECT_TRUE(listed(fx.get()));
    EXPECT_NEAR(worldScale(*fx) / worldScale(*previewMesh), 3.03, 0.01);
    lastEffect = fx;
  }

  r.tap("mc_closet.btn_back");
  EXPECT_TRUE(lastEffect.expired());
  // The templates outlive the closet, so they must come back detached, at scale 1, stopped and off
  // the running list.
  for (const auto& fx : {g._weapon5Particle, g._weapon6Particle}) {
    EXPECT_EQ(fx->parent(), nullptr);
    EXPECT_EQ(fx->scaleX, 1);
    EXPECT_FALSE(fx->running());
    EXPECT_FALSE(listed(fx.get()));
  }
  // Back to the home fighter's own effect and nothing else.
  EXPECT_EQ(g._runningParticles.size(), runningAtHome);
  // Rain is the one system allowed outside the fighter's group; an equal count alone could hide
  // one effect swapped for another.
  for (const auto& e : g._runningParticles) EXPECT_TRUE(under(e.get(), g._chara->group.get()) || e == g._rainParticle);
  EXPECT_EQ(g._chara->tempWeapon, nullptr);
  EXPECT_EQ(g.battleScene()->getChildByName("scrollContainer"), nullptr);
}

// With enough days recorded, the tap starts a clock check and the grant waits for its answer. The
// third case turns the carousel away in between, and then neither the weapon left behind nor the
// one now centred may be granted.
TEST(Closet, ConditionWeaponIsClaimedOnlyAfterTheClockCheck) {
  struct Case {
    const char* what;
    int days;       // recorded play days, today among them
    bool moveAway;  // the carousel leaves the weapon while the clock is checked
    bool granted;
  };
  const Case cases[] = {
      {"four days: two more to go", 4, false, false},
      {"six days: claimed after the check", 6, false, true},
      {"six days, carousel moved on to a coin weapon meanwhile", 6, true, false},
  };
  // Newest first and without a gap, across a month's end. A case takes the first c.days entries,
  // so days may not exceed six.
  const char* dates[] = {"20260302", "20260301", "20260228", "20260227", "20260226", "20260225"};
  for (const auto& c : cases) {
    json days = json::array();
    for (int i = 0; i < c.days; ++i) days.push_back(dates[i]);
    Rig r({.cloud = true, .profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_weapon6ConditionDates", days}}});
    auto& g = r.g();
    r.frames(30);
    r.tap("mc_home.btn_weapon");
    ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Closet2) && r.visible("mc_closet"); })) << c.what;
    auto carousel = g.battleScene()->getChildByName("scrollContainer");
    ASSERT_TRUE(carousel);
    // Pages are 250 units apart and the position counts pages, not ids: weapon "6" is at index 7,
    // x = -1750.
    carousel->x = -250 * 7;  // weapon "6"
    r.frames(30);
    ASSERT_EQ(g._centerItemID, "6") << c.what;
    EXPECT_EQ(r.text("mc_closet.tf_condition"), c.days < 6 ? "Play 2 more days\nto unlock" : "Claim this\nWeapon");
    const int checks = g.onlineTimeChecksDone();
    r.tap("mc_closet.btn_unlock2");
    if (c.moveAway) {
      carousel->x = -250 * 6;  // weapon "5", bought with coins
      r.frames(1);
      ASSERT_EQ(g._centerItemID, "5");
    }
    if (c.days >= 6) {
      ASSERT_TRUE(r.until([&] { return g.onlineTimeChecksDone() > checks; })) << c.what;
    }
    // Gives a claim time to land, and in the four-day case gives a check started by mistake time
    // to show.
    r.frames(5);
    EXPECT_EQ(g.onlineTimeChecksDone() > checks, c.days >= 6) << c.what << ": the clock is checked only when due";
    const std::vector<std::string> owned = c.granted ? std::vector<std::string>{"0", "6"} : std::vector<std::string>{"0"};
    EXPECT_EQ(g._ownedWeapons, owned) << c.what;
    if (c.granted) {
      EXPECT_EQ(r.profile()["_ownedWeapons"], json({"0", "6"}));
    }
    EXPECT_EQ(g._activeWeapon, c.granted ? "6" : "0") << c.what;
    if (c.granted) {
      EXPECT_TRUE(r.visible("mc_closet.btn_select"));
      EXPECT_TRUE(g.onScreen(game::Screen::Closet2)) << "unlocking leaves the closet open";
    }
  }
}

}  // namespace
