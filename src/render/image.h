#pragma once
// PNG files for screenshots and the display tests.

#include <cstdint>
#include <string>
#include <vector>

#include "render/text.h"

namespace render {

bool writePng(const std::string& path, const Image& image);
// Reads a PNG as RGBA; empty on failure.
Image readPng(const std::string& path);

}  // namespace render
