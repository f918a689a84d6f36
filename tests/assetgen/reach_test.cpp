// A swing lands on a standing fighter 300 world units in front and misses one 600 away;
// levels 1-4 still land at 490.
// The fighters are put together the way the game builds them: group scale 10, body collider on
// the head joint, weapon holder on the right hand, blade plane on the weapon mesh.
#include <gtest/gtest.h>

#include "engine/scene.h"

using namespace engine;

namespace {

// Built on the first call and shared by all fighters, so the files are loaded once; the parser and
// reader are set before the first load.
std::shared_ptr<AssetLibrary> library() {
    static auto lib = [] {
        auto l = std::make_shared<AssetLibrary>("reach");
        l->enableParser(FileKind::Model);
        l->setReader(AssetLibrary::directoryReader(ZANMORA_TEST_ASSETS));
        for (int i = 0; i < 13; ++i) l->load("assets/awd/chara" + std::to_string(i) + ".awd");
        l->load("assets/awd/weapon0.awd");
        return l;
    }();
    return lib;
}

// One fighter as a small scene tree: body, collider and holder hang under group, the weapon mesh
// under holder and the blade under the weapon. Call attach after each animator step, because
// collider and holder follow the joints only through it.
struct Fighter {
    Object3DPtr group = std::make_shared<Object3D>();
    MeshPtr body, collider, weaponMesh, blade;
    Object3DPtr holder = std::make_shared<Object3D>();
    int head = -1, hand = -1;

