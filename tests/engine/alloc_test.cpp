// Posing fighters, running particle effects and bursts of sparks allocate nothing once they play.
#include <gtest/gtest.h>

#include "engine/scene.h"
#include "test_assets.h"

#include "../support/counting_new.h"

TEST(EngineAllocation, NonePerFrameOncePlaying) {
    using namespace engine;
    enginetest::particles();
    auto lib = enginetest::characters();
    std::vector<AnimatorPtr> fighters;
    for (int i = 0; i < 8; ++i) {
        auto a = lib->get<Mesh>("mesh_chara" + std::to_string(i))->animator->clone();
        a->play("clip_run");
        fighters.push_back(a);
    }
    auto fire = std::static_pointer_cast<ParticleSystem>(lib->get<ParticleSystem>("weapon6Particle")->clone());
    fire->start();
    // A hit's spark: bursts out of an idle emitter.
    ParticleDesc d;
    d.maxParticles = 24;
    d.emitRate = 0;
    ParticleSystem spark(d, "spark");
    spark.start();
    fighters[3]->setAutoUpdate(false);
    int64_t now = engineFrameTime();
    const long before = g_allocs.load();
    for (int frame = 0; frame < 120; ++frame) {
        now += 16;
        if (frame == 30) fighters[3]->play("clip_attack1", 200);  // a swing with its cross-fade
        if (frame == 60) fighters[5]->play("clip_down2", 200);
        if (frame % 20 == 0) spark.burst(20);
        fighters[3]->step(16);
        stepFrame(now);
    }
    EXPECT_EQ(g_allocs.load() - before, 0);
    EXPECT_GT(fire->liveCount(), 0u);
    EXPECT_GT(spark.liveCount(), 0u);
}
