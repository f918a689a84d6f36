/*
 * Turns an HTTP base into a WebSocket URL by swapping the scheme and replacing the path; a base
 * with neither scheme gives an empty string.
 */
#include "runtime/websocket.h"

namespace runtime {

std::string webSocketUrl(const std::string& httpBase, const std::string& path) {
  std::string base = httpBase;
  if (base.rfind("https://", 0) == 0) base = "wss://" + base.substr(8);
  else if (base.rfind("http://", 0) == 0) base = "ws://" + base.substr(7);
  else return {};
  const auto hostStart = base.find("//") + 2;
  const auto slash = base.find('/', hostStart);
  if (slash != std::string::npos) base.resize(slash);
  return base + path;
}

}  // namespace runtime
