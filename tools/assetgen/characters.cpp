// The 13 fighters: one shared skeleton, segmented low-poly bodies bound rigidly to their
// joints, and the eleven clips every fighter plays.
//
// Model space: y up, the fighter faces -z, its right side is -x. About 50 units tall with the
// head joint at 44. Joint frames are aligned with the model axes in the bind pose.
#include <array>
#include <cmath>
#include <functional>

#include "assetgen.h"
#include "builder.h"

namespace assetgen {

namespace {

// These values index kSkeleton, Pose::rot and the animation channels alike, so the order here and
// the order of the table must match. Parents come before their children because buildCharacter
// looks up the parent's node while it adds the child. kJoints is the count, not a joint.
enum J {
    Hips, Spine, Spine1, Spine2, Neck, Head,
    RShoulder, RArm, RForeArm, RHand,
    LShoulder, LArm, LForeArm, LHand,
    RUpLeg, RLeg, RFoot, RToe,
    LUpLeg, LLeg, LFoot, LToe,
    kJoints
};

struct JointDef {
    const char* name;
    int parent;
    Vec3 pos;  // bind position in model space
};

// Positions are absolute; buildCharacter subtracts the parent's to get each node's offset. The
// right hand at y 26.5 under a forearm at 32.5 becomes a local offset of (0, -6, 0). Moving a
// joint here also means moving the solids in buildBody, which are laid out at fixed model
// coordinates around these points.
const std::array<JointDef, kJoints> kSkeleton = {{
    {"mixamorig_Hips", -1, {0, 26, 0}},
    {"mixamorig_Spine", Hips, {0, 29, 0}},
    {"mixamorig_Spine1", Spine, {0, 32.5f, 0}},
    {"mixamorig_Spine2", Spine1, {0, 36, 0}},
    {"mixamorig_Neck", Spine2, {0, 41, 0}},
    {"mixamorig_Head", Neck, {0, 44, 0}},
    {"mixamorig_RightShoulder", Spine2, {-2, 39.5f, 0}},
    {"mixamorig_RightArm", RShoulder, {-5.5f, 39.5f, 0}},
    {"mixamorig_RightForeArm", RArm, {-5.5f, 32.5f, 0}},
    {"mixamorig_RightHand", RForeArm, {-5.5f, 26.5f, 0}},
    {"mixamorig_LeftShoulder", Spine2, {2, 39.5f, 0}},
    {"mixamorig_LeftArm", LShoulder, {5.5f, 39.5f, 0}},
    {"mixamorig_LeftForeArm", LArm, {5.5f, 32.5f, 0}},
    {"mixamorig_LeftHand", LForeArm, {5.5f, 26.5f, 0}},
    {"mixamorig_RightUpLeg", Hips, {-2.6f, 24.5f, 0}},
    {"mixamorig_RightLeg", RUpLeg, {-2.6f, 13.5f, 0}},
    {"mixamorig_RightFoot", RLeg, {-2.6f, 3, 0}},
    {"mixamorig_RightToeBase", RFoot, {-2.6f, 0.8f, -2.5f}},
    {"mixamorig_LeftUpLeg", Hips, {2.6f, 24.5f, 0}},
    {"mixamorig_LeftLeg", LUpLeg, {2.6f, 13.5f, 0}},
    {"mixamorig_LeftFoot", LLeg, {2.6f, 3, 0}},
    {"mixamorig_LeftToeBase", LFoot, {2.6f, 0.8f, -2.5f}},
}};

// ------------------------------------------------------------------------------------------
// Looks

enum class Hat { None, Hood, Straw, Kabuto, KnightHelm, Tokin, Headband, Antlers, Bandana };
enum class Hair { None, Short, Long, Ponytail, Spiky, TwinBuns, Bob, Topknot };
enum class Mask { None, LowerWrap, FullWrap, TenguFace, FaceGuard };
enum class Robe { None, LongRobe, Skirt, Hakama, ShortSkirt };

// The first seven colours have no defaults and lookOf fills them by position, so reordering them
// would recolour the fighters without a compile error. The remaining fields default to a plain
// short-haired figure with no extras.
struct Look {
    uint32_t skin, hair, top, accent, legs, shoes, belt;
    Hat hat = Hat::None;
    uint32_t hatColor = 0, hatAccent = 0;
    Hair hairStyle = Hair::Short;
    Mask mask = Mask::None;
    uint32_t maskColor = 0;
    Robe robe = Robe::None;
    uint32_t robeColor = 0;
    bool apron = false;
    bool shoulderPlates = false;
    bool scarf = false;
    uint32_t scarfColor = 0;
    bool beard = false;
    bool beads = false;
    bool wings = false;
    bool sash = false;
    bool bell = false;
    float bulk = 1;  // chest width factor
};

// Each case assigns a whole new Look from seven colours, which puts the other fields back to their
// defaults, so the extras have to be set after that line. The default case serves id 12 and also
// any id outside the table.
Look lookOf(int id) {
    Look l{};
    switch (id) {
        case 0:  // hooded wanderer in a long brown robe
            l = {0xF1C9A5, 0x5A3A22, 0xE8DCC0, 0x8A5A2B, 0x6B4A2E, 0x3A2818, 0x3A2818};
            l.hat = Hat::Hood; l.hatColor = 0x7A5230;
            l.robe = Robe::LongRobe; l.robeColor = 0x7A5230;
            l.hairStyle = Hair::Short;
            break;
        case 1:  // housekeeper: black dress, white apron, frilled headband
            l = {0xF6D5BC, 0x4A2C1E, 0x1E1E2A, 0xFFFFFF, 0x1E1E2A, 0x101010, 0xFFFFFF};
            l.robe = Robe::Skirt; l.robeColor = 0x1E1E2A; l.apron = true;
            l.hairStyle = Hair::Long; l.hat = Hat::Headband; l.hatColor = 0xFFFFFF;
            break;
        case 2:  // ninja in navy with a red headband
            l = {0xE9B996, 0x15151F, 0x1F2A44, 0x3C4A66, 0x1F2A44, 0x15151F, 0x7A1E1E};
            l.mask = Mask::FullWrap; l.maskColor = 0x1F2A44;
            l.hat = Hat::Headband; l.hatColor = 0xC62828;
            l.hairStyle = Hair::None;
            break;
        case 3:  // brawler with a purple bob and green jacket
            l = {0xC98E63, 0x6A2C91, 0x2E8B57, 0xF2C230, 0x222222, 0xEEEEEE, 0xF2C230};
            l.hairStyle = Hair::Bob; l.scarf = true; l.scarfColor = 0xF2C230;
            break;
        case 4:  // bald warrior monk in saffron with beads and a grey beard
            l = {0xB5835A, 0x9E9E9E, 0xE8871E, 0x8E1B1B, 0xE8871E, 0x4A3420, 0x8E1B1B};
            l.hairStyle = Hair::None; l.beard = true; l.beads = true; l.sash = true;
            l.robe = Robe::LongRobe; l.robeColor = 0xE8871E; l.bulk = 1.15f;
            break;
        case 5:  // red-ponytailed duelist in a white tunic with a red sash
            l = {0xF3CFB3, 0xC0392B, 0xF4F4F0, 0xC0392B, 0x4E342E, 0x6D4C41, 0xC0392B};
            l.hairStyle = Hair::Ponytail; l.sash = true;
            break;
        case 6:  // blue-armoured samurai with a horned helmet
            l = {0xE3B48F, 0x111111, 0x23408E, 0xD4AF37, 0x2B2B3A, 0x1A1A1A, 0xD4AF37};
            l.hat = Hat::Kabuto; l.hatColor = 0x23408E; l.hatAccent = 0xD4AF37;
            l.shoulderPlates = true; l.robe = Robe::Hakama; l.robeColor = 0x2B2B3A; l.hairStyle = Hair::None;
            l.bulk = 1.1f;
            break;
        case 7:  // kunoichi in violet with a long ponytail and a pink scarf
            l = {0xF2CBB0, 0x141414, 0x5E2B7E, 0xE91E63, 0x3B1A4F, 0x141414, 0xE91E63};
            l.hairStyle = Hair::Ponytail; l.mask = Mask::LowerWrap; l.maskColor = 0x3B1A4F;
            l.scarf = true; l.scarfColor = 0xE91E63; l.robe = Robe::ShortSkirt; l.robeColor = 0x5E2B7E;
            break;
        case 8:  // knight in a closed steel helm with a red plume
            l = {0xE0B090, 0x3A2A1A, 0x9EA7B0, 0x1E4FA3, 0x6F7780, 0x3C4046, 0x3C2A1A};
            l.hat = Hat::KnightHelm; l.hatColor = 0xB8C0C8; l.hatAccent = 0xD32F2F;
            l.shoulderPlates = true; l.hairStyle = Hair::None; l.bulk = 1.15f;
            break;
        case 9:  // girl in a pink summer kimono with twin buns and a bell
            l = {0xF8D8C4, 0x1A1A1A, 0xF48FB1, 0xFFF176, 0xF48FB1, 0x8D6E63, 0xFFD54F};
            l.hairStyle = Hair::TwinBuns; l.robe = Robe::LongRobe; l.robeColor = 0xF48FB1; l.bell = true;
            break;
        case 10:  // red-armoured general with a tall golden crest and a black face guard
            l = {0xE0A982, 0x111111, 0xB71C1C, 0xFFC107, 0x4A0E0E, 0x1A1A1A, 0xFFC107};
            l.hat = Hat::Antlers; l.hatColor = 0xB71C1C; l.hatAccent = 0xFFC107;
            l.mask = Mask::FaceGuard; l.maskColor = 0x1A1A1A;
            l.shoulderPlates = true; l.robe = Robe::Hakama; l.robeColor = 0x4A0E0E; l.hairStyle = Hair::None;
            l.bulk = 1.15f;
            break;
        case 11:  // shrine maiden: white top, red wide trousers, long black hair with a white tie
            l = {0xF7D9C4, 0x0E0E0E, 0xFAFAFA, 0xD32F2F, 0xD32F2F, 0xF5F5F5, 0xD32F2F};
            l.hairStyle = Hair::Long; l.robe = Robe::Hakama; l.robeColor = 0xD32F2F;
            break;
        default:  // mountain spirit: red long-nosed face, little black cap, white pompoms, black wings
            l = {0xC62828, 0xEEEEEE, 0xE8E0C8, 0xFFFFFF, 0xE8E0C8, 0x3E2723, 0x5D4037};
            l.hat = Hat::Tokin; l.hatColor = 0x111111; l.mask = Mask::TenguFace; l.maskColor = 0xC62828;
            l.hairStyle = Hair::Long; l.wings = true; l.beads = true; l.robe = Robe::Hakama; l.robeColor = 0xE8E0C8;
            l.bulk = 1.1f;
            break;
    }
    return l;
}

// Lays the figure out in the bind pose, in model coordinates. at() binds the solids that follow to
// one joint and stays in force until the next call, so the order of the blocks matters: a part
// inserted between two others moves with whichever joint was named last. Each solid follows a
// single joint rigidly, so many neighbouring parts overlap to hide the gaps when a joint bends. bw
// widens the torso and the things fitted to it, not the arms and legs themselves.
void buildBody(MeshBuilder& b, const Look& L) {
    auto at = [&](int joint) { b.setJoint(joint); };
    const float bw = L.bulk;
    // Legs.
    for (int side = -1; side <= 1; side += 2) {
        const float x = 2.6f * static_cast<float>(side);
        at(side < 0 ? RUpLeg : LUpLeg);
        b.tube({x, 25, 0}, {x, 13.5f, 0}, 2.3f, 1.9f, 6, L.legs);
        at(side < 0 ? RLeg : LLeg);
        // The ball has the tube's radius at the knee, 1.9, and fills the wedge that opens when the
        // shin swings back.
        b.ellipsoid({x, 13.5f, 0}, {1.9f, 1.9f, 1.9f}, L.legs, 3, 6);
        b.tube({x, 13.5f, 0}, {x, 3.2f, 0}, 1.9f, 1.5f, 6, L.legs);
        at(side < 0 ? RFoot : LFoot);
        b.frustum({x, 0, -0.2f}, {3.2f, 4.8f}, {x, 3.4f, 0.2f}, {2.8f, 3.4f}, L.shoes);
        at(side < 0 ? RToe : LToe);
        b.frustum({x, 0, -3.6f}, {3.0f, 2.6f}, {x, 1.8f, -3.1f}, {2.6f, 1.6f}, L.shoes);
    }
    // Pelvis and torso.
    at(Hips);
    b.frustum({0, 22.5f, 0}, {8.2f, 5.4f}, {0, 28, 0}, {9 * bw, 5.8f}, L.legs);
    b.box({0, 28.2f, 0}, {9.6f * bw, 1.6f, 6.4f}, L.belt);
    at(Spine);
    b.frustum({0, 28.8f, 0}, {8.8f * bw, 5.6f}, {0, 33, 0}, {9.4f * bw, 6}, L.top);
    // The chest skips Spine1, which carries no solid and is not turned by any pose. Its lower edge
    // repeats the top edge of the part below, 9.4 by 6 at y 33 for bulk 1, so the torso closes
    // without a step.
    at(Spine2);
    b.frustum({0, 33, 0}, {9.4f * bw, 6}, {0, 40.5f, 0}, {11.5f * bw, 6.8f}, L.top);
    b.frustum({0, 40.5f, 0}, {11.5f * bw, 6.8f}, {0, 41.5f, 0}, {8 * bw, 5}, L.top);
    // Collar accent on the chest.
    b.frustum({0, 37.5f, -3.5f}, {3, 0.5f}, {0, 40.8f, -3.3f}, {4.5f, 0.5f}, L.accent, true);
    if (L.sash) {
        b.setTransform(trs({0, 34.5f, 0}, {0, 0, -38}));
        b.box({0, 0, 0}, {1.6f, 16, 7.4f}, L.belt);
        b.resetTransform();
    }
    if (L.beads) {
        for (int i = 0; i < 9; ++i) {
            // The angle runs from -1.2 to 1.2 radians over nine beads. Bead 4 gets 0 and so sits
            // at the top of the arc, at y 40.9, as the one white bead; the outer two hang at about
            // 38.7.
            const float a = -1.2f + 2.4f * static_cast<float>(i) / 8.f;
            b.ellipsoid({4.2f * std::sin(a) * bw, 37.5f + 3.4f * std::cos(a), -3.6f + 0.4f * std::fabs(a)}, {0.7f, 0.7f, 0.7f},
                        i == 4 ? 0xFFFFFF : 0x5D4037, 2, 5);
        }
    }
    if (L.shoulderPlates) {
        for (int side = -1; side <= 1; side += 2) {
            at(side < 0 ? RArm : LArm);
            const float x = 6.6f * static_cast<float>(side);
            b.frustum({x, 34.5f, 0}, {4.6f, 5.2f}, {x - 0.6f * static_cast<float>(side), 40.5f, 0}, {3.4f, 4.2f}, L.top);
            b.box({x, 34.3f, 0}, {4.8f, 0.6f, 5.4f}, L.accent);
        }
        // The plates moved the binding to the upper arms; the wings below name no joint and rely
        // on this return to the chest.
        at(Spine2);
    }
    if (L.wings) {
        for (int side = -1; side <= 1; side += 2) {
            const float s = static_cast<float>(side);
            // A single face has one front side and is not turned by triangle() outside a solid, so
            // each feather is added twice, with opposite winding, to be seen from front and back.
            b.triangle({s * 2, 40, 3.6f}, {s * 14, 44, 7}, {s * 10, 30, 6}, 0x1A1A1A);
            b.triangle({s * 2, 40, 3.6f}, {s * 10, 30, 6}, {s * 14, 44, 7}, 0x1A1A1A);
            b.triangle({s * 2, 36, 3.6f}, {s * 10, 30, 6}, {s * 6, 27, 4.8f}, 0x262626);
            b.triangle({s * 2, 36, 3.6f}, {s * 6, 27, 4.8f}, {s * 10, 30, 6}, 0x262626);
        }
    }
    if (L.scarf) {
        at(Spine2);
        b.tube({0, 41, 0}, {0, 42.3f, 0}, 4.2f, 3.8f, 8, L.scarfColor);
        b.frustum({1.5f, 33, 4.2f}, {2.4f, 0.5f}, {1, 41.5f, 3.4f}, {2.6f, 0.5f}, L.scarfColor);
        b.frustum({2.5f, 27, 5.6f}, {2.2f, 0.5f}, {1.5f, 33, 4.2f}, {2.4f, 0.5f}, L.scarfColor);
    }
    // Skirts and robes hang from the hips. Long ones part below the hips into two panels that
    // ride on the thighs, so a stride shows through the cloth instead of a gliding bell.
    if (L.robe != Robe::None) {
        at(Hips);
        const float bottom = L.robe == Robe::LongRobe ? 5.f : L.robe == Robe::Hakama ? 3.5f : L.robe == Robe::Skirt ? 12.f : 17.f;
        const float flare = L.robe == Robe::Hakama ? 7.6f : L.robe == Robe::ShortSkirt ? 6.4f : 6.8f;
        if (bottom > 10) {
            // A twist of 22.5 degrees, half of an eighth turn, puts a flat side of the tube to the
            // front instead of a corner.
            b.tube({0, 28.4f, 0}, {0, bottom, 0}, 5.0f * bw, flare, 8, L.robeColor, true, 22.5f);
        } else {
            const float split = 21.5f;
            // The radius the full cone would have at the split height, so the upper part keeps the
            // slope of the whole robe. For a Hakama with bulk 1 it is 5 + 2.6 * 6.9 / 24.9, about
            // 5.72.
            const float mid = 5.0f * bw + (flare - 5.0f * bw) * (28.4f - split) / (28.4f - bottom);
            b.tube({0, 28.4f, 0}, {0, split, 0}, 5.0f * bw, mid, 8, L.robeColor, true, 22.5f);
            for (int side = -1; side <= 1; side += 2) {
                const float x = static_cast<float>(side);
                at(side < 0 ? RUpLeg : LUpLeg);
                // The panels start 1.5 above the split, inside the upper part, so no gap shows
                // when a thigh swings. With seven sides the right panel has a corner towards +x;
                // 25.7 degrees, half a side, gives the left one a corner towards -x, so the two
                // are mirror images.
                b.tube({x * 1.9f, split + 1.5f, 0}, {x * 2.9f, bottom, 0}, mid * 0.62f, flare * 0.6f, 7, L.robeColor, true,
                       side < 0 ? 0.f : 25.7f);
            }
            at(Hips);
        }
        if (L.robe == Robe::Hakama) b.box({0, 26.5f, -4.3f}, {5, 4, 0.6f}, L.belt);
    }
    if (L.apron) {
        at(Hips);
        // The apron is two pieces because the lower one hangs from the hips and the upper one
        // moves with the chest; a single piece would cut into the body when the waist turns.
        b.frustum({0, 13.5f, -6.4f}, {7.5f, 0.5f}, {0, 27.5f, -5.2f}, {6, 0.5f}, 0xFFFFFF);
        at(Spine2);
        b.frustum({0, 33, -3.4f}, {5, 0.5f}, {0, 39, -3.7f}, {5.5f, 0.5f}, 0xFFFFFF);
    }
    // Arms.
    for (int side = -1; side <= 1; side += 2) {
        const float x = 5.5f * static_cast<float>(side);
        const bool right = side < 0;
        at(right ? RArm : LArm);
        b.ellipsoid({x, 39.3f, 0}, {2.1f, 2.1f, 2.1f}, L.top, 3, 6);
        b.tube({x, 39.5f, 0}, {x, 32.5f, 0}, 1.7f, 1.45f, 6, L.top);
        at(right ? RForeArm : LForeArm);
        b.tube({x, 32.5f, 0}, {x, 27.2f, 0}, 1.45f, 1.25f, 6, L.robe == Robe::LongRobe ? L.robeColor : L.skin);
        b.tube({x, 28.2f, 0}, {x, 27.0f, 0}, 1.55f, 1.5f, 6, L.accent);
        at(right ? RHand : LHand);
        b.ellipsoid({x, 25.9f, 0}, {1.5f, 1.6f, 1.5f}, L.mask == Mask::FullWrap ? 0x3C4A66 : L.skin, 3, 6);
    }
    // Neck and head.
    at(Neck);
    b.tube({0, 40.8f, 0}, {0, 43.6f, 0}, 1.9f, 1.7f, 6, L.skin);
    at(Head);
    const Vec3 hc(0, 47.6f, 0);
    const uint32_t face = L.mask == Mask::FullWrap ? L.maskColor : L.mask == Mask::TenguFace ? L.maskColor : L.skin;
    b.ellipsoid(hc, {4.8f, 5.1f, 4.8f}, face, 5, 8);
    // Eyes: white with dark pupils, looking forward (-z).
    for (int side = -1; side <= 1; side += 2) {
        const float ex = 1.7f * static_cast<float>(side);
        if (L.hat == Hat::KnightHelm) break;
        b.box({ex, 48, -4.55f}, {1.5f, 1.5f, 0.5f}, L.mask == Mask::TenguFace ? 0xFFEB3B : 0xFFFFFF);
        b.box({ex, 47.9f, -4.85f}, {0.8f, 1.1f, 0.3f}, 0x111111);
        if (L.mask != Mask::FullWrap) b.box({ex, 49.6f, -4.45f}, {1.8f, 0.45f, 0.5f}, L.hairStyle == Hair::None ? 0x4E342E : L.hair);
    }
    switch (L.mask) {
        case Mask::LowerWrap: b.frustum({0, 42.8f, 0}, {9.4f, 9.4f}, {0, 47, 0}, {9.8f, 9.8f}, L.maskColor); break;
        case Mask::FullWrap:
            b.box({0, 48, -4.3f}, {7.4f, 2.6f, 0.6f}, L.skin);  // the eye slit shows skin
            b.box({1.7f, 48, -4.6f}, {1.5f, 1.5f, 0.5f}, 0xFFFFFF);
            b.box({-1.7f, 48, -4.6f}, {1.5f, 1.5f, 0.5f}, 0xFFFFFF);
            b.box({1.7f, 47.9f, -4.9f}, {0.8f, 1.1f, 0.3f}, 0x111111);
            b.box({-1.7f, 47.9f, -4.9f}, {0.8f, 1.1f, 0.3f}, 0x111111);
            break;
        case Mask::TenguFace:
            b.tube({0, 46.8f, -4.2f}, {0, 47.8f, -12.5f}, 1.3f, 0.35f, 6, 0xD84343);
            b.box({0, 50.2f, -4.3f}, {6.5f, 0.9f, 0.8f}, 0xEEEEEE);  // bushy white brows
            break;
        case Mask::FaceGuard:
            b.frustum({0, 42.5f, -2.5f}, {7.5f, 4.5f}, {0, 47, -3.6f}, {8.6f, 2.6f}, L.maskColor);
            b.box({0, 45.3f, -5.1f}, {5, 0.5f, 0.6f}, 0xEEEEEE);  // teeth plate
            break;
        default: break;
    }
    if (L.beard) b.frustum({0, 41.5f, -3.4f}, {2.5f, 2.0f}, {0, 46, -3.8f}, {7.5f, 3.0f}, L.hair);
    // Hair.
    const uint32_t hair = L.hair;
    switch (L.hairStyle) {
        case Hair::Short: b.ellipsoid(hc + Vec3(0, 1.2f, 0.6f), {5.0f, 4.6f, 4.9f}, hair, 3, 8); break;
        case Hair::Long:
            b.ellipsoid(hc + Vec3(0, 1.2f, 0.6f), {5.1f, 4.7f, 5.0f}, hair, 3, 8);
            b.frustum({0, 36, 4.2f}, {8, 2.2f}, {0, 47, 3.6f}, {9.6f, 3.4f}, hair);
            if (L.hat == Hat::None) b.box({0, 40, 4.8f}, {3, 1.4f, 1.2f}, 0xFFFFFF);  // white tie
            break;
        case Hair::Ponytail:
            b.ellipsoid(hc + Vec3(0, 1.2f, 0.6f), {5.0f, 4.6f, 4.9f}, hair, 3, 8);
            b.ellipsoid({0, 51, 4.4f}, {1.6f, 1.6f, 1.6f}, L.accent, 2, 6);
            b.tube({0, 51, 5}, {0, 38, 8.5f}, 1.8f, 0.4f, 6, hair);
            break;
        case Hair::Spiky:
            b.ellipsoid(hc + Vec3(0, 1.2f, 0.6f), {5.0f, 4.6f, 4.9f}, hair, 3, 8);
            for (int i = 0; i < 6; ++i) {
                const float a = static_cast<float>(i) * 1.047f;
                b.tube(hc + Vec3(std::sin(a) * 2.5f, 3.5f, std::cos(a) * 2.5f + 0.8f),
                       hc + Vec3(std::sin(a) * 5.5f, 7.5f, std::cos(a) * 5.5f + 1.5f), 1.6f, 0, 4, hair);
            }
            break;
        case Hair::TwinBuns:
            b.ellipsoid(hc + Vec3(0, 1.2f, 0.6f), {5.0f, 4.6f, 4.9f}, hair, 3, 8);
            b.ellipsoid(hc + Vec3(-3.6f, 4.6f, 1.2f), {2.2f, 2.2f, 2.2f}, hair, 3, 6);
            b.ellipsoid(hc + Vec3(3.6f, 4.6f, 1.2f), {2.2f, 2.2f, 2.2f}, hair, 3, 6);
            b.box(hc + Vec3(-2.6f, 3.2f, -0.6f), {1.4f, 1.4f, 1.4f}, L.accent);  // flower pins
            b.box(hc + Vec3(2.6f, 3.2f, -0.6f), {1.4f, 1.4f, 1.4f}, L.accent);
            break;
        case Hair::Bob:
            b.ellipsoid(hc + Vec3(0, 0.6f, 0.7f), {5.4f, 5.2f, 5.2f}, hair, 4, 8);
            b.box(hc + Vec3(0, 2.8f, -4.1f), {8, 1.8f, 1.2f}, hair);  // fringe
            break;
        case Hair::Topknot:
            b.ellipsoid(hc + Vec3(0, 1.2f, 0.6f), {5.0f, 4.6f, 4.9f}, hair, 3, 8);
            b.tube(hc + Vec3(0, 4.5f, 0.5f), hc + Vec3(0, 7, 2.5f), 1.2f, 0.8f, 5, hair);
            break;
        default: break;
    }
    // Headwear.
    switch (L.hat) {
        case Hat::Hood:
            b.ellipsoid(hc + Vec3(0, 0.8f, 0.9f), {5.8f, 6.0f, 5.8f}, L.hatColor, 4, 8);
            b.tube(hc + Vec3(0, 4.2f, 3.2f), {0, 40, 7.2f}, 2.5f, 0.6f, 5, L.hatColor);  // hood tail
            b.box(hc + Vec3(0, 4.6f, -4.6f), {7.6f, 1.5f, 1.0f}, L.hatColor);           // brim shading the eyes
            break;
        case Hat::Straw: b.tube(hc + Vec3(0, 3.5f, 0), hc + Vec3(0, 8, 0), 10, 0, 10, L.hatColor); break;
        case Hat::Kabuto:
            b.ellipsoid(hc + Vec3(0, 1.6f, 0.3f), {5.4f, 5.0f, 5.4f}, L.hatColor, 3, 8);
            b.tube(hc + Vec3(0, -1.2f, 1.2f), hc + Vec3(0, -4.6f, 3), 6.4f, 7.8f, 8, L.hatColor);  // neck guard
            b.tube(hc + Vec3(-1.2f, 4.6f, -4.4f), hc + Vec3(-6.2f, 11.5f, -5.2f), 0.8f, 0.2f, 4, L.hatAccent);
            b.tube(hc + Vec3(1.2f, 4.6f, -4.4f), hc + Vec3(6.2f, 11.5f, -5.2f), 0.8f, 0.2f, 4, L.hatAccent);
            b.box(hc + Vec3(0, 4.2f, -4.8f), {2.4f, 2.0f, 0.6f}, L.hatAccent);
            break;
        case Hat::KnightHelm:
            // The twist turns a flat side of the eight-sided helm to the front. At the height of
            // the eye slit that side is about 5.06 from the axis, and the slit box spans 5.05 to
            // 5.55, so it stands out from the steel.
            b.tube(hc + Vec3(0, -4.5f, 0), hc + Vec3(0, 4.0f, 0), 5.6f, 5.4f, 8, L.hatColor, true, 22.5f);
            b.ellipsoid(hc + Vec3(0, 4.0f, 0), {5.4f, 2.6f, 5.4f}, L.hatColor, 2, 8);
            b.box(hc + Vec3(0, 0.6f, -5.3f), {7.5f, 0.9f, 0.5f}, 0x111111);  // eye slit
            b.box(hc + Vec3(0, -2, -5.3f), {0.8f, 4, 0.5f}, 0x55606A);
            b.tube(hc + Vec3(0, 6.2f, -1), hc + Vec3(0, 8.5f, 7.5f), 1.8f, 0.6f, 5, L.hatAccent);  // plume
            break;
        case Hat::Tokin:
            b.tube(hc + Vec3(0, 4.4f, -2.2f), hc + Vec3(0, 7.2f, -2.2f), 2.2f, 1.2f, 6, L.hatColor);
            b.ellipsoid({-2, 38.5f, -3.8f}, {1.2f, 1.2f, 1.2f}, 0xFFFFFF, 3, 6);
            b.ellipsoid({2, 38.5f, -3.8f}, {1.2f, 1.2f, 1.2f}, 0xFFFFFF, 3, 6);
            break;
        case Hat::Headband:
            b.tube(hc + Vec3(0, 2.2f, 0), hc + Vec3(0, 3.4f, 0), 5.15f, 5.05f, 10, L.hatColor);
            // White doubles as the switch between two shapes: a coloured band gets two loose ends
            // at the back, a white one the housekeeper's frill.
            if (L.hatColor != 0xFFFFFF) {
                b.tube(hc + Vec3(0, 2.8f, 4.8f), hc + Vec3(-1.5f, -2.5f, 9), 0.7f, 0.3f, 4, L.hatColor);
                b.tube(hc + Vec3(0, 2.8f, 4.8f), hc + Vec3(1.8f, -3.5f, 8.5f), 0.7f, 0.3f, 4, L.hatColor);
            } else {
                b.box(hc + Vec3(0, 4.6f, -2.4f), {6, 1.6f, 1}, 0xFFFFFF);  // frill
            }
            break;
        case Hat::Antlers:
            b.ellipsoid(hc + Vec3(0, 1.6f, 0.3f), {5.4f, 5.0f, 5.4f}, L.hatColor, 3, 8);
            b.tube(hc + Vec3(0, -1.2f, 1.2f), hc + Vec3(0, -4.6f, 3), 6.4f, 7.8f, 8, L.hatColor);
            for (int side = -1; side <= 1; side += 2) {
                const float s = static_cast<float>(side);
                b.tube(hc + Vec3(s * 1.5f, 4.6f, -4.2f), hc + Vec3(s * 4.5f, 12, -5.5f), 0.8f, 0.45f, 4, L.hatAccent);
                b.tube(hc + Vec3(s * 4.5f, 12, -5.5f), hc + Vec3(s * 4.0f, 17, -4.5f), 0.45f, 0.1f, 4, L.hatAccent);
                b.tube(hc + Vec3(s * 3.5f, 9.5f, -5.2f), hc + Vec3(s * 7.5f, 12.5f, -5.5f), 0.4f, 0.1f, 4, L.hatAccent);
            }
            break;
        case Hat::Bandana: b.ellipsoid(hc + Vec3(0, 1.6f, 0.4f), {5.2f, 4.4f, 5.2f}, L.hatColor, 3, 8); break;
        default: break;
    }
    if (L.bell) b.ellipsoid({0, 27, -5}, {1.1f, 1.1f, 1.1f}, 0xFFC107, 3, 6);
    // Solids added after this would be unskinned. The mesh stays skinned, since that flag is set
    // as each triangle is added.
    b.setJoint(-1);
}

// ------------------------------------------------------------------------------------------
// Animation

enum class Ease { Linear, InOut, Out, In };

// Each curve maps 0 to 0 and 1 to 1, so key poses are hit exactly. A quarter of the way in, InOut
// gives 0.16, Out 0.44 and In 0.06: Out arrives gently, In arrives at full speed.
float ease(Ease e, float t) {
    switch (e) {
        case Ease::InOut: return t * t * (3 - 2 * t);
        case Ease::Out: return 1 - (1 - t) * (1 - t);
        case Ease::In: return t * t;
        default: return t;
    }
}

// A key pose: Euler degrees per joint, an offset of the hips and, for the sword hand, the
// direction the blade points in model space (yaw 0 = forward, +yaw = towards the right side,
// pitch = elevation of the blade after the stance's weapon roll).
struct Pose {
    // Zero rotation in every joint is the bind pose. An entry for RHand has no effect, because
    // localRotations replaces it with the rotation solved from the blade angles.
    std::array<Vec3, kJoints> rot{};
    Vec3 hips{0};
    float bladeYaw = 0, bladePitch = 0, bladeRoll = 0;
    // The setters replace the whole value and do not add to it: after copying a stance, r(Spine,
    // 0, 25, 0) drops the stance's Spine angles, while joints that are not named keep theirs.
    // off() is likewise measured from the bind position, not from the copied pose.
    Pose& r(int j, float x, float y, float z) { rot[static_cast<size_t>(j)] = {x, y, z}; return *this; }
    Pose& off(float x, float y, float z) { hips = {x, y, z}; return *this; }
    Pose& blade(float yaw, float pitch, float roll = 0) { bladeYaw = yaw; bladePitch = pitch; bladeRoll = roll; return *this; }
};

// The ease shapes the stretch that ends at this key, so the one on a clip's first key is not used.
// Two neighbouring keys with the same pose hold it between their times.
struct Key {
    float t;
    Pose pose;
    Ease ease = Ease::InOut;
};

// Angles are mixed as plain numbers, not by the shortest way round. That is what lets clip_attack4
// turn through a full circle: from -120 to -300 degrees the halfway point is -210.
Pose lerp(const Pose& a, const Pose& b, float f) {
    Pose p;
    for (size_t j = 0; j < kJoints; ++j) p.rot[j] = glm::mix(a.rot[j], b.rot[j], f);
    p.hips = glm::mix(a.hips, b.hips, f);
    p.bladeYaw = a.bladeYaw + (b.bladeYaw - a.bladeYaw) * f;
    p.bladePitch = a.bladePitch + (b.bladePitch - a.bladePitch) * f;
    p.bladeRoll = a.bladeRoll + (b.bladeRoll - a.bladeRoll) * f;
    return p;
}

// Expects at least one key, sorted by time, and holds the first or last pose outside their range.
// In clip_attack1 at 515 ms the keys at 470 and 560 apply: f is 45 / 90 = 0.5, and Ease::In turns
// it into 0.25, so the pose has covered only a quarter of the way.
Pose sampleKeys(const std::vector<Key>& keys, float t) {
    if (t <= keys.front().t) return keys.front().pose;
    for (size_t i = 1; i < keys.size(); ++i)
        if (t <= keys[i].t) {
            const float span = keys[i].t - keys[i - 1].t;
            const float f = span > 0 ? (t - keys[i - 1].t) / span : 1;
            return lerp(keys[i - 1].pose, keys[i].pose, ease(keys[i].ease, f));
        }
    return keys.back().pose;
}

// Local joint rotations of a pose, with the sword hand solved so the blade points as asked
// once the weapon is rolled by weaponRZ about the hand's z axis.
std::array<Quat, kJoints> localRotations(const Pose& p, float weaponRZ) {
    std::array<Quat, kJoints> q;
    for (size_t j = 0; j < kJoints; ++j) q[j] = eulerDeg(p.rot[j].x, p.rot[j].y, p.rot[j].z);
    Quat parent(1, 0, 0, 0);
    // The product of the ancestors' rotations, hips first, is the forearm's rotation in model
    // space. The list must name each ancestor of RHand in kSkeleton in that order, or the blade
    // would drift with the joint left out.
    for (int j : {Hips, Spine, Spine1, Spine2, RShoulder, RArm, RForeArm}) parent = parent * q[static_cast<size_t>(j)];
    // Hand +x is the blade: turn it forward (-z), then by yaw to the right, raise by pitch.
    const Quat target = glm::angleAxis((90.f + p.bladeYaw) * engine::kDegToRad, Vec3(0, 1, 0)) *
                        glm::angleAxis((p.bladePitch - weaponRZ) * engine::kDegToRad, Vec3(0, 0, 1)) *
                        glm::angleAxis(p.bladeRoll * engine::kDegToRad, Vec3(1, 0, 0));
    // Dividing out the arm makes the blade direction independent of the body: changing an elbow or
    // the spine moves the hand but does not turn the sword. Without blade roll, a weaponRZ of 30
    // and a pitch of 0 tilt the hand to -30, and the weapon's own roll brings the blade back to
    // level. A turn of the hips therefore needs a matching change of bladeYaw, as in clip_attack4.
    q[RHand] = glm::normalize(glm::inverse(parent) * target);
    return q;
}

// weaponRZ is both used to solve the hand and written into the clip's extras, so the weapon has to
// be rolled by that same angle for the blade to point as authored. Keys are in time order from 0,
// and durationMs equals the last key's time.
struct ClipDef {
    std::string name;
    float durationMs;
    float weaponRZ;
    std::vector<Key> keys;
};

// Stances shared by several clips.
Pose ready() {
    // Signs used by the stances below: positive x swings an arm or thigh forward and bends an
    // elbow, negative x bends a knee, and positive y turns towards the fighter's right.
    Pose p;
    p.r(Spine, 0, -5, 0).r(Spine2, 0, -5, 0).r(Head, -3, 10, 0);
    p.r(RArm, 20, 0, -8).r(RForeArm, 55, 0, 0);
    p.r(LArm, 10, 0, 12).r(LForeArm, 35, 0, 0).r(LHand, 0, 0, 10);
    p.r(RUpLeg, 8, 0, -3).r(RLeg, -10, 0, 0).r(RFoot, 2, 0, 0);
    p.r(LUpLeg, -6, 0, 3).r(LLeg, -8, 0, 0).r(LFoot, 10, 0, 0);
    p.off(0, -0.6f, 0);
    p.blade(38, -38);  // held low and out to the side, so the blade reads from the front
    return p;
}

// Turning the hips 84 degrees about x tips the whole body over backwards, face up and head towards
// +z. The offset of -22.5 brings the hips from 26 down to 3.5, roughly half the depth of the
// torso, so the body rests on the floor.
Pose lyingOnBack() {
    Pose p;
    p.r(Hips, 84, 0, 0).r(Spine, 4, 0, 0).r(Spine2, 2, 0, 0).r(Head, -10, 25, 0);
    p.r(RArm, 150, 0, -60).r(RForeArm, 20, 0, 0).r(LArm, 160, 0, 70).r(LForeArm, 25, 0, 0);
    // Folded, not a plank: one knee drawn up, the other leg bent at hip and knee.
    p.r(RUpLeg, 58, 0, -10).r(RLeg, -95, 0, 0).r(LUpLeg, 24, 0, 10).r(LLeg, -38, 0, 0);
    p.r(RFoot, 30, 0, 0).r(LFoot, 20, 0, 0);
    p.off(0, -22.5f, 2);
    p.blade(120, -20);
    return p;
}

// The opposite tip of the hips, -84, lays the body face down with the head towards -z, at the same
// hip height of 3.5. The y turn is applied after the x tip, so it swings the lying body 25 degrees
// across the floor.
Pose lyingOnFace() {
    Pose p;
    p.r(Hips, -84, -25, 0).r(Spine, -4, 0, 0).r(Head, 20, -40, 0);
    p.r(RArm, -40, 0, -70).r(RForeArm, -30, 0, 0).r(LArm, -30, 0, 80).r(LForeArm, -40, 0, 0);
    p.r(RUpLeg, -4, 0, -10).r(RLeg, -35, 0, 0).r(LUpLeg, 30, 0, 14).r(LLeg, -75, 0, 0);
    p.off(0, -22.5f, -2);
    p.blade(-70, -5);
    return p;
}

// Idle, walk and run end on the pose they start with, so they can repeat without a jump; the fall
// clips end lying, and clip_getUp begins with the very pose that ends clip_down1. The window times
// named in the comments are not enforced by anything here: moving a key changes where the blade is
// inside them.
std::vector<ClipDef> clipDefs() {
    std::vector<ClipDef> clips;
    const Pose rd = ready();

    {   // Breathing guard, two slow breaths.
        Pose a = rd, b = rd;
        b.off(0, -1.0f, 0).r(Spine2, -3, -6, 0).r(Head, -1, 12, 0).r(RForeArm, 60, 0, 0).r(LForeArm, 40, 0, 0);
        b.blade(42, -34);
        clips.push_back({"clip_idle", 2000, 0, {{0, a}, {1000, b}, {2000, a}}});
    }
    {   // Walk: two steps, counter-swinging arm, sword carried up.
        // The sign of s swaps the legs: the leading thigh swings 28 degrees forward with a nearly
        // straight knee, the trailing one 28 back with the knee bent 22. The left arm goes forward
        // with the right leg, while the sword arm stays put and carries the blade.
        auto step = [&](float s) {  // s = +1: right foot forward
            Pose p;
            p.r(Spine, 0, 6 * s, 0).r(Spine2, 2, 4 * s, 0).r(Head, 0, -8 * s, 0);
            p.r(RUpLeg, 28 * s, 0, 0).r(RLeg, s > 0 ? -6.f : -22.f, 0, 0).r(RFoot, s > 0 ? -12.f : 18.f, 0, 0);
            p.r(LUpLeg, -28 * s, 0, 0).r(LLeg, s > 0 ? -22.f : -6.f, 0, 0).r(LFoot, s > 0 ? 18.f : -12.f, 0, 0);
            p.r(RArm, 30, 0, -10).r(RForeArm, 50, 0, 0);
            p.r(LArm, 30 * s, 0, 8).r(LForeArm, 25, 0, 0);
            p.off(0, -0.9f, 0);
            p.blade(-12, 35);
            return p;
        };
        auto pass = [&](float s) {
            // Halfway between the two steps both thighs are at 0. The leg coming through, the left
            // one for s = +1, is then lifted with a bent knee so that its foot clears the ground,
            // and the hips rise from -0.9 to 0.2, which gives the walk its bob.
            Pose p = lerp(step(1), step(-1), 0.5f);
            p.r(s > 0 ? LLeg : RLeg, -45, 0, 0).r(s > 0 ? LUpLeg : RUpLeg, 20, 0, 0);
            p.off(0, 0.2f, 0);
            return p;
        };
        clips.push_back({"clip_walk", 1000, 30,
                         {{0, step(1)}, {250, pass(1), Ease::Linear}, {500, step(-1), Ease::Linear},
                          {750, pass(-1), Ease::Linear}, {1000, step(1), Ease::Linear}}});
    }
    {   // Run: leaning stride, sword trailing low behind.
        auto stride = [&](float s) {
            Pose p;
            p.r(Spine, -14, 10 * s, 0).r(Spine2, -6, 6 * s, 0).r(Head, 14, -12 * s, 0);
            p.r(RUpLeg, 50 * s, 0, 0).r(RLeg, s > 0 ? -15.f : -75.f, 0, 0).r(RFoot, s > 0 ? -10.f : 30.f, 0, 0);
            p.r(LUpLeg, -50 * s, 0, 0).r(LLeg, s > 0 ? -75.f : -15.f, 0, 0).r(LFoot, s > 0 ? 30.f : -10.f, 0, 0);
            p.r(RArm, -35, 0, -18).r(RForeArm, 30, 0, 0);
            p.r(LArm, 55 * s, 0, 10).r(LForeArm, 70, 0, 0);
            p.off(0, -1.6f, 0);
            p.blade(170, -5);
            return p;
        };
        auto flight = [&](float s) {
            Pose p = lerp(stride(1), stride(-1), 0.5f);
            p.r(s > 0 ? LLeg : RLeg, -95, 0, 0).r(s > 0 ? RLeg : LLeg, -20, 0, 0);
            p.off(0, 0.8f, 0);
            return p;
        };
        // Out on the way up to each flight pose and In on the way down make the hips slow towards
        // the top and speed up towards the ground, like a thrown body; their offset travels
        // between -1.6 and 0.8.
        clips.push_back({"clip_run", 700, 30,
                         {{0, stride(1)}, {175, flight(1), Ease::Out}, {350, stride(-1), Ease::In},
                          {525, flight(-1), Ease::Out}, {700, stride(1), Ease::In}}});
    }
    {   // Level 1-2: a flat cut from the right side across the front. Window 525-600.
        Pose wind = rd, cock = rd, hit = rd, follow = rd, settle = rd, reach = rd;
        wind.r(Spine, 0, 25, 0).r(Spine2, 0, 25, 0).r(Head, 0, -25, 0).r(RArm, 20, 0, -55).r(RForeArm, 70, 0, 0)
            .r(LArm, 45, 0, 20).r(LForeArm, 60, 0, 0).off(0, -1.5f, 1).blade(95, 25);
        cock = wind;
        cock.r(Spine, 0, 35, 0).r(Spine2, 0, 30, 0).r(Head, 0, -35, 0).r(RArm, 15, 0, -70).off(0, -2, 1.5f).blade(115, 30);
        hit.r(Spine, 0, -10, 0).r(Spine2, 0, -10, 0).r(Head, 0, 10, 0).r(RArm, 88, -5, -5).r(RForeArm, 50, 0, 0)
            .r(LArm, -20, 0, 30).r(LForeArm, 20, 0, 0).r(RUpLeg, 30, 0, 0).r(RLeg, -25, 0, 0).r(LUpLeg, -20, 0, 0)
            .off(0, -2.5f, -4).blade(0, 0);
        follow.r(Spine, 0, -40, 0).r(Spine2, 0, -30, 0).r(Head, 0, 30, 0).r(RArm, 75, -50, 10).r(RForeArm, 20, 0, 0)
            .r(LArm, -30, 0, 45).r(RUpLeg, 30, 0, 0).r(RLeg, -25, 0, 0).r(LUpLeg, -20, 0, 0)
            .off(0, -2.5f, -4).blade(-115, -10);
        settle = follow;
        settle.r(Spine, 0, -30, 0).r(RArm, 60, -35, 5).off(0, -2, -10).blade(-95, -5);
        // The lunge comes after the blade has crossed the front with the elbow still bent, so the
        // cut meets a fighter close in and then, arm straight and body forward, one far out.
        reach = hit;
        reach.r(Spine, 0, -18, 0).r(RArm, 88, -15, -5).r(RForeArm, 5, 0, 0).off(0, -2.5f, -16).blade(-25, 0);
        // The body stays at -16 through the follow-through instead of sliding back while the blade
        // is still moving. settle was copied from follow earlier and keeps its own -10, the first
        // part of the way back.
        follow.off(0, -2.5f, -16);
        // In the window the blade swings from about 72 degrees right of forward to about 38 left.
        // At 525 ms the eased fraction from cock to hit is 0.37, giving 115 * 0.63; at 600 ms it
        // is 0.15 of the way from reach to follow, giving -25 - 90 * 0.15. Moving the keys around
        // it shifts this arc within the window.
        clips.push_back({"clip_attack1", 1000, 30,
                         {{0, rd}, {330, wind}, {470, cock, Ease::Out}, {560, hit, Ease::In}, {595, reach, Ease::Linear},
                          {660, follow, Ease::Out}, {780, settle}, {1000, rd}}});
    }
    {   // Level 3-4: a diagonal cut from high right down to low left. Window 450-550.
        Pose up = rd, top = rd, hit = rd, low = rd;
        up.r(Spine, -5, 20, 0).r(Spine2, -5, 15, 0).r(Head, 5, -15, 0).r(RArm, 150, 0, -40).r(RForeArm, 60, 0, 0)
            .r(LArm, 60, 0, 15).r(LForeArm, 50, 0, 0).off(0, -0.5f, 1).blade(140, 70);
        top = up;
        top.r(RArm, 165, 0, -35).r(Spine, -10, 25, 0).off(0, -0.2f, 1.5f).blade(160, 80);
        hit.r(Spine, 10, -8, 0).r(Spine2, 8, -8, 0).r(Head, -5, 8, 0).r(RArm, 95, 0, -10).r(RForeArm, 5, 0, 0)
            .r(LArm, -15, 0, 25).r(RUpLeg, 35, 0, 0).r(RLeg, -30, 0, 0).r(LUpLeg, -25, 0, 0)
            .off(0, -3, -15.5f).blade(-10, 10);
        low.r(Spine, 20, -30, 0).r(Spine2, 10, -20, 0).r(Head, -10, 20, 0).r(RArm, 40, -40, 15).r(RForeArm, 10, 0, 0)
            .r(LArm, -30, 0, 40).r(RUpLeg, 35, 0, 0).r(RLeg, -30, 0, 0).r(LUpLeg, -25, 0, 0)
            .off(0, -3.5f, -15.5f).blade(-80, -45);
        // At 450 ms the blade is still high on the right, at yaw 117.5 and pitch 62.5; at 550 ms
        // it is at yaw -62.5 and pitch -31, low on the left. low appears twice to hold the end of
        // the cut for 120 ms.
        clips.push_back({"clip_attack2", 950, 30,
                         {{0, rd}, {280, up}, {400, top, Ease::Out}, {500, hit, Ease::In}, {600, low, Ease::Out},
                          {720, low}, {950, rd}}});
    }
    {   // Level 5-6: a lunging thrust (the weapon is rolled upright). Window 350-475.
        Pose back = rd, thrust = rd, hold = rd;
        back.r(Spine, 0, 30, 0).r(Spine2, 0, 20, 0).r(Head, 0, -30, 0).r(RArm, -30, 0, -25).r(RForeArm, 100, 0, 0)
            .r(LArm, 70, 0, 20).r(LForeArm, 10, 0, 0).r(RUpLeg, -10, 0, 0).r(LUpLeg, 20, 0, 0).r(LLeg, -30, 0, 0)
            .off(0, -3, 2).blade(0, 5);
        // The reach comes from the elbow opening from 100 to 3 degrees while the hips go 8 units
        // forward. The blade's yaw stays 0 and its pitch goes only from 5 to 2, so the tip keeps
        // pointing ahead.
        thrust.r(Spine, -8, -20, 0).r(Spine2, -4, -10, 0).r(Head, 8, 20, 0).r(RArm, 85, 0, 5).r(RForeArm, 3, 0, 0)
            .r(LArm, -40, 0, 35).r(LForeArm, 10, 0, 0).r(RUpLeg, 50, 0, 0).r(RLeg, -45, 0, 0).r(LUpLeg, -35, 0, 0)
            .r(LLeg, -10, 0, 0).off(0, -4.5f, -6).blade(0, 2);
        hold = thrust;
        hold.r(RArm, 80, 0, 5).off(0, -4.2f, -5.5f).blade(3, 0);
        clips.push_back({"clip_attack3", 900, 90,
                         {{0, rd}, {240, back}, {330, back}, {410, thrust, Ease::In}, {560, hold, Ease::Out}, {900, rd}}});
    }
    {   // Level 7-9: a full turn with the arm out — the blade sweeps all round. Window 525-675.
        Pose crouch = rd, spinA = rd, spinB = rd, spinC = rd, end = rd;
        crouch.r(Hips, 0, 55, 0).r(Spine, 10, 15, 0).r(Head, 0, -40, 0).r(RArm, 40, 0, -60).r(RForeArm, 40, 0, 0)
            .r(LArm, 60, 0, 30).r(RUpLeg, 40, 0, -10).r(RLeg, -60, 0, 0).r(LUpLeg, -10, 0, 10).r(LLeg, -40, 0, 0)
            .off(0, -5, 0).blade(100, 10);
        spinA = crouch;
        spinA.r(Hips, 0, 40, 0).r(RArm, 10, 0, -85).r(RForeArm, 5, 0, 0).r(Spine, 0, 10, 0).off(0, -3, -1).blade(95, 5);
        spinB = spinA;
        // Hips and blade yaw have to change together, as the solved hand would otherwise keep the
        // sword pointing one way while the body spins. From spinA to spinC the blade stays 55
        // degrees to the right of the hips: 95 - 40, -65 + 120 and -245 + 300.
        spinB.r(Hips, 0, -120, 0).off(0, -2.5f, -3).blade(-65, 0);
        spinC = spinA;
        spinC.r(Hips, 0, -300, 0).off(0, -3, -2).blade(-245, 0);
        end = rd;
        // -360 faces the same way as 0 but lets the spin run on in its direction; a 0 here would
        // unwind it through 300 degrees.
        end.r(Hips, 0, -360, 0);
        end.blade(-368, 10);
        clips.push_back({"clip_attack4", 1100, 30,
                         {{0, rd}, {300, crouch}, {420, spinA, Ease::Out}, {620, spinB, Ease::Linear},
                          {900, spinC, Ease::Out}, {1100, end}}});
    }
    {   // Victory: crouch, sword raised, a big overhead cut, then a pose. Window 800-1000.
        Pose crouch = rd, raise = rd, top = rd, cut = rd, posed = rd;
        crouch.r(Spine, 20, 0, 0).r(RUpLeg, 45, 0, 0).r(RLeg, -70, 0, 0).r(LUpLeg, 45, 0, 0).r(LLeg, -70, 0, 0)
            .r(RFoot, 25, 0, 0).r(LFoot, 25, 0, 0).r(RArm, -20, 0, -30).r(LArm, -20, 0, 30).off(0, -6, 0).blade(170, -20);
        raise.r(Spine, -10, 0, 0).r(RArm, 170, 0, -15).r(RForeArm, 10, 0, 0).r(LArm, 120, 0, 40).r(RUpLeg, -20, 0, 0)
            .r(RLeg, -40, 0, 0).r(LUpLeg, 10, 0, 0).off(0, 0.5f, 0).blade(0, 95, 180);
        top = raise;
        top.r(RArm, 175, 0, -5).r(Spine, -15, 20, 0).blade(180, 70);
        cut.r(Spine, 25, -15, 0).r(Head, -10, 10, 0).r(RArm, 70, 0, -5).r(RForeArm, 0, 0, 0).r(LArm, -30, 0, 40)
            .r(RUpLeg, 50, 0, 0).r(RLeg, -50, 0, 0).r(LUpLeg, -30, 0, 0).off(0, -5, -3).blade(-5, -25);
        // The winner's pose: sword straight up to the sky, the other hand on the hip.
        posed.r(Spine, 6, -10, 0).r(Spine2, 4, -5, 0).r(Head, 12, 15, 0).r(RArm, 168, 0, -22).r(RForeArm, 12, 0, 0)
            .r(LArm, -5, 0, 42).r(LForeArm, 0, 0, -65).r(LHand, 0, 0, -20).r(RUpLeg, 10, 0, -10).r(LUpLeg, -8, 0, 10)
            .off(0, -0.8f, -1).blade(0, 86);
        clips.push_back({"clip_attack5", 1500, 60,
                         {{0, rd}, {250, crouch}, {550, raise, Ease::Out}, {780, top}, {900, cut, Ease::In},
                          {1100, cut, Ease::Out}, {1400, posed}, {1500, posed}}});
    }
    {   // Knocked flat on the back: the blow snaps the head and arms back, then the fall and a bounce.
        Pose snap = rd, air = lyingOnBack(), land = lyingOnBack(), bounce = lyingOnBack();
        snap.r(Spine, 25, 10, 0).r(Spine2, 20, 0, 0).r(Head, 35, 0, 0).r(RArm, 60, 0, -80).r(RForeArm, 30, 0, 0)
            .r(LArm, 70, 0, 85).r(LForeArm, 20, 0, 0).r(RUpLeg, -25, 0, 0).r(LUpLeg, 15, 0, 0).off(0, -1, 3).blade(150, 60);
        // A little past halfway between the snap and the floor pose, so the hips are tipped by 46
        // of their 84 degrees. The mixed hip offset is then overruled: at -9 the hips are 17 above
        // the floor, higher than the 13 the blend would give.
        air = lerp(snap, lyingOnBack(), 0.55f);
        air.off(0, -9, 5);
        bounce.off(0, -20.5f, 2.5f).r(Hips, 78, 0, 0).r(Head, -20, 25, 0);
        // In on the falling stretches and Out on the bounce give the body weight: the hips go from
        // 17 to 3.5, up to 5.5 and back. The last 200 ms hold the final pose.
        clips.push_back({"clip_down1", 1000, 30,
                         {{0, rd}, {110, snap, Ease::Out}, {380, air, Ease::In}, {560, land, Ease::In},
                          {680, bounce, Ease::Out}, {800, land, Ease::In}, {1000, land}}});
    }
    {   // Spun round by the blow and thrown face down.
        Pose twist = rd, air = lyingOnFace(), land = lyingOnFace(), bounce = lyingOnFace();
        twist.r(Hips, 0, -50, 0).r(Spine, 10, -30, 0).r(Spine2, 10, -20, 0).r(Head, 20, -40, 0)
            .r(RArm, 90, 0, -80).r(LArm, 40, 0, 80).r(RUpLeg, 20, 0, 0).r(LUpLeg, -20, 0, 0).off(0, -1, 2).blade(-120, 30);
        air = lerp(twist, lyingOnFace(), 0.5f);
        air.off(0, -8, 1);
        bounce.off(0, -20.5f, -2).r(Hips, -78, -25, 0);
        clips.push_back({"clip_down2", 1100, 30,
                         {{0, rd}, {140, twist, Ease::Out}, {420, air, Ease::In}, {620, land, Ease::In},
                          {740, bounce, Ease::Out}, {860, land, Ease::In}, {1100, land}}});
    }
    {   // Getting up from the back: sit, kneel, rise; standing by 55 % of the clip.
        Pose sit, kneel, rise = rd;
        // sit and kneel start from the bind pose, not from the guard, so a joint they do not name
        // is straight.
        sit.r(Hips, 30, 0, 0).r(Spine, -30, 0, 0).r(Spine2, -15, 0, 0).r(Head, -5, 0, 0)
            .r(RArm, -40, 0, -30).r(RForeArm, 20, 0, 0).r(LArm, -45, 0, 30).r(LForeArm, 30, 0, 0)
            .r(RUpLeg, 60, 0, -10).r(RLeg, -20, 0, 0).r(LUpLeg, 110, 0, 10).r(LLeg, -120, 0, 0).off(0, -20, 1).blade(110, -10);
        // The hip drop of 13 is fitted to the legs: the right hip comes to 11.5, and the 11 unit
        // thigh at 10 degrees puts the knee about 0.7 above the floor. Changing the thigh angle
        // means changing this offset.
        kneel.r(Spine, -25, 0, 0).r(Head, 10, 0, 0).r(RArm, 20, 0, -20).r(RForeArm, 40, 0, 0).r(LArm, 30, 0, 25)
            .r(LForeArm, 60, 0, 0).r(RUpLeg, 10, 0, 0).r(RLeg, -90, 0, 0).r(RFoot, 40, 0, 0).r(LUpLeg, 80, 0, 0)
            .r(LLeg, -80, 0, 0).off(0, -13, 0).blade(60, 5);
        rise.off(0, -2, 0);
        // Elbows and hands planted behind, the chest lifted: the push that starts the rise.
        Pose push = lyingOnBack();
        // Written last but played second. The hips' tilt falls steadily through the clip, 84, 62,
        // 30 and 0 degrees, so the body does not tip back on its way up.
        push.r(Hips, 62, 0, 0).r(Spine, -18, 0, 0).r(Spine2, -10, 0, 0).r(Head, -25, 0, 0)
            .r(RArm, -35, 0, -35).r(RForeArm, 35, 0, 0).r(LArm, -35, 0, 35).r(LForeArm, 35, 0, 0)
            .r(RUpLeg, 70, 0, -10).r(RLeg, -110, 0, 0).r(LUpLeg, 55, 0, 10).r(LLeg, -90, 0, 0).off(0, -21, 2);
        clips.push_back({"clip_getUp", 1000, 30,
                         {{0, lyingOnBack()}, {120, push, Ease::Out}, {240, sit}, {400, kneel}, {550, rise, Ease::Out},
                          {600, rd}, {1000, rd}}});
    }
    return clips;
}

}  // namespace

std::vector<uint8_t> buildCharacter(int id) {
    Glb glb;
    Palette palette;
    MeshBuilder body(palette);
    const Look look = lookOf(id);
    buildBody(body, look);

    // The palette image can be made only now: buildBody adds the colours as it goes, and an
    // earlier png() would leave their cells white.
    const int png = glb.addPngImage(palette.png(), "palette_chara" + std::to_string(id));
    const int tex = glb.addTexture(png, true);
    const int mat = glb.addMaterial("material_chara" + std::to_string(id), tex, Vec4(1), false, false, false);
    const int mesh = glb.addMesh("mesh_chara" + std::to_string(id), body.data(), mat);

    // Skeleton nodes under one root.
    const int root = glb.addNode("chara" + std::to_string(id), -1);
    std::vector<int> jointNodes(kJoints);
    std::vector<Mat4> ibm(kJoints);
    for (size_t j = 0; j < kJoints; ++j) {
        const auto& d = kSkeleton[j];
        const Vec3 local = d.parent < 0 ? d.pos : d.pos - kSkeleton[static_cast<size_t>(d.parent)].pos;
        jointNodes[j] = glb.addNode(d.name, d.parent < 0 ? root : jointNodes[static_cast<size_t>(d.parent)], local);
        // The bind pose has no rotation, so the inverse bind matrix is just a move by minus the
        // joint's absolute position. Rotations added to kSkeleton would have to be undone here
        // too.
        ibm[j] = glm::translate(Mat4(1.f), -d.pos);
    }
    const int skin = glb.addSkin("skeleton", jointNodes, ibm, jointNodes[0]);
    const int meshNode = glb.addNode("mesh_chara" + std::to_string(id), root, Vec3(0), Quat(1, 0, 0, 0), Vec3(1),
                                     nlohmann::json{{"chara", id}});
    glb.setNodeMesh(meshNode, mesh, skin);

    for (const auto& clip : clipDefs()) {
        // Bake at 40 keys a second plus every authored key, so eased segments keep their shape.
        std::vector<float> times;
        // The step matters most for the spin in clip_attack4: 160 degrees in 200 ms becomes 20
        // degrees per sample, whereas the 180 degrees from spinB to spinC would leave a rotation
        // between two bare keys without a defined short way.
        for (float t = 0; t < clip.durationMs; t += 25.f) times.push_back(t);
        for (const auto& k : clip.keys) times.push_back(k.t);
        times.push_back(clip.durationMs);
        // unique() compares neighbours only, so the times must be sorted first. Grid times, keys
        // and the duration often coincide, and samples less than half a millisecond apart are
        // merged. clip_attack1 gets 40 grid times, six keys that fall between them and the end at
        // 1000, 47 in all.
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end(), [](float a, float b) { return std::fabs(a - b) < 0.5f; }),
                    times.end());
        std::vector<Glb::Channel> channels(kJoints);
        std::vector<Quat> prev(kJoints, Quat(1, 0, 0, 0));
        for (size_t j = 0; j < kJoints; ++j) channels[j].node = jointNodes[j];
        for (float t : times) {
            const Pose p = sampleKeys(clip.keys, t);
            const auto q = localRotations(p, clip.weaponRZ);
            for (size_t j = 0; j < kJoints; ++j) {
                Quat r = q[j];
                // Keep neighbouring keys on the same hemisphere so spins interpolate the short way.
                if (!channels[j].rotations.empty() && glm::dot(prev[j], r) < 0) r = -r;
                // A quaternion and its negative are the same rotation. The adjusted sign is
                // stored, so one flip carries on to the following samples instead of being
                // compared with the raw value.
                prev[j] = r;
                channels[j].times.push_back(t / 1000.f);
                channels[j].rotations.push_back(r);
            }
            // An animated translation replaces the node's own, so the rest position has to be
            // included: the guard's -0.6 becomes 25.4. Only the hips move; the other joints keep
            // their bone lengths. One entry per time keeps this list as long as the channel's
            // times.
            channels[Hips].translations.push_back(kSkeleton[Hips].pos + p.hips);
        }
        glb.addAnimation(clip.name, channels, nlohmann::json{{"durationMs", clip.durationMs}, {"weaponRZ", clip.weaponRZ}});
    }
    return glb.serialize();
}

}  // namespace assetgen
