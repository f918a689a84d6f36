#pragma once
// Lights and the looks that stages give materials: light set, shadow methods, fog.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/object3d.h"

namespace engine {

class DirectionalLight : public Object3D {
public:
    explicit DirectionalLight(std::string lightName = {}) : Object3D(std::move(lightName)) {}
    AssetKind assetKind() const override { return AssetKind::Light; }

    // Direction the light travels in world space.
    Vec3 direction{0, -1, 0};
    uint32_t color = 0xFFFFFF;
    float diffuse = 1;
    float specular = 0;
    uint32_t ambientColor = 0xFFFFFF;
    float ambient = 0.5f;

    Object3DPtr clone() const override;
};
using DirectionalLightPtr = std::shared_ptr<DirectionalLight>;

// The set of lights a material is lit by.
class LightPicker : public Asset {
public:
    AssetKind assetKind() const override { return AssetKind::LightPicker; }
    std::vector<DirectionalLightPtr> lights;
};
using LightPickerPtr = std::shared_ptr<LightPicker>;

enum class ShadowKind { Soft, Near };

// Soft: a filtered shadow map of `light` darkening by `alpha` (the opacity the weather sets).
// Near: wraps a base method and fades the shadow out beyond nearDistance, for close-ups.
class ShadowMethod : public Asset {
public:
    AssetKind assetKind() const override { return AssetKind::ShadowMethod; }
    ShadowKind kind = ShadowKind::Soft;
    DirectionalLightPtr light;
    float alpha = 0.7f;
    float epsilon = 0.002f;
    int numSamples = 5;
    float range = 1;
    std::shared_ptr<ShadowMethod> base;  // Near only
    float nearDistance = 4000;           // Near only
    float fadeRatio = 0.1f;              // Near only

    // The soft method whose opacity actually applies (itself, or a near method's base).
    const ShadowMethod& effective() const { return (kind == ShadowKind::Near && base) ? *base : *this; }
};
using ShadowMethodPtr = std::shared_ptr<ShadowMethod>;

// Linear distance fog.
class FogMethod : public Asset {
public:
    AssetKind assetKind() const override { return AssetKind::FogMethod; }
    float minDistance = 3000;
    float maxDistance = 12000;
    uint32_t color = 0x808080;
};
using FogMethodPtr = std::shared_ptr<FogMethod>;

}  // namespace engine
