#pragma once
// Allocations made by system libraries (the GL driver loads and keeps its own state for the
// process's life) are not ours to report; the leak checker ignores what is allocated inside
// this scope. A no-op without the sanitizers.

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
namespace backends {
struct SystemAllocs {
  SystemAllocs() { __lsan_disable(); }
  ~SystemAllocs() { __lsan_enable(); }
};
}  // namespace backends
#else
namespace backends {
struct SystemAllocs {
  SystemAllocs() {}  // user-provided, so a scope guard of this type is not "unused"
  ~SystemAllocs() {}
};
}  // namespace backends
#endif
