/*
 * Checks the scene graph, bounding boxes, basic shapes and meshes on small objects built in
 * memory, with no asset files. Most tests set position, rotation or scale on a parent or child,
 * then read back a world position, matrix or box and compare it with a result worked out by hand.
 * These results depend on the parents' current transforms, so a change to a group must show in its
 * children.
 */
#include <gtest/gtest.h>

#include "engine/scene.h"

using namespace engine;

namespace {
void expectNear(const Vec3& a, const Vec3& b, float eps = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
}  // namespace

TEST(EngineScene, WorldTransformsComposeThroughParents) {
    auto root = std::make_shared<Object3D>("fighter");
    root->setScale(10);
    root->rotationY = -90;  // the heading that faces +x
    root->setPosition({100, 0, 50});
    auto child = std::make_shared<Object3D>("weapon");
    child->setPosition({0, 0, -1});  // one unit in front of the fighter
    root->addChild(child);
    // Scale turns (0, 0, -1) into (0, 0, -10), the heading turns that into (10, 0, 0), and the
    // parent's position is added last. Another order would give a different point.
    expectNear(child->scenePosition(), {110, 0, 50});
}

TEST(EngineScene, HeadingZeroFacesNegativeZ) {
    // Heading h moves forward along the ground angle -(h + 90) degrees.
    for (float h : {0.f, -90.f, 45.f, 180.f}) {
        Object3D o;
        o.rotationY = h;
        // The fourth component is 0, so the vector is treated as a direction and translation has
        // no effect on it.
        const Vec3 fwd = Vec3(o.localMatrix() * Vec4(0, 0, -1, 0));
        // For h = -90 the angle is 0 and forward is (1, 0, 0); for h = 0 it is -90 and forward is
        // (0, 0, -1).
        const float a = -(h + 90) * kDegToRad;
        expectNear(fwd, {std::cos(a), 0, std::sin(a)});
    }
}

TEST(EngineScene, SetTransformRoundTripsEulerAngles) {
    const Vec3 cases[] = {{0, 0, 0}, {30, -45, 60}, {-7, 0, 6}, {80, 170, -120}, {0, 90, 0}};
    for (const auto& r : cases) {
        const Mat4 m = composeTransform({1, 2, 3}, r, {2, 2, 2});
        Object3D o;
        o.setTransform(m);
        // Compares matrices instead of angles, because different Euler triples can describe the
        // same rotation.
        const Mat4 back = o.localMatrix();
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[c][k], m[c][k], 1e-4f) << r.x << "," << r.y << "," << r.z;
    }
}

TEST(EngineScene, HierarchyOperations) {
    auto a = std::make_shared<Object3D>("a");
    auto b = std::make_shared<Object3D>("b");
    auto c = std::make_shared<Object3D>("c");
    a->addChild(b);
    a->addChild(c);
    EXPECT_EQ(a->getChildByName("c"), c);
    EXPECT_EQ(a->getChildByName("zzz"), nullptr);
    // Reparenting takes the child away from its old parent.
    b->addChild(c);
    EXPECT_EQ(a->numChildren(), 1u);
    EXPECT_EQ(c->parent(), b.get());
    // c is now a grandchild of a, so the search has to go below the direct children to find it.
    EXPECT_EQ(a->findDescendant("c"), c);
    // A cycle is refused.
    EXPECT_FALSE(c->addChild(a));
    c->removeFromParent();
    EXPECT_EQ(c->parent(), nullptr);
    EXPECT_EQ(b->numChildren(), 0u);
}

TEST(EngineScene, TweenPropertiesByName) {
    auto o = std::make_shared<Object3D>();
    runtime::Tweenable& t = *o;
    EXPECT_TRUE(t.setTweenProperty("rotationY", 45));
    double v = 0;
    EXPECT_TRUE(t.getTweenProperty("rotationY", v));
    EXPECT_EQ(v, 45);
    EXPECT_FALSE(t.setTweenProperty("nonsense", 1));

    ColorTransform ct;
    EXPECT_TRUE(ct.setTweenProperty("greenMultiplier", 0.1));
    EXPECT_TRUE(ct.setTweenProperty("redOffset", 255));
    const Vec4 out = ct.apply({0.5f, 0.5f, 0.5f, 1});
    // Red is 0.5 plus a large offset and must be held at 1; green is 0.5 * 0.1 = 0.05.
    EXPECT_NEAR(out.r, 1, 1e-6);
    EXPECT_NEAR(out.g, 0.05, 1e-6);
}

