#pragma once
// What the battle block of the controller needs at namespace scope.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/camera.h"
#include "engine/lights.h"
#include "engine/particles.h"
#include "engine/asset_library.h"
#include "game/battle/catalogue.h"
#include "game/battle/battle_state.h"
#include "game/battle/events.h"
#include "game/battle/fighter.h"
#include "game/battle/scene_types.h"
#include "game/battle/tween_target.h"
#include "game/replay/replay.h"
