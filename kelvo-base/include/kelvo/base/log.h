#pragma once
// The process-wide log every component writes to. Records go to the sink the
// application installs (the log file and the web views); until one is
// installed they go to standard error. Callable from any thread.

#include <functional>
#include <string>
#include <string_view>

namespace kelvo {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view to_string(LogLevel level);

struct LogRecord {
  LogLevel level;
  std::string source;   // the writing component, e.g. "kelvo::bootstrap"
  std::string message;  // core messages start with their area tag: "[launcher] ..."
};

using LogSink = std::function<void(const LogRecord&)>;

// Replaces the sink; an empty one restores standard error. Answers the previous one.
LogSink set_log_sink(LogSink sink);

void log(LogLevel level, std::string_view source, std::string_view message);

inline void log_debug(std::string_view source, std::string_view message) {
  log(LogLevel::Debug, source, message);
}
inline void log_info(std::string_view source, std::string_view message) {
  log(LogLevel::Info, source, message);
}
inline void log_warn(std::string_view source, std::string_view message) {
  log(LogLevel::Warn, source, message);
}
inline void log_error(std::string_view source, std::string_view message) {
  log(LogLevel::Error, source, message);
}

}  // namespace kelvo
