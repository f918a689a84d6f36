/*
 * Shows each reminder by starting a notify-send process without waiting for it, or logs the text
 * when the program is absent or cannot start. Process ids stay in children_ until reap() collects
 * them, at the next show() or at destruction, so finished ones do not linger as zombies.
 */
#include "backends/desktop/notifier.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "runtime/log.h"

extern char** environ;

namespace backends {

namespace {
std::string findNotifySend() {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty() || dir[0] != '/') continue;  // relative PATH entries could be anything
    std::filesystem::path p = std::filesystem::path(dir) / "notify-send";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

void logIt(const platform::Notifications::Request& r) {
  runtime::logInfo("notification " + std::to_string(r.id) + ": " + r.title + " | " + r.body);
}
}  // namespace

DesktopNotifier::DesktopNotifier() : program_(findNotifySend()) {}

DesktopNotifier::~DesktopNotifier() { reap(); }

void DesktopNotifier::show(const platform::Notifications::Request& r) {
  reap();
  if (program_.empty()) return logIt(r);
  // Fixed arguments, no shell: the texts are passed as plain arguments after "--".
  std::vector<std::string> args{program_, "--app-name=Zanmora", "--", r.title, r.body};
  // These pointers borrow the strings in args, which must stay unchanged until the spawn returns;
  // the list must end in a null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ) == 0) children_.push_back(pid);
  else logIt(r);
}

void DesktopNotifier::reap() {
  // With WNOHANG, waitpid gives 0 while the child still runs, so that id is kept; a collected
  // child or an error drops it.
  std::erase_if(children_, [](int pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) != 0;
  });
}

void DesktopNotifier::waitForAll() {
  for (int pid : children_) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  children_.clear();
}

}  // namespace backends
