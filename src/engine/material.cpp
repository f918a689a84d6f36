/*
 * Applies colour tints and lets an animation read or write tint channels and material opacity by
 * name. A known name returns true; an unknown one returns false and changes nothing. Copies share
 * texture, lights, shadow and fog but get their own tint.
 */
#include "engine/material.h"

#include "engine/lights.h"

namespace engine {

// A red of 0.5 with multiplier 0.5 and offset 51 gives 0.25 + 0.2 = 0.45; sums outside 0..1 are
// clamped.
Vec4 ColorTransform::apply(const Vec4& c) const {
    return glm::clamp(Vec4(c.r * redMultiplier + redOffset / 255.f, c.g * greenMultiplier + greenOffset / 255.f,
                           c.b * blueMultiplier + blueOffset / 255.f, c.a * alphaMultiplier + alphaOffset / 255.f),
                      0.f, 1.f);
}

namespace {
// Reading and writing share this name table, so a new channel must be added here before it can be
// animated.
float* ctField(ColorTransform& c, std::string_view p) {
    if (p == "redMultiplier") return &c.redMultiplier;
    if (p == "greenMultiplier") return &c.greenMultiplier;
    if (p == "blueMultiplier") return &c.blueMultiplier;
    if (p == "alphaMultiplier") return &c.alphaMultiplier;
    if (p == "redOffset") return &c.redOffset;
    if (p == "greenOffset") return &c.greenOffset;
    if (p == "blueOffset") return &c.blueOffset;
    if (p == "alphaOffset") return &c.alphaOffset;
    return nullptr;
}
}  // namespace

bool ColorTransform::getTweenProperty(std::string_view prop, double& out) const {
    const float* f = ctField(const_cast<ColorTransform&>(*this), prop);
    if (!f) return false;
    out = *f;
    return true;
}

bool ColorTransform::setTweenProperty(std::string_view prop, double value) {
    float* f = ctField(*this, prop);
    if (!f) return false;
    *f = static_cast<float>(value);
    return true;
}

// Fields are copied one by one, so a new field keeps its default in the copy until it is listed
// here.
std::shared_ptr<Material> Material::clone() const {
    auto m = std::make_shared<Material>();
    m->name = name;
    m->extras = extras;
    m->texture = texture;
    m->color = color;
    m->alpha = alpha;
    m->blendMode = blendMode;
    m->lit = lit;
    m->bothSides = bothSides;
    m->smooth = smooth;
    m->repeat = repeat;
    m->mipmap = mipmap;
    m->lightPicker = lightPicker;
    m->shadowMethod = shadowMethod;
    m->fogMethod = fogMethod;
    m->diffuseWrap = diffuseWrap;
    // Copied because a tween on a shared tint would recolour both materials.
    if (colorTransform) m->colorTransform = std::make_shared<ColorTransform>(*colorTransform);
    return m;
}

bool Material::getTweenProperty(std::string_view prop, double& out) const {
    if (prop == "alpha") { out = alpha; return true; }
    return false;
}

bool Material::setTweenProperty(std::string_view prop, double value) {
    // Not clamped; a value below 1 makes transparent() true.
    if (prop == "alpha") { alpha = static_cast<float>(value); return true; }
    return false;
}

MaterialPtr makeColorMaterial(uint32_t color, float alpha) {
    auto m = std::make_shared<Material>();
    m->color = color;
    m->alpha = alpha;
    return m;
}

// A null texture leaves a plain white material, since colour keeps its default.
MaterialPtr makeTextureMaterial(const TexturePtr& texture, bool smooth, bool repeat, bool mipmap) {
    auto m = std::make_shared<Material>();
    m->texture = texture;
    m->smooth = smooth;
    m->repeat = repeat;
    m->mipmap = mipmap;
    return m;
}

}  // namespace engine
