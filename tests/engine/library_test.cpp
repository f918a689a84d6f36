/*
 * Checks that the generated model and particle files load into an asset library with the names,
 * links and sizes the tests expect, and that failed loads are reported without harming the
 * library. The content tests look assets up in one library shared by the whole process, which
 * loads each file on demand, so they should leave its assets unchanged. The failure and async
 * tests build a library of their own: they enable a parser, add a listener and set a reader before
 * calling load, then read the outcome from the collected events.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <iterator>

#include "engine/scene.h"
#include "test_assets.h"

using namespace engine;

namespace {
// Returns the raw bytes of a file under the assets folder. A file that can't be opened gives an
// empty vector instead of an error, so callers have to check the size.
std::vector<uint8_t> readFile(const std::string& rel) {
    std::ifstream in(enginetest::assetsDir() + "/" + rel, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(EngineLibrary, FindsEveryCharacterWithItsSkeletonAndClips) {
    auto lib = enginetest::characters();
    const char* joints[] = {"mixamorig_Hips", "mixamorig_Spine", "mixamorig_Neck", "mixamorig_Head",
                            "mixamorig_RightArm", "mixamorig_RightForeArm", "mixamorig_RightHand",
                            "mixamorig_LeftArm", "mixamorig_LeftForeArm", "mixamorig_LeftHand",
                            "mixamorig_RightUpLeg", "mixamorig_RightLeg", "mixamorig_LeftUpLeg", "mixamorig_LeftLeg"};
    const char* clips[] = {"clip_idle", "clip_walk", "clip_run", "clip_attack1", "clip_attack2", "clip_attack3",
                           "clip_attack4", "clip_attack5", "clip_down1", "clip_down2", "clip_getUp"};
    for (int id = 0; id < 13; ++id) {
        SCOPED_TRACE("chara " + std::to_string(id));
        auto mesh = lib->get<Mesh>("mesh_chara" + std::to_string(id));
        ASSERT_NE(mesh, nullptr);
        // The geometry goes by the same name; asking by kind finds each, whichever loaded first.
        auto geom = lib->get<Geometry>("mesh_chara" + std::to_string(id));
        EXPECT_NE(geom, nullptr);
        ASSERT_NE(mesh->animator, nullptr);
        // The geometry and material pointers are tested before they are followed, and the fatal
        // form stops the test here, because the lines below dereference both.
        ASSERT_TRUE(mesh->geometry && mesh->geometry->skinned());
        ASSERT_TRUE(mesh->material && mesh->material->texture);
        const float h = mesh->geometry->bounds().size().y;
        EXPECT_GT(h, 45);
        EXPECT_LT(h, 70);
        // A joint index of 0 is valid, so only a negative result counts as not found.
        for (const char* j : joints) EXPECT_GE(mesh->animator->jointIndex(j), 0) << j;
        for (const char* c : clips) EXPECT_TRUE(mesh->animator->hasClip(c)) << c;
    }
}

TEST(EngineLibrary, FindsEveryWeaponWithItsBladeAlongX) {
    auto lib = enginetest::weapons();
    for (int id = 0; id < 9; ++id) {
        SCOPED_TRACE("weapon " + std::to_string(id));
        auto group = lib->get<Object3D>("weapon" + std::to_string(id));
        ASSERT_NE(group, nullptr);
        // The mesh must be the group's first child; the cast gives null if that child is some
        // other kind of object.
        auto first = std::dynamic_pointer_cast<Mesh>(group->childAt(0));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->name, "mesh_weapon" + std::to_string(id));
        const AABB b = first->geometry->bounds();
        EXPECT_GE(b.max.x, 55);
        EXPECT_LT(b.min.x, 0);  // the grip sits at the origin, the blade runs out along +x
        EXPECT_GT(b.size().x, b.size().y);
        // Together with the check above, this makes x the longest side: longer than y and more
        // than three times z. A weapon exported along another axis fails here.
        EXPECT_GT(b.size().x, 3 * b.size().z);
    }
    auto saber = lib->get<Mesh>("mesh_weapon3");
    ASSERT_NE(saber, nullptr);
    EXPECT_FALSE(saber->material->lit);
    EXPECT_TRUE(lib->get<Mesh>("mesh_weapon0")->material->lit);
}

TEST(EngineLibrary, FindsEveryStageAsset) {
    auto lib = enginetest::stages();
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE("stage " + std::to_string(n));
        const std::string s = std::to_string(n);
        auto light = lib->get<DirectionalLight>("DirectionalLight" + s);
        ASSERT_NE(light, nullptr);
        auto soft = lib->get<ShadowMethod>("SoftShadow" + s);
        ASSERT_NE(soft, nullptr);
        // Compares pointers, so the shadow must refer to the very light object that the lookup
        // returned, not to an equal copy. The checks on the near shadow's base and the picker's
        // light work the same way.
        EXPECT_EQ(soft->light, light);
        auto nearShadow = lib->get<ShadowMethod>("NearShadow" + s);
        ASSERT_NE(nearShadow, nullptr);
        EXPECT_EQ(nearShadow->base, soft);
        auto picker = lib->get<LightPicker>("LightPicker" + s);
        ASSERT_NE(picker, nullptr);
        ASSERT_EQ(picker->lights.size(), 1u);
        EXPECT_EQ(picker->lights[0], light);
        EXPECT_NE(lib->get<FogMethod>("fog_groundBottom" + s), nullptr);
        auto sky = lib->get<Object3D>("sky" + s);
        ASSERT_NE(sky, nullptr);
        for (int v = 1; v <= 3; ++v) {
            auto m = lib->get<Mesh>("mesh_sky" + s + "_" + std::to_string(v));
            ASSERT_NE(m, nullptr);
            // parent() gives a plain pointer, hence the get(). Each sky mesh must hang directly
            // under the sky object, while the obstacles below may sit at any depth in the
            // landscape.
            EXPECT_EQ(m->parent(), sky.get());
        }
        auto land = lib->get<Object3D>("landscape" + s);
        ASSERT_NE(land, nullptr);
        int obstacles = 0;
        // A stage may have fewer than four obstacles and gaps in their numbering, so a missing one
        // is skipped; the count after the loop makes sure at least one was found.
        for (int i = 0; i < 4; ++i) {
            auto o = lib->get<Object3D>("obs" + s + "_" + std::to_string(i));
            if (!o) continue;
            ++obstacles;
            EXPECT_TRUE(land->contains(o.get()));
            EXPECT_TRUE(o->flag("isObstacle"));
            // Only the presence of isStatic is checked, whatever its value, while isObstacle has
            // to read as true.
            EXPECT_TRUE(o->extras.contains("isStatic"));
            EXPECT_NE(std::dynamic_pointer_cast<Mesh>(o->childAt(0)), nullptr);
        }
        EXPECT_GE(obstacles, 1);
        // The top of the arena is the plane y = 0, as wide as the fighters need.
        const AABB top = lib->get<Mesh>("ground" + s)->geometry->bounds();
        EXPECT_NEAR(top.max.y, 0, 0.6f);  // paving lines stand half a unit proud
        EXPECT_GE(top.max.x, 1790);
    }
    for (const char* name : {"rocks", "shrine"}) {
        auto g = lib->get<Object3D>(name);
        ASSERT_NE(g, nullptr);
        EXPECT_GE(g->numChildren(), 2u);
    }
    auto lamps = lib->get<Object3D>("lights");
    ASSERT_NE(lamps, nullptr);
    EXPECT_TRUE(lib->get<Object3D>("landscape2")->contains(lamps.get()));
}

TEST(EngineLibrary, FindsParticleEffectsByTheirNameParameter) {
    auto lib = enginetest::particles();
    std::set<std::string> names;
    lib->forEach(AssetKind::ParticleSystem, [&](const std::shared_ptr<Asset>& a) {
        // The effects are told apart by their "name" parameter, so that is what gets collected and
        // compared with the full expected set; an extra or a missing effect fails the test.
        names.insert(a->param("name"));
        auto ps = std::dynamic_pointer_cast<ParticleSystem>(a);
        // A fatal check inside the lambda leaves only this one call; forEach goes on to the next
        // asset.
        ASSERT_NE(ps, nullptr);
        EXPECT_FALSE(ps->castsShadows);
        EXPECT_GT(ps->desc().maxParticles, 0);
    });
    EXPECT_EQ(names, (std::set<std::string>{"rainParticle", "weapon5Particle", "weapon6Particle"}));
}

TEST(EngineLibrary, ParticleCloneRunsOnItsOwn) {
    auto tmpl = enginetest::particles()->get<ParticleSystem>("weapon6Particle");
    ASSERT_NE(tmpl, nullptr);
    auto a = std::static_pointer_cast<ParticleSystem>(tmpl->clone());
    auto b = std::static_pointer_cast<ParticleSystem>(tmpl->clone());
    a->start();
    // 20 steps of 16 advance the first clone by 320. The second clone is never started, so any
    // live particle in it would mean that the two share state.
    for (int i = 0; i < 20; ++i) a->advance(16);
    EXPECT_GT(a->liveCount(), 5u);
    EXPECT_EQ(b->liveCount(), 0u);
    a->stop();  // frozen where it is
    const size_t live = a->liveCount();
    // At speed 0 even a step of 100 must neither age nor remove particles, so the count stays as
    // it was.
    a->setSpeed(0);
    a->advance(100);
    EXPECT_EQ(a->liveCount(), live);
    a->setSpeed(1);
    // Back at speed 1, 100 steps of 16 add up to 1600, long enough for the remaining particles to
    // die out.
    for (int i = 0; i < 100; ++i) a->advance(16);
    EXPECT_EQ(a->liveCount(), 0u);  // stopped systems emit nothing new
}

TEST(EngineLibrary, EventsNameTheFileAndBadFilesFailCleanly) {
    AssetLibrary lib("bad");
    lib.enableParser(FileKind::Model);
    std::vector<LoadEvent> events;
    lib.addListener([&](const LoadEvent& e) { events.push_back(e); });
    std::map<std::string, std::vector<uint8_t>> files;
    auto good = readFile("awd/weapon2.awd");
    // readFile gives an empty vector on failure, and the damaged copies below would then prove
    // nothing.
    ASSERT_GT(good.size(), 100u);
    files["assets/awd/truncated.awd"] = std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    auto corrupt = good;
    // Changes every seventh byte from offset 20 on. The first 20 bytes, as many as the headers
    // glbOf writes, stay intact, so the damage lies in the content behind them. XOR with a nonzero
    // value changes each byte it touches.
    for (size_t i = 20; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
    files["assets/awd/corrupt.awd"] = corrupt;
    files["assets/awd/empty.awd"] = {};
    files["assets/awd/weapon2.awd"] = good;
    // Answers from the map before returning, so no waiting is needed and the events can be checked
    // by index in the order of the load calls.
    lib.setReader([&](const std::string& path, AssetLibrary::ReadDone done) {
        auto it = files.find(path);
        if (it == files.end()) done(false, {}, path + ": file not found");
        else done(true, it->second, {});
    });
    for (const char* p : {"assets/awd/truncated.awd", "assets/awd/corrupt.awd", "assets/awd/empty.awd",
                          "assets/awd/missing.awd", "assets/awp/rain.awp", "assets/awd/weapon2.awd"})
        lib.load(p);
    ASSERT_EQ(events.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(events[i].ok) << events[i].path;
        EXPECT_FALSE(events[i].message.empty()) << events[i].path;
    }
    EXPECT_EQ(events[0].path, "assets/awd/truncated.awd");
    EXPECT_EQ(events[4].path, "assets/awp/rain.awp");  // particle reader not enabled
    EXPECT_TRUE(events[5].ok);
    // Still usable after the failures, and nothing half-loaded is in it.
    EXPECT_NE(lib.get<Object3D>("weapon2"), nullptr);
    // A failed load must not mark the file as loaded, or a caller that checks fileLoaded first
    // would never try it again.
    EXPECT_FALSE(lib.fileLoaded("assets/awd/corrupt.awd"));
    // Loading a file again keeps the first assets and reports success.
    lib.load("assets/awd/weapon2.awd");
    EXPECT_TRUE(events.back().ok);
    // The file was loaded twice but holds a single mesh, so a count of 2 would mean the second
    // load added duplicates.
    EXPECT_EQ(lib.assets(AssetKind::Mesh).size(), 1u);
}

// A glTF binary holding only the JSON chunk.
static std::vector<uint8_t> glbOf(std::string json) {
    while (json.size() % 4) json += ' ';
    std::vector<uint8_t> out;
    // Writes the lowest byte first, as the format requires: 2 becomes 02 00 00 00.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    // The total length counts the 12-byte file header, the 8-byte chunk header and the text. Both
    // lengths include the padding spaces, so the text has to be padded before this point.
    u32(static_cast<uint32_t>(20 + json.size()));
    u32(static_cast<uint32_t>(json.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

TEST(EngineLibrary, AModelNestedTooDeeplyFailsByNameInsteadOfCrashing) {
    // Builds a file that is valid apart from its depth, with as many opening as closing brackets,
    // so that nesting is the only thing that differs between the two cases.
    auto nested = [](int levels) {
        return glbOf(R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[]}],"scene":0,"extras":{"note":"[[{",)"
                     R"("deep":)" + std::string(static_cast<size_t>(levels), '[') +
                     std::string(static_cast<size_t>(levels), ']') + "}}");
    };
    AssetLibrary lib("deep");
    lib.enableParser(FileKind::Model);
    std::vector<LoadEvent> events;
    lib.addListener([&](const LoadEvent& e) { events.push_back(e); });
    const std::map<std::string, std::vector<uint8_t>> files = {{"assets/awd/chara3.awd", nested(16000)},
                                                               {"assets/awd/chara4.awd", nested(40)}};
    lib.setReader([&](const std::string& path, AssetLibrary::ReadDone done) { done(true, files.at(path), {}); });
    lib.load("assets/awd/chara3.awd");
    lib.load("assets/awd/chara4.awd");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].path, "assets/awd/chara3.awd");
    EXPECT_FALSE(events[0].ok);
    // Checks the reason as well as the failure, since a file refused for some other fault would
    // also give ok == false.
    EXPECT_NE(events[0].message.find("nested deeper"), std::string::npos) << events[0].message;
    EXPECT_TRUE(events[1].ok) << "ordinary nesting, brackets inside strings included: " << events[1].message;
}

TEST(EngineLibrary, ClonesShareButNeverFreeWhatTheLibraryHolds) {
    auto lib = enginetest::characters();
    auto model = lib->get<Mesh>("mesh_chara1");
    ASSERT_NE(model, nullptr);
    const auto tex = model->material->texture;
    {
        // The new mesh gets cloned geometry and its own material, but that material holds the
        // library's texture itself.
        auto body = std::make_shared<Mesh>(model->geometry->clone(), makeTextureMaterial(tex, false, false, false));
        body->animator = model->animator->clone();
        auto group = std::make_shared<Object3D>("p0");
        group->addChild(body);
        // At least three owners exist here: the library's material, the local tex and the new
        // material. When the block ends the group and body go away, and the texture must survive
        // in the library.
        EXPECT_GT(tex.use_count(), 2);
    }
    EXPECT_EQ(lib->get<Mesh>("mesh_chara1")->material->texture, tex);
    EXPECT_FALSE(tex->rgba.empty());
}

#include <chrono>
#include <filesystem>

#include "engine/runtime_reader.h"
#include "runtime/completion_queue.h"

TEST(EngineLibrary, LoadsThroughTheRuntimesAsyncReads) {
    // The queue is declared before the file reader and the library, so it is destroyed after both
    // of them.
    runtime::CompletionQueue queue;
    const auto dataDir = std::filesystem::temp_directory_path() / "zanmora-engine-test-data";
    runtime::Files files(queue, enginetest::assetsDir(), dataDir);
    AssetLibrary lib("async");
    lib.enableParser(FileKind::Model);
    lib.setReader(runtimeReader(files));
    std::vector<LoadEvent> events;
    lib.addListener([&](const LoadEvent& e) { events.push_back(e); });
    lib.load("assets/awd/weapon1.awd");
    lib.load("assets/awd/../../escape.awd");  // refused by the runtime, reported for that file
    EXPECT_TRUE(events.empty());              // nothing arrives before the main thread drains
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Results are delivered only by drain on this thread. When nothing was ready the loop sleeps
    // until something is posted, and the deadline keeps a lost read from hanging the test.
    while (events.size() < 2 && std::chrono::steady_clock::now() < deadline)
        if (queue.drain() == 0) queue.waitPosted(deadline);
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        // The two results may arrive in either order, so each event is matched by its path and not
        // by its position.
        if (e.path == "assets/awd/weapon1.awd") EXPECT_TRUE(e.ok) << e.message;
        else EXPECT_FALSE(e.ok);
    }
    EXPECT_NE(lib.get<Object3D>("weapon1"), nullptr);
    // The refused path must be taken off the pending count too, not just the successful load.
    EXPECT_EQ(lib.pendingLoads(), 0u);
}
