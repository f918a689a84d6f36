#pragma once
// The display tree: containers, bitmaps, text fields and buttons on a 2D canvas, touch events
// and hit testing. Renderer-agnostic: a renderer walks the tree and reads what it needs.
//
// Coordinates: canvas units, y down; rotation in degrees, clockwise on screen.
// Ownership: parents own children through shared_ptr; parent pointers are plain back links.

#include "runtime/display_events.h"
#include "runtime/display_objects.h"
#include "runtime/stage.h"
