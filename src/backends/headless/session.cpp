/*
 * Runs the game on a manual clock with no window. The constructor makes the services, gives the
 * host pointers to them and to the clock, then builds the frame driver on the host's runtime. A
 * caller boots first, runs until start-up is over, and only then plays frames or a script.
 * runHeadless takes that path for a command line and turns the outcome into an exit status.
 */
#include "backends/headless/session.h"

#include <chrono>
#include <iostream>

#include "game/app/game.h"
#include "runtime/files.h"
#include "runtime/runtime.h"

namespace backends::headless {

namespace {
int64_t realEpochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// libraryName and gameServices are not carried over here; the constructor reads them itself.
host::Options hostOptions(const SessionOptions& s) {
  host::Options o;
  o.headless = true;
  o.seed = s.seed;
  o.deviceWidth = s.device.width;
  o.deviceHeight = s.device.height;
  o.language = s.device.language;
  o.yearClass = s.device.yearClass;
  o.startEpochMs = s.startEpochMs;
  o.assetsDir = s.assetsDir;
  o.dataDir = s.dataDir;
  o.serverUrl = s.serverUrl;
  return o;
}
}  // namespace

SessionOptions sessionOptions(const host::Options& o) {
  SessionOptions so;
  so.device.width = o.deviceWidth;
  so.device.height = o.deviceHeight;
  // An empty language keeps the default that DeviceConfig came with.
  if (!o.language.empty()) so.device.language = o.language;
  so.device.yearClass = o.yearClass;
  so.startEpochMs = o.startEpochMs;
  so.seed = o.seed;
  so.assetsDir = o.assetsDir;
  so.dataDir = o.dataDir;
  so.serverUrl = o.serverUrl;
  return so;
}

// options_ is declared before clock_, so the clock can already read the start time from it.
Session::Session(SessionOptions options)
    : options_(std::move(options)), clock_(options_.startEpochMs ? options_.startEpochMs : realEpochMs(), 1000) {
  // Members die in reverse order, driver and host before services and clock, so the raw pointers
  // handed over below outlive their users.
  services_ = std::make_unique<Services>(options_.device);
  host::Backend b;
  b.clock = &clock_;
  b.services = services_->platform();
  b.virtualClock = true;
  b.artScale = 1;  // nobody looks at headless pixels
  b.libraryName = options_.libraryName;
  if (!options_.gameServices) {
    b.offline = true;
    // Set after platform() has filled the struct, so these two replace whatever it put there.
    b.services.rewardedVideo = &services_->rewardedVideo;
    b.services.notifications = &services_->notifications;
  }
  host_ = std::make_unique<host::Host>(hostOptions(options_), std::move(b));
  driver_ = std::make_unique<FrameDriver>(clock_, host_->rt(), services_->device);
}

Session::~Session() = default;

std::optional<std::string> Session::boot() { return host_->boot(); }

bool Session::runUntilStarted(int64_t maxMs) {
  game::Game& g = game();
  // Measured in real time, because the virtual clock does not move in this loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (!g.startupDone()) {
    if (g.loadingFilesLeft() > 0 && static_cast<int>(g.startupErrors().size()) >= g.loadingFilesLeft())
      return false;  // every file still missing has failed
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The clock stands still while the files arrive, so every run starts at the same moment.
    auto& q = rt().completions();
    // A completion can land between the first count and the wait, so the count is read again
    // before giving up.
    if (q.pending() == 0 && !q.awaitOutstanding() && q.pending() == 0) return false;  // nothing more will come
    rt().step();
  }
  return true;
}

void Session::frames(int n) { driver_->frames(n); }
void Session::wait(int64_t ms) { driver_->wait(ms); }

nlohmann::json Session::alert() const {
  const auto* a = services_->alerts.current();
  if (!a) return nullptr;
  return {{"title", a->title}, {"message", a->message}, {"buttons", a->buttons}};
}

int runHeadless(const host::Options& o) {
  std::vector<game::ScriptLine> script;
  // A run that cannot be loaded ends with status 2 before any session is built.
  if (!host::loadRun(o, script, std::cerr)) return 2;
  SessionOptions so = sessionOptions(o);
  so.gameServices = true;
  Session session(so);
  if (auto e = session.boot()) {
    std::cerr << "zanmora: cannot start: " << *e << "\n";
    return 1;
  }
  // Failed files are listed, but the script runs all the same and its result becomes the exit
  // status.
  if (!session.runUntilStarted()) {
    for (const auto& e : session.game().startupErrors()) std::cerr << "zanmora: start-up file failed: " << e << "\n";
  }
  return game::runScript(script, session.game(), session, std::cout, std::cerr);
}

}  // namespace backends::headless
