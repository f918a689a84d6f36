// zanmora-server: the cloud and its operator commands.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/embedded.h"
#include "server/ghosts.h"
#include "server/nickname.h"
#include "server/rules.h"
#include "server/store.h"

namespace {

using nlohmann::json;

const char kUsage[] =
    "usage: zanmora-server COMMAND [OPTIONS]\n"
    "\n"
    "  serve      run the cloud; prints \"listening on HOST:PORT\" once it accepts requests\n"
    "             and stops cleanly on SIGINT or SIGTERM\n"
    "    --port N                 port to listen on, 0..65535 (default 0: a free one)\n"
    "    --host ADDR              address to listen on (default 127.0.0.1); 0.0.0.0 lets other\n"
    "                             devices on the network in\n"
    "    --house-ads DIR          serve the files of DIR under /houseAd/ (default: none)\n"
    "    --web DIR                serve the browser site in DIR at / beside the API\n"
    "    --allow-origin ORIGIN    a site elsewhere that may call the API (CORS), such as\n"
    "                             https://play.example, or * for any\n"
    "    --threads N              I/O threads, 1..4096 (default: one per core, at least 2)\n"
    "    --max-conns-per-addr N   connections one address may hold open (default 256)\n"
    "    --rate N                 requests per second per account, or per address when not\n"
    "                             signed in (default 20); 0 turns every limit below off\n"
    "    --burst N                requests an account may make at once (default 120)\n"
    "    --address-rate N         requests per second from one address (default 100)\n"
    "    --address-burst N        requests one address may make at once (default 600)\n"
    "    --signups-per-hour N     new accounts per address and hour, also at once (default 20)\n"
    "    --analytics-per-minute N analytics events per address and minute, also at once\n"
    "                             (default 600)\n"
    "    --analytics-max N        analytics events kept in all, oldest dropped first\n"
    "                             (default 1000000)\n"
    "    --idle-account-days N    remove accounts that never wrote a record after N days\n"
    "                             (default 30; 0 keeps them)\n"
    "    --redis URL              keep the limits in Redis (redis://[:PASSWORD@]HOST[:PORT][/DB]);\n"
    "                             without it they live in PostgreSQL when --db names one, else\n"
    "                             in the process. Servers on one PostgreSQL also share the\n"
    "                             token-signing secret through it.\n"
    "  config get [KEY]           print the configs record, or one of its keys\n"
    "  config set KEY JSON        set one key of configs: bannedWords (a string of words\n"
    "                             separated by commas), helpUrlJapanese (a string), houseAds\n"
    "                             (an object of entries)\n"
    "  seed --ghosts N            write N ghost players (1..100000) with their scores; reports\n"
    "                             any record refused and then exits 1\n"
    "  migrate                    bring the store's schema up to date and print its version\n"
    "  help, --help, -h           print this text\n"
    "\n"
    "Every command but help takes:\n"
    "    --data-dir DIR           token secret and the default SQLite store\n"
    "                             (default $XDG_DATA_HOME/zanmora-server, else\n"
    "                             ~/.local/share/zanmora-server)\n"
    "    --db STORE               sqlite:FILE, sqlite::memory: or postgresql://… (default\n"
    "                             sqlite:DIR/store.db)\n"
    "Options take their value as --name VALUE or --name=VALUE.\n";

// Callers return this directly, so a mistake in the command line exits with 2, while a command
// that fails or refuses its input exits with 1. Requested help goes to stdout and exits with 0
// instead. An empty reason prints only the text.
int usage(const std::string& why) {
  if (!why.empty()) std::cerr << "zanmora-server: " << why << "\n";
  std::cerr << kUsage;
  return 2;
}

// What parse() collects. words[0] is the command itself, because main() refuses an argv[1] that is
// not a known command, so a command's own arguments start at words[1]. opts is keyed by name
// without the dashes; an option given twice keeps its last value.
struct Args {
  std::vector<std::string> words;
  std::map<std::string, std::string> opts;
};

// Options take one value each ("--x V" or "--x=V"); unknown ones are refused.
bool parse(int argc, char** argv, const std::vector<std::string>& allowed, Args& a, std::string& err) {
  // Words and options may be mixed in any order after the command. For "config --db X get", words
  // becomes {config, get} and opts {db: X}.
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s.rfind("--", 0) != 0) {
      a.words.push_back(s);
      continue;
    }
    std::string name = s.substr(2), value;
    auto eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (i + 1 < argc) {
      // The next argument is taken as it stands, even with a leading dash, so "--port -1" reaches
      // the range check in serve(). Advancing i keeps the value from being read again as a word.
      value = argv[++i];
    } else {
      err = "option --" + name + " needs a value";
      return false;
    }
    bool ok = false;
    for (const auto& n : allowed) ok = ok || n == name;
    if (!ok) {
      err = "unknown option --" + name;
      return false;
    }
    a.opts[name] = value;
  }
  return true;
}

