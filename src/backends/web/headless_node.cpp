// The headless driver built to WebAssembly, for node: the same game and the same script
// commands as the native `zanmora --headless`, to show both print the same lines.
#include <iostream>

#include "backends/headless/session.h"
#include "host/host.h"

int main(int argc, char** argv) {
  host::Options o;
  if (auto status = host::readCommandLine(argc, argv, o, std::cerr)) return *status;
  o.headless = true;
  return backends::headless::runHeadless(o);
}
