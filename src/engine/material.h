#pragma once
// Materials: textured or plain colour, lit or unlit, with the looks the stages give them.
#include <cstdint>
#include <memory>

#include "engine/asset.h"
#include "engine/geometry.h"
#include "engine/tweenable.h"

namespace engine {

class LightPicker;
class ShadowMethod;
class FogMethod;

// out = in * multiplier + offset / 255, per channel (offsets are 0..255 like the art tools use).
class ColorTransform : public Animatable {
public:
    float redMultiplier = 1, greenMultiplier = 1, blueMultiplier = 1, alphaMultiplier = 1;
    float redOffset = 0, greenOffset = 0, blueOffset = 0, alphaOffset = 0;

    Vec4 apply(const Vec4& rgba) const;

    bool getTweenProperty(std::string_view prop, double& out) const override;
    bool setTweenProperty(std::string_view prop, double value) override;
};
using ColorTransformPtr = std::shared_ptr<ColorTransform>;

enum class BlendMode { Normal, Alpha, Add };

class Material : public Asset, public Animatable {
public:
    AssetKind assetKind() const override { return AssetKind::Material; }

    // Textured when set, otherwise the plain colour.
    TexturePtr texture;
    uint32_t color = 0xFFFFFF;
    float alpha = 1;
    BlendMode blendMode = BlendMode::Normal;
    // Unlit materials ignore lights, shadows and fog-free looks alike.
    bool lit = true;
    bool bothSides = false;
    // Sampler settings.
    bool smooth = true;
    bool repeat = false;
    bool mipmap = true;

    std::shared_ptr<LightPicker> lightPicker;   // the light set
    std::shared_ptr<ShadowMethod> shadowMethod;
    std::shared_ptr<FogMethod> fogMethod;
    // Wrap-around diffuse: light reaches round the terminator by this factor (0 = off).
    float diffuseWrap = 0;
    // None means no tint.
    ColorTransformPtr colorTransform;

    bool textured() const { return texture != nullptr; }
    bool transparent() const { return blendMode != BlendMode::Normal || alpha < 1.f; }
    // Same settings, same shared texture, same looks; its own colour transform copy.
    std::shared_ptr<Material> clone() const;

    bool getTweenProperty(std::string_view prop, double& out) const override;   // "alpha"
    bool setTweenProperty(std::string_view prop, double value) override;
};
using MaterialPtr = std::shared_ptr<Material>;

MaterialPtr makeColorMaterial(uint32_t color, float alpha = 1);
MaterialPtr makeTextureMaterial(const TexturePtr& texture, bool smooth = true, bool repeat = false, bool mipmap = true);

}  // namespace engine
