#pragma once
// A tiny logger: one line per message to stderr, or to a hook (tests capture through it).

#include <functional>
#include <string>
#include <string_view>

namespace runtime {

enum class LogLevel { Debug, Info, Warn, Error };

using LogSink = std::function<void(LogLevel, std::string_view message)>;

// Thread-safe: worker threads may log too.
void log(LogLevel level, std::string_view message);
inline void logDebug(std::string_view m) { log(LogLevel::Debug, m); }
inline void logInfo(std::string_view m) { log(LogLevel::Info, m); }
inline void logWarn(std::string_view m) { log(LogLevel::Warn, m); }
inline void logError(std::string_view m) { log(LogLevel::Error, m); }

// Replaces the sink (empty = stderr) and returns the previous one.
LogSink setLogSink(LogSink sink);
// Messages below this level are dropped (default Info).
void setLogLevel(LogLevel min);
const char* logLevelName(LogLevel level);

}  // namespace runtime