TEST(EngineBounds, OverlapTable) {
    // Grows a box from the empty one, so the corners can be given in any order. The bare AABB{} in
    // the last case stays empty and must overlap nothing.
    auto box = [](Vec3 mn, Vec3 mx) { AABB b; b.expand(mn); b.expand(mx); return b; };
    struct Case { AABB a, b; bool hit; };
    const Case cases[] = {
        {box({0, 0, 0}, {1, 1, 1}), box({0.5f, 0.5f, 0.5f}, {2, 2, 2}), true},
        {box({0, 0, 0}, {1, 1, 1}), box({1, 0, 0}, {2, 1, 1}), true},        // touching faces
        {box({0, 0, 0}, {1, 1, 1}), box({1.01f, 0, 0}, {2, 1, 1}), false},
        {box({0, 0, 0}, {1, 1, 0}), box({0.5f, 0.5f, 0}, {2, 2, 0}), true},  // a flat blade
        {box({0, 0, 0}, {1, 1, 1}), box({0, 2, 0}, {1, 3, 1}), false},
        {box({0, 0, 0}, {1, 1, 1}), AABB{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlaps(c.a, c.b), c.hit);
        // The answer must not depend on which box comes first.
        EXPECT_EQ(overlaps(c.b, c.a), c.hit);
    }
}

TEST(EngineBounds, WorldBoundsFollowRotationAndScale) {
    auto group = std::make_shared<Object3D>();
    group->setScale(10);
    auto plane = std::make_shared<Mesh>(makePlane(52, 6, true), makeColorMaterial(0xCCFFFF));
    plane->setPosition({34, 7, -0.5f});
    group->addChild(plane);
    AABB b = plane->worldBounds();
    // The 52 by 6 plane is centred on (34, 7), so it spans x 8 to 60 and y 4 to 10; the group's
    // scale of 10 gives 80 to 600 and 40 to 100.
    expectNear(b.min, {80, 40, -5});
    expectNear(b.max, {600, 100, -5});
    group->rotationY = 90;  // the blade now lies along -z
    b = plane->worldBounds();
    EXPECT_NEAR(b.min.z, -600, 1e-2);
    EXPECT_NEAR(b.max.z, -80, 1e-2);
}

TEST(EngineShapes, SizesAndFacing) {
    EXPECT_EQ(makeBox(12, 40, 8)->bounds().size(), Vec3(12, 40, 8));
    const auto disc = makeDisc(150, 32);
    EXPECT_NEAR(disc->bounds().size().x, 300, 1e-3);
    EXPECT_NEAR(disc->bounds().size().y, 0, 1e-6);
    for (const auto& n : disc->normals) EXPECT_EQ(n, Vec3(0, 1, 0));
    EXPECT_EQ(makePlane(5, 5, false)->indices.size(), 6u);
    // The two-sided plane needs a second pair of triangles for its back: 4 * 3 = 12 indices
    // instead of 6.
    EXPECT_EQ(makePlane(5, 5, true)->indices.size(), 12u);
}

TEST(EngineMeshes, CloneSharesGeometryAndMergeKeepsFirstMaterial) {
    auto geo = makeBox(1, 1, 1);
    auto m1 = makeColorMaterial(0xFF0000), m2 = makeColorMaterial(0x00FF00);
    auto a = std::make_shared<Mesh>(geo, m1, "a");
    auto clone = std::static_pointer_cast<Mesh>(a->clone());
    // The clone points to the same geometry object, so a change to that geometry shows in both
    // meshes.
    EXPECT_EQ(clone->geometry, geo);

    auto group = std::make_shared<Object3D>("rocks");
    auto b = std::make_shared<Mesh>(makeBox(1, 1, 1), m2, "b");
    a->x = 10;
    group->addChild(a);
    group->addChild(b);
    auto merged = mergeChildMeshes(*group);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(group->numChildren(), 1u);
    EXPECT_EQ(group->childAt(0)->name, "mergedMesh");
    EXPECT_EQ(merged->material, m1);
    // Each box has 24 vertices, four for each of its six faces, so two make 48.
    EXPECT_EQ(merged->geometry->vertexCount(), 48u);
    // The first box was moved to x = 10 and reaches half a unit further, so 10.5 shows that the
    // child's position was worked into the merged vertices.
    EXPECT_NEAR(merged->geometry->bounds().max.x, 10.5f, 1e-4);
    // A second merge finds a single child and leaves it alone.
    EXPECT_EQ(mergeChildMeshes(*group), nullptr);
    EXPECT_EQ(group->numChildren(), 1u);
}
