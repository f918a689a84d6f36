// The zanmora executable: the windowed client, or with --headless the same game on a virtual
// clock driven by a script.
#include <iostream>

#include "backends/desktop/desktop.h"
#include "backends/headless/session.h"
#include "host/host.h"

int main(int argc, char** argv) {
  host::Options o;
  if (auto status = host::readCommandLine(argc, argv, o, std::cerr)) return *status;
  return o.headless ? backends::headless::runHeadless(o) : backends::runDesktop(o);
}