// Accepts a whole decimal number in lo..hi and leaves out untouched otherwise. For "80x" strtol
// stops at 'x', so *end is not zero and the text is refused.
bool toInt(const std::string& s, long lo, long hi, long& out) {
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an older error
  // would make a good number fail.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  // The empty check is needed for "--port=": strtol turns empty text into 0 with *end at the
  // terminator, which would otherwise pass as a valid 0.
  if (s.empty() || *end || errno || v < lo || v > hi) return false;
  out = v;
  return true;
}

// A variable that is set but empty counts as unset. With neither variable the result is a relative
// path, so the data then depends on the directory the command is started from.
std::string defaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/zanmora-server";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/zanmora-server";
  return "zanmora-server-data";
}

// Shared by config, seed and migrate; serve() hands its options to the server instead. Migrating
// on each opening means these commands can run against a new or older store before any server has.
std::unique_ptr<server::Store> openMigrated(const Args& a) {
  std::string dir = a.opts.count("data-dir") ? a.opts.at("data-dir") : defaultDataDir();
  std::string db = a.opts.count("db") ? a.opts.at("db") : "";
  std::error_code ec;
  // create_directories returns true only when it made the directory, so a new one is closed to
  // other users and an existing one keeps the mode its operator chose. An error is not reported
  // here, since opening the store comes next. With --db nothing is created.
  if (db.empty() && std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
  auto store = server::openStore(db, dir);
  store->migrate();
  return store;
}

// The empty first argument and "configs" name the same record that config() reads and writes. The
// pointer passed on is valid only during the call, and the words come back as a copy.
std::vector<std::string> currentBannedWords(server::Store& store) {
  auto cfg = store.get("", "configs");
  return server::bannedWordsFor(cfg ? &*cfg : nullptr);
}

// The addresses other devices on this network reach us at, when we listen beyond loopback.
std::vector<std::string> lanAddresses(const std::string& host) {
  std::vector<std::string> out;
  if (host != "0.0.0.0" && host != "::") {
    if (host.rfind("127.", 0) != 0 && host != "::1" && host != "localhost") out.push_back(host);
    return out;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may have no address at all, so the null check must come before the family is
    // read. Only IPv4 addresses of interfaces that are up are listed, also when listening on "::".
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP))
      continue;
    char buf[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) out.push_back(buf);
  }
  ::freeifaddrs(list);
  return out;
}

