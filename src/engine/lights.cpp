/*
 * Copies a directional light by making a new one, filling its base fields and children, then its
 * light settings.
 */
#include "engine/lights.h"

namespace engine {

Object3DPtr DirectionalLight::clone() const {
    auto l = std::make_shared<DirectionalLight>();
    copyBaseInto(*l);
    l->direction = direction;
    l->color = color;
    l->diffuse = diffuse;
    l->specular = specular;
    l->ambientColor = ambientColor;
    l->ambient = ambient;
    return l;
}

}  // namespace engine
