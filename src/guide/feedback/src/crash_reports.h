#pragma once
// Crash reporting. A run marker "running.marker" is written at every start
// and removed by the normal exit, so a marker found at the next start means
// that run did not end normally; the first panic of a run writes
// "last_crash.json" {"backtrace", "panic"}, which tells a crash from a forced
// quit. At start the previous run's crash is ignored, kept for the user
// (PendingCrash, "crash-report-pending") or sent unasked, as the user's
// "privacy" → "crashReportMode" says.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "feedback_report.h"
#include "kelvo/base/guarded.h"

namespace kelvo::host {
class EventBus;
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::feedback {

inline constexpr const char* kRunMarkerFile = "running.marker";
inline constexpr const char* kCrashFile = "last_crash.json";
inline constexpr const char* kLogFile = "kelvo.log";
inline constexpr std::size_t kLogTailBytes = 65'536;
inline constexpr const char* kCrashReportPendingEvent = "crash-report-pending";
inline constexpr const char* kFeedbackReportEvent = "feedback:report";

// The crash the user has not decided on yet; filled only at start.
struct PendingCrash {
  Guarded<std::optional<CrashPayload>> crash;
};

enum class CrashReportMode { Off, Ask, Auto };
enum class CrashAction { Ignore, Prompt, SendSilently };
std::string_view to_string(CrashReportMode mode);
std::string_view to_string(CrashAction action);
CrashAction action_for(CrashReportMode mode);

void write_marker(const std::filesystem::path& dir);
// The crash file's (panic, backtrace); the file is removed and the crash claim
// cleared whenever it could be read.
std::optional<std::pair<std::string, std::string>> read_and_clear_crash(
    const std::filesystem::path& dir);
// The last `max_bytes` of the file, lossily decoded and trimmed to a
// character; "" when it cannot be read. Only regular files are opened.
std::string read_log_tail(const std::filesystem::path& path, std::size_t max_bytes);
std::string trim_log_tail(std::string_view text, std::size_t max_bytes);
std::string encode_crash(std::string_view panic, std::string_view backtrace);
// Only the first panic of a run, and never over an existing file.
bool write_crash_report(const std::filesystem::path& dir, std::string_view panic,
                        std::string_view backtrace);
// Puts the crash-file hook in front of the hook in force, and arms the fatal
// signals to write the same file.
void install_panic_hook(const std::filesystem::path& dir);
CrashReportMode parse_crash_report_mode(std::string_view settings_json);

// The hook every panic reaches: "feedback:report" to every window, and the log.
void install_report_hook(std::shared_ptr<host::EventBus> bus);
// {"context", "developerDetail", "kind", "retryable", "severity", "source"}
kelvo::Json panic_report(std::string_view display, std::string_view location);

// The diagnostics' install: hooks, marker and the previous run's crash. A crash to send
// unasked waits for the account client (the diagnostics' start).
void init_diagnostics(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::feedback
