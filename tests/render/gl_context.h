#pragma once
// A hidden window with an OpenGL ES 3 context for the renderer tests; they skip when the
// machine has no display (the test script runs them under a virtual one).

#include <SDL2/SDL.h>

#include <string>

struct GlContext {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  std::string why;

  // Shown, the window's swaps cost what they cost on a screen (the benchmark's case).
  GlContext(int w, int h, bool shown = false) {
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      why = SDL_GetError();
      return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    window = SDL_CreateWindow("render test", 0, 0, w, h, SDL_WINDOW_OPENGL | (shown ? 0 : SDL_WINDOW_HIDDEN));
    if (!window) {
      why = SDL_GetError();
      return;
    }
    gl = SDL_GL_CreateContext(window);
    if (!gl) why = SDL_GetError();
  }
  ~GlContext() {
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  bool ok() const { return gl != nullptr; }
};