// Turns the options into ServerOptions, prepares signals and descriptors, then runs the server
// until a signal arrives. The order matters: every option is checked before anything starts, and
// signals are blocked before the server can create threads.
int serve(const Args& a) {
  server::ServerOptions o;
  o.dataDir = a.opts.count("data-dir") ? a.opts.at("data-dir") : defaultDataDir();
  if (a.opts.count("db")) o.store = a.opts.at("db");
  if (a.opts.count("house-ads")) o.houseAdsDir = a.opts.at("house-ads");
  if (a.opts.count("host")) o.host = a.opts.at("host");
  if (a.opts.count("web")) o.webDir = a.opts.at("web");
  if (a.opts.count("allow-origin")) {
    o.allowOrigin = a.opts.at("allow-origin");
    if (o.allowOrigin != "*" && o.allowOrigin.rfind("http://", 0) != 0 && o.allowOrigin.rfind("https://", 0) != 0)
      return usage("--allow-origin takes an origin such as https://play.example, or *");
    while (o.allowOrigin.size() > 1 && o.allowOrigin.back() == '/') o.allowOrigin.pop_back();
  }
  o.ghostsWhenEmpty = 0;  // operators seed a shared cloud explicitly
  // About one I/O thread per core; each serves many connections.
  o.threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  // One numeric option: its inclusive range and where the checked value goes. The setters capture
  // o by reference, so they are usable only inside this function.
  struct Number {
    const char* name;
    long lo, hi;
    std::function<void(long)> set;
  };
  // Two options set both halves of a bucket. "--signups-per-hour 20" becomes 20/3600 per second
  // with a burst of 20, and "--analytics-per-minute 600" becomes 10 per second with a burst of
  // 600. Days become seconds: 30 gives 2592000.
  const Number numbers[] = {
      {"port", 0, 65535, [&](long v) { o.port = static_cast<int>(v); }},
      {"threads", 1, 4096, [&](long v) { o.threads = static_cast<int>(v); }},
      {"max-conns-per-addr", 1, 1000000, [&](long v) { o.connection.maxConnectionsPerAddress = static_cast<int>(v); }},
      {"rate", 0, 1000000, [&](long v) { o.rate.perSecond = static_cast<double>(v); }},
      {"burst", 1, 1000000, [&](long v) { o.rate.burst = static_cast<double>(v); }},
      {"address-rate", 1, 1000000, [&](long v) { o.perAddress.perSecond = static_cast<double>(v); }},
      {"address-burst", 1, 1000000, [&](long v) { o.perAddress.burst = static_cast<double>(v); }},
      {"signups-per-hour", 1, 1000000,
       [&](long v) { o.signUpsPerAddress = {static_cast<double>(v) / 3600.0, static_cast<double>(v)}; }},
      // A batch of up to 100 events must fit in a full bucket.
      {"analytics-per-minute", 100, 10000000,
       [&](long v) { o.analyticsPerAddress = {static_cast<double>(v) / 60.0, static_cast<double>(v)}; }},
      {"analytics-max", 1, 1000000000000L, [&](long v) { o.analyticsKeepTotal = v; }},
      {"idle-account-days", 0, 100000, [&](long v) { o.idleAccountExpiryS = v * 86400; }},
  };
  for (const auto& n : numbers) {
    auto it = a.opts.find(n.name);
    // An option left out keeps the default already in o, so the setters run only for values the
    // operator gave.
    if (it == a.opts.end()) continue;
    long v = 0;
    if (!toInt(it->second, n.lo, n.hi, v))
      return usage("--" + std::string(n.name) + " must be " + std::to_string(n.lo) + ".." + std::to_string(n.hi));
    n.set(v);
  }
  if (a.opts.count("redis")) o.redisUrl = a.opts.at("redis");
  // Stop cleanly on SIGINT/SIGTERM: a thread waits for them, the server threads never see them.
  sigset_t set;
  // Threads inherit the mask of the thread that creates them, so blocking must come before srv
  // starts. Blocking is also what lets sigwait() receive these signals instead of the default
  // action ending the process.
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the peer has closed would raise SIGPIPE and end the process; ignored,
  // the write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);
  // Every open connection is a descriptor: take what the system allows.
  rlimit rl{};
  // Only the soft limit is raised, up to the hard one, which needs no privilege. If this fails the
  // server still runs, with the limit it was given.
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }

  server::EmbeddedServer srv(o);
  std::string err;
  if (!srv.start(&err)) {
    std::cerr << "zanmora-server: " << err << "\n";
    return 1;
  }
  const bool wildcard = o.host == "0.0.0.0" || o.host == "::";
  // A wildcard is not an address to connect to, so loopback is printed for it. The port comes from
  // the server rather than from o, because port 0 means that a free one is picked at start.
  std::printf("listening on %s:%d\n", wildcard ? "127.0.0.1" : o.host.c_str(), srv.port());
  const char* what = o.webDir.empty() ? "the cloud" : "the game";
  const auto lan = lanAddresses(o.host);
  for (const auto& ip : lan)
    std::printf("on this network, open http://%s:%d/ for %s\n", ip.c_str(), srv.port(), what);
  if (wildcard && lan.empty())
    std::printf("no network address found; on this device, open http://127.0.0.1:%d/ for %s\n", srv.port(), what);
  if (!o.webDir.empty() && !wildcard && lan.empty())
    std::printf("the game is at http://127.0.0.1:%d/ (add --host 0.0.0.0 to let phones on this network in)\n",
                srv.port());
  // Into a pipe or file stdout is fully buffered, so without the flush a process waiting for the
  // "listening on" line would not see it while the server runs.
  std::fflush(stdout);
  // The lambda uses set and srv by reference; the join below keeps both alive until it has
  // finished.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    srv.stop();
  });
  srv.wait();
  // stop() came from the signal thread; make sure it has returned.
  waiter.join();
  return 0;
}

