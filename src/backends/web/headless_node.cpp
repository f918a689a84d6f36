// The headless driver built to WebAssembly, for node: the same game and the same script
// commands as the native `zanmora --headless`, to show both print the same lines.
#include <iostream>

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
  o.headless = true;
  return backends::headless::runHeadless(o);
}
