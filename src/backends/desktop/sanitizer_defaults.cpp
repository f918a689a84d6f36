// What the leak checker should know about the system libraries the window brings in: D-Bus
// and the X client keep allocations for the life of the process.
extern "C" {
const char* __lsan_default_suppressions();

__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libSDL2\n"
         "leak:libEGL\n"
         "leak:libGLX\n"
         "leak:libgallium\n"
         "leak:swrast_dri\n"
         "leak:libLLVM\n"
         "leak:libglapi\n"
         "leak:libopenal\n"
         "leak:libasound\n"
         "leak:libpulse\n"
         "leak:libubsan\n";
}
}
