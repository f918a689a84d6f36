#pragma once
// Everything the asset library hands out has a name, a kind and custom parameters.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

enum class AssetKind {
    Group,           // Object3D containers
    Mesh,
    Light,           // DirectionalLight
    LightPicker,     // the light set
    ShadowMethod,
    FogMethod,
    ParticleSystem,
    Camera,
    Geometry,
    Material,
    Texture,
    Skeleton,
    Animation,       // an AnimationClip
};


class Asset {
public:
    virtual ~Asset() = default;
    virtual AssetKind assetKind() const = 0;

    std::string name;
    // Custom parameters from the file ("name", "isObstacle", "isStatic", ...); an object or null.
    nlohmann::json extras;

    // A custom flag that is present and true (or a non-zero number).
    bool flag(const std::string& key) const;
    // A custom string, or fallback.
    std::string param(const std::string& key, const std::string& fallback = {}) const;
};

}  // namespace engine
