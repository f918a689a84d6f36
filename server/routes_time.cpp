// The time service: the server's clock for a signed-in player.
#include "server/api.h"

namespace server {

void serverDate(Api& api, const http::Request& req, http::Response& res, const std::string&) {
  std::string uid;
  if (!api.requireUser(req, res, uid)) return;
  sendJson(res, "{\"timestamp\":" + std::to_string(api.nowMs()) + "}");
}

}  // namespace server
