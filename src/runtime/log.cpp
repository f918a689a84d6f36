/*
 * Drops messages below an atomic minimum level before taking any lock, then hands the rest to the
 * installed sink or prints them to stderr. One mutex guards both the use and the replacement of
 * the sink.
 */
#include "runtime/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace runtime {
namespace {
// Recursive: a sink that logs must not deadlock.
std::recursive_mutex& sinkMutex() {
  static std::recursive_mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
std::atomic<int> minLevel{static_cast<int>(LogLevel::Info)};
}  // namespace

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
  }
  return "?";
}

void log(LogLevel level, std::string_view message) {
  if (static_cast<int>(level) < minLevel.load()) return;
  std::lock_guard<std::recursive_mutex> lock(sinkMutex());
  if (sink()) {
    sink()(level, message);
    return;
  }
  // The view need not end in a zero byte, so its length goes in as the precision.
  std::fprintf(stderr, "[%s] %.*s\n", logLevelName(level), static_cast<int>(message.size()), message.data());
}

// Waits for a sink call running on another thread to finish before swapping.
LogSink setLogSink(LogSink s) {
  std::lock_guard<std::recursive_mutex> lock(sinkMutex());
  LogSink old = std::move(sink());
  sink() = std::move(s);
  return old;
}

void setLogLevel(LogLevel min) { minLevel.store(static_cast<int>(min)); }

}  // namespace runtime
