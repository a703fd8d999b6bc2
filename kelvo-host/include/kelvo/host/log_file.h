#pragma once
// The "log" plug-in: the application's log file and its copy to the web views.
//
// File: "<package>.log" ("kelvo.log") in the log directory, created when
// missing. One line per record:
//   [2026-12-15][18:43:08][kelvo::bootstrap][INFO] [bootstrap::storage] opened
// date and time in UTC, component, level, a space and the message.
// When a write would take the file past max_file_bytes it is renamed to
// "<package>_<YYYY-MM-DD_HH-MM-SS>.log" (the rotation's UTC time; a
// "_<n>" suffix keeps equal seconds apart) and a new file begins; only the
// newest kept_old_files of those are kept.
//
// Levels: every level is kept, except records of the quiet sources (see
// kQuietLogSources), which keep only warnings and errors. A source matches a
// quiet name exactly or as a "name::" prefix.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"

namespace kelvo::host {

// The HTTP server and its router, the HTTP client and its utilities, the
// WebSocket client and its protocol layer, the key store, the OS I/O event
// layer, file watching and its debouncer, the ignore-rule and glob matchers.
inline constexpr std::array<std::string_view, 12> kQuietLogSources = {
    "http_server",      "http_router",        "http_client",  "http_client_util",
    "websocket_client", "websocket_protocol", "key_store",    "os_io_events",
    "fs_watch",         "fs_watch_debounce",  "ignore_rules", "glob"};

// The event the web views receive for every record, with {"level", "message"}.
inline constexpr std::string_view kLogEvent = "kelvo:log";

struct LogFileOptions {
  std::filesystem::path directory;
  std::string package_name = "kelvo";
  std::uint64_t max_file_bytes = 2'000'000;
  std::size_t kept_old_files = 2;
};

bool is_quiet_source(std::string_view source);

class LogFile {
 public:
  // Opens (appends to) the current file. Write failures go to standard error;
  // logging never fails towards its caller. `clock` must outlive it.
  LogFile(LogFileOptions options, const Clock& clock);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Filters by level, formats and writes; thread-safe.
  void write(const LogRecord& record);
  // Also hands every kept record to `mirror` (the web views), outside the
  // file lock. What the mirror itself logs is written but not mirrored.
  void set_mirror(std::function<void(const LogRecord&)> mirror);

  std::filesystem::path current_path() const;
  // A sink for kelvo::set_log_sink that writes here.
  LogSink sink();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// "[YYYY-MM-DD][HH:MM:SS][source][LEVEL] message\n" at `at`, UTC.
std::string format_log_line(const LogRecord& record, Clock::Wall at);

}  // namespace kelvo::host
