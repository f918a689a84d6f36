// The browser: no embedded cloud; the client talks to the server named by the page (the one
// that serves it), and plays offline without one.
#include "host/host.h"
#include "runtime/log.h"
#include "services/cloud/cloud_client.h"

namespace host {

std::unique_ptr<platform::Cloud> platformCloud(const CloudSetup& s) {
  services::CloudClientOptions c;
  c.baseUrl = s.serverUrl;
  c.accountKey = s.serverUrl;
  c.dataDir = s.dataDir;
  // A browser cannot block on an answer: a virtual clock waits for it frame by frame instead.
  c.waitForAnswers = false;
  if (s.serverUrl.empty()) runtime::logWarn("no cloud server given; playing offline");
  return std::make_unique<services::CloudClient>(*s.completions, std::move(c));
}

}  // namespace host
