#include "game/app/game.h"