    Fighter(int chara, int fps) {
        auto model = library()->get<Mesh>("mesh_chara" + std::to_string(chara));
        auto weapon = library()->get<Object3D>("weapon0");
        group->setScale(10);
        // Clones give each fighter its own geometry, material and animator. When character 0 meets
        // character 0, a shared animator would have to play the swing and the idle clip at once.
        body = std::make_shared<Mesh>(model->geometry->clone(), model->material->clone());
        body->animator = model->animator->clone();
        group->addChild(body);
        const float h = body->geometry->bounds().size().y;
        collider = std::make_shared<Mesh>(makeBox(12, h * 0.8f, 8), makeColorMaterial(0xFFFFFF));
        collider->visible = false;
        group->addChild(collider);
        auto wm = std::static_pointer_cast<Mesh>(weapon->childAt(0));
        weaponMesh = std::make_shared<Mesh>(wm->geometry->clone(), wm->material->clone());
        weaponMesh->setScale(0.33f);
        // At 30 fps the plane measures 12 rather than 6 on its second side, covering more of the
        // arc between samples that lie 33 ms apart instead of 16.
        blade = fps == 30 ? std::make_shared<Mesh>(makePlane(52, 12, true), makeColorMaterial(0xCCFFFF))
                          : std::make_shared<Mesh>(makePlane(52, 6, true), makeColorMaterial(0xCCFFFF));
        blade->setPosition(fps == 30 ? Vec3(34, 10, -0.5f) : Vec3(34, 7, -0.5f));
        blade->visible = false;
        weaponMesh->addChild(blade);
        holder->addChild(weaponMesh);
        group->addChild(holder);
        head = body->animator->jointIndex("mixamorig_Head");
        hand = body->animator->jointIndex("mixamorig_RightHand");
        body->animator->setAutoUpdate(false);
    }
    void stance(float rz) {
        weaponMesh->rotationZ = rz;
        weaponMesh->x = 1;
        weaponMesh->z = -0.4f;
        weaponMesh->rotationY = 0;
    }
    void attach() {
        Mat4 m;
        if (body->animator->jointPose(head, m)) {
            // setTransform replaces the old pose, so the 1 added next does not pile up from frame
            // to frame.
            collider->setTransform(m);
            collider->y += 1;
        }
        if (body->animator->jointPose(hand, m)) holder->setTransform(m);
    }
};

// onMs and offMs bound the hit window in the attacker animator's time, counted from the start of
// the swing clip; speed is the playback speed and rz the weapon's angle in degrees.
struct SwingCase { const char* clip; float speed, rz, onMs, offMs; };

// True when the blade's box meets the victim's body box on any frame of the hit window.
bool swingLands(const SwingCase& c, float distance, int victimChara, int fps) {
    Fighter attacker(0, fps), victim(victimChara, fps);
    attacker.group->rotationY = 0;  // faces -z
    victim.group->z = -distance;
    victim.group->rotationY = 180;  // faces the attacker
    auto scene = std::make_shared<Scene3D>();
    scene->addChild(attacker.group);
    scene->addChild(victim.group);
    victim.body->animator->setPlaybackSpeed(0.5f);
    victim.body->animator->play("clip_idle");
    // Fixed steps bring both fighters into an idle pose first, so a case starts the same way on
    // each run.
    victim.body->animator->step(700);
    attacker.body->animator->setLooping(false);
    attacker.body->animator->setPlaybackSpeed(c.speed);
    attacker.body->animator->play("clip_idle");
    attacker.body->animator->step(300);
    attacker.body->animator->play(c.clip, 200);
    attacker.stance(c.rz);
    const double start = attacker.body->animator->time();
    const float step = static_cast<float>(1000 / fps);
    bool attacking = false, landed = false;
    for (int frame = 0; frame < 200; ++frame) {
        attacker.body->animator->step(step);
        victim.body->animator->step(step);
        const double t = attacker.body->animator->time() - start;
        // The upper bound lies one step past offMs, so a step that jumps over the whole window
        // still gets one tested frame. With a clock gaining 33 ms a step, clip_attack1 is tested
        // at 528, 561 and 594, and 627 ends the loop.
        if (!attacking && t >= c.onMs && t < c.offMs + 1000 / fps) attacking = true;
        else if (attacking && t >= c.offMs) break;
        attacker.attach();
        victim.attach();
        if (attacking && overlaps(attacker.blade->worldBounds(), victim.collider->worldBounds())) landed = true;
    }
    return landed;
}

// The order matters: the second test picks rows 0 and 1 by index.
const SwingCase kSwings[] = {
    {"clip_attack1", 1.0f, 30, 525, 600},
    {"clip_attack2", 1.2f, 30, 450, 550},
    {"clip_attack3", 1.4f, 90, 350, 475},
    {"clip_attack4", 1.6f, 30, 525, 675},
};

}  // namespace

TEST(AssetReach, EverySwingLandsAtThreeHundred) {
    for (int fps : {60, 30})
        for (const auto& c : kSwings) EXPECT_TRUE(swingLands(c, 300, 0, fps)) << c.clip << " at " << fps << " fps";
}

// Levels 1-4 reach near the AI's swing distance (so two survivors do not fence in the air
// for ever), meet a fighter close in, and still miss at 600.
TEST(AssetReach, LevelOneToFourLandFromCloseInToFiveHundredAndMissAtSixHundredOnEveryCharacter) {
    // 13 characters, 2 frame rates and 2 clips give 52 combinations, each swung at 300, 160, 490
    // and 600. The attacker stays character 0; only the victim's body, and with it the collider
    // height, changes.
    for (int chara = 0; chara < 13; ++chara)
        for (int fps : {60, 30})
            for (int k : {0, 1}) {
                const char* clip = kSwings[k].clip;
                EXPECT_TRUE(swingLands(kSwings[k], 300, chara, fps)) << clip << " chara " << chara << " at " << fps;
                for (float d : {160.f, 490.f})
                    EXPECT_TRUE(swingLands(kSwings[k], d, chara, fps)) << clip << " at " << d << " chara " << chara << " at " << fps;
                EXPECT_FALSE(swingLands(kSwings[k], 600, chara, fps)) << clip << " chara " << chara << " at " << fps;
            }
}
