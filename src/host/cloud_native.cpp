// Native clients: the shared server of --server URL, or the embedded cloud on loopback.
#include "host/host.h"
#include "services/cloud/make_cloud.h"

namespace host {

std::unique_ptr<platform::Cloud> platformCloud(const CloudSetup& s) {
  services::CloudOptions c;
  c.completions = s.completions;
  c.serverUrl = s.serverUrl;
  c.dataDir = s.dataDir;
  c.waitForAnswers = s.virtualClock;  // answers land at a fixed frame of the virtual clock
  // The embedded cloud keeps a virtual device's time, so that a run at --now passes the server
  // clock check as a device with a correct clock would.
  if (s.virtualClock && s.serverUrl.empty()) c.serverClockMs = s.deviceEpochMs;
  return services::makeCloud(c);
}

}  // namespace host