int config(const Args& a) {
  if (a.words.size() < 2) return usage("config needs get or set");
  const std::string& verb = a.words[1];
  // The exact counts also catch JSON split by the shell: config set KEY {"a": 1} without quotes
  // arrives as five words and gets the usage text.
  const bool get = verb == "get" && a.words.size() <= 3, set = verb == "set" && a.words.size() == 4;
  if (!get && !set) return usage("config get [KEY] | config set KEY JSON");
  auto store = openMigrated(a);
  json cfg = json::object();
  if (auto text = store->get("", "configs")) {
    // With exceptions turned off, unreadable text yields a discarded value, which is not an
    // object. Such a record is treated as empty, so get prints {} and set replaces it with an
    // object holding just the new key.
    cfg = json::parse(*text, nullptr, false);
    if (!cfg.is_object()) cfg = json::object();
  }
  if (get) {
    if (a.words.size() == 2) std::cout << cfg.dump(2) << "\n";
    else std::cout << (cfg.contains(a.words[2]) ? cfg[a.words[2]] : json()).dump(2) << "\n";
    return 0;
  }
  {
    const std::string& key = a.words[2];
    json value = json::parse(a.words[3], nullptr, false);
    // The shell removes the outer quotes, so a bare a,b is not JSON while '"a,b"' is. Nothing has
    // been written at this point.
    if (value.is_discarded()) {
      std::cerr << "zanmora-server: the value is not JSON (a string needs quotes: '\"a,b\"')\n";
      return 1;
    }
    if (auto why = server::validateConfigValue(key, value)) {
      std::cerr << "zanmora-server: " << *why << "\n";
      return 1;
    }
    // The whole record is written back, so the other keys survive a change to one of them.
    cfg[key] = value;
    store->put("", "configs", cfg.dump(), {}, 0);
    std::cout << "configs." << key << " set\n";
    return 0;
  }
}

// The count is checked before the store is opened, so a wrong one leaves the store untouched.
// Refused records do not stop the report: the number written is printed first, then the reasons,
// and the exit code 1 tells scripts that the seeding was incomplete.
int seed(const Args& a) {
  long n = 0;
  if (!a.opts.count("ghosts") || !toInt(a.opts.at("ghosts"), 1, 100000, n))
    return usage("seed needs --ghosts N (1..100000)");
  auto store = openMigrated(a);
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto report = server::seedGhosts(*store, static_cast<int>(n), now, currentBannedWords(*store));
  std::cout << "seeded " << report.written << " ghost players\n";
  if (report.refused == 0) return 0;
  std::cout << "refused " << report.refused << " records:\n";
  for (const auto& why : report.reasons) std::cout << "  " << why << "\n";
  return 1;
}

int migrate(const Args& a) {
  auto store = openMigrated(a);
  std::cout << "schema version " << store->schemaVersion() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("");
  const std::string cmd = argv[1];
  // Help is looked for before the command and its options are checked, so "serve --bogus --help"
  // still prints it. The bare word counts only in first place, since later it may be an argument,
  // as in "config get help".
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h" || (i == 1 && arg == "help")) {
      std::cout << kUsage;
      return 0;
    }
  }
  // Each command accepts only its own options beyond these two, so "migrate --port 80" is refused
  // rather than silently ignored.
  std::vector<std::string> allowed = {"data-dir", "db"};
  if (cmd == "serve")
    allowed.insert(allowed.end(), {"port", "host", "house-ads", "web", "allow-origin", "threads", "rate", "burst",
                                   "max-conns-per-addr", "address-rate", "address-burst", "signups-per-hour",
                                   "analytics-per-minute", "analytics-max", "idle-account-days", "redis"});
  else if (cmd == "seed")
    allowed.push_back("ghosts");
  else if (cmd != "config" && cmd != "migrate")
    return usage("unknown command '" + cmd + "'");
  Args a;
  std::string err;
  if (!parse(argc, argv, allowed, a, err)) return usage(err);
  // Failures thrown below here, such as a store that cannot be opened, become one line on stderr
  // and exit code 1. config() counts its own words because its forms differ in length.
  try {
    if (cmd == "serve") return a.words.size() == 1 ? serve(a) : usage("serve takes no arguments");
    if (cmd == "config") return config(a);
    if (cmd == "seed") return a.words.size() == 1 ? seed(a) : usage("seed takes no arguments");
    return a.words.size() == 1 ? migrate(a) : usage("migrate takes no arguments");
  } catch (const std::exception& e) {
    std::cerr << "zanmora-server: " << e.what() << "\n";
    return 1;
  }
}
