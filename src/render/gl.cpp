/*
 * Builds shader programs, drains GL's error queue and reads pixels back, reporting failures on
 * stderr. Programs go through two compiles and a link; a failure at either stage deletes the
 * objects made so far and yields 0, so callers test a single value. Nothing is stored between
 * calls, but all of it acts on the current GL context.
 */
#include "render/gl.h"

#include <cstdio>
#include <cstring>

namespace render::gl {

namespace {
GLuint compile(const char* name, GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "zanmora: shader %s (%s) failed: %s\n", name, type == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}
}  // namespace

GLuint program(const char* name, const char* vs, const char* fs) {
  GLuint v = compile(name, GL_VERTEX_SHADER, vs);
  GLuint f = compile(name, GL_FRAGMENT_SHADER, fs);
  // Both stages are compiled before this test, so one run logs the errors of both.
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // A shader still attached is only marked for deletion and goes when the program does, so the
  // linked program is unaffected.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    std::fprintf(stderr, "zanmora: program %s failed to link: %s\n", name, log);
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

int checkErrors(const char* where) {
  int n = 0;
  // The limit of 16 ends the loop even if GL keeps reporting errors.
  for (GLenum e; (e = glGetError()) != GL_NO_ERROR && n < 16; ++n)
    std::fprintf(stderr, "zanmora: GL error 0x%04x at %s\n", unsigned(e), where);
  return n;
}

std::vector<uint8_t> readPixels(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  if (w <= 0 || h <= 0) return px;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // GL's first row is the bottom one.
  std::vector<uint8_t> row(size_t(w) * 4);
  // Swaps rows from the outside in; with h = 5 it swaps 0 with 4 and 1 with 3, and the middle row
  // stays.
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* a = &px[size_t(y) * w * 4];
    uint8_t* b = &px[size_t(h - 1 - y) * w * 4];
    std::memcpy(row.data(), a, row.size());
    std::memcpy(a, b, row.size());
    std::memcpy(b, row.data(), row.size());
  }
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // the window is opaque
  return px;
}

}  // namespace render::gl
