/*
 * Sends log records to one process-wide sink, or to standard error while no sink is set. A single
 * mutex guards both the sink slot and the standard error output.
 */
#include "kelvo/base/log.h"

#include <iostream>
#include <mutex>

namespace kelvo {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

// The swap leaves the former sink in the parameter, so a caller can restore it later.
LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  std::swap(current_sink(), sink);
  return sink;
}

void log(LogLevel level, std::string_view source, std::string_view message) {
  LogSink sink;
  {
    // The sink is copied out and then called unlocked, so a sink may itself call log without
    // deadlocking on this mutex.
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  LogRecord record{level, std::string(source), std::string(message)};
  if (sink) {
    sink(record);
    return;
  }
  // Before the log file exists, standard error takes only what a user should see.
  if (level < LogLevel::Info) return;
  std::lock_guard lock(sink_mutex());
  std::cerr << '[' << record.source << "][" << to_string(level) << "] " << record.message << '\n';
}

}  // namespace kelvo
