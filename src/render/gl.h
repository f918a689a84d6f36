#pragma once
// Thin helpers over OpenGL ES 3.0 (the same dialect as WebGL2). Internal to the renderer.

#include <GLES3/gl3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace render::gl {

// Compiles and links; on failure logs the driver's message and returns 0.
GLuint program(const char* name, const char* vertexSrc, const char* fragmentSrc);
// Logs and clears pending GL errors; returns how many there were.
int checkErrors(const char* where);

// Reads the current framebuffer's w x h pixels into straight RGBA, top row first.
std::vector<uint8_t> readPixels(int w, int h);

}  // namespace render::gl
