#pragma once
// The windowed client: an SDL2 window with an OpenGL ES 3 context, the real clock, OpenAL
// sound and the platform services of a desktop computer. One call runs the game until the
// window closes (or the script quits).

#include "host/options.h"

namespace backends {

// Runs the game in a window; returns the process exit code (non-zero when the window or GL
// could not be opened, or a script expectation failed). ZANMORA_WINDOW=WxH, ZANMORA_STATS=1
// and ZANMORA_NO_VSYNC=1 in the environment size the window, show the statistics panel and
// drop vsync, whatever started the client.
int runDesktop(const host::Options& options);

}  // namespace backends
