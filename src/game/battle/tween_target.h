#pragma once
// Engine objects are tween targets themselves.
#include <memory>

#include "engine/tweenable.h"
#include "runtime/tween.h"

namespace game {

struct TweenTargets {
    template <class T>
    std::shared_ptr<runtime::Tweenable> of(const std::shared_ptr<T>& obj) const {
        return obj;
    }
};

}  // namespace game
