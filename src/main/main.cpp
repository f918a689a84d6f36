// The zanmora executable: the windowed client, or with --headless the same game on a virtual
// clock driven by a script.
#include <iostream>

#include "backends/desktop/desktop.h"
#include "backends/headless/session.h"
#include "host/host.h"

int main(int argc, char** argv) {
  host::Options o;
  std::string error;
  switch (host::parseOptions(argc, argv, o, error)) {
    case host::Parsed::Help:
      host::usage(std::cerr, "");
      return 0;
    case host::Parsed::Error:
      return host::usage(std::cerr, error);
    case host::Parsed::Run:
      break;
  }
  return o.headless ? backends::headless::runHeadless(o) : backends::runDesktop(o);
}
