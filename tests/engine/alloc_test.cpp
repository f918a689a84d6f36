// Posing fighters and running particle effects allocate nothing once they play.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/scene.h"
#include "test_assets.h"

// The counting allocator below hands out malloc memory; GCC cannot see that the pair matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
    fighters[3]->setAutoUpdate(false);
    int64_t now = engineFrameTime();
    const long before = g_allocations.load();
    for (int frame = 0; frame < 120; ++frame) {
        now += 16;
        if (frame == 30) fighters[3]->play("clip_attack1", 200);  // a swing with its cross-fade
        if (frame == 60) fighters[5]->play("clip_down2", 200);
        fighters[3]->step(16);
        stepFrame(now);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_GT(fire->liveCount(), 0u);
}
