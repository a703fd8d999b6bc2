/*
 * Takes the three configuration files through the clean-up, with a marker file as the memory
 * between starts. run_cleanup_if_needed checks its inputs and the marker; run_cleanup then passes
 * each file with its JSON or TOML transform to cleanup_file_atomic and collects the outcomes. The
 * marker is written last, and only if no file was busy, so that a busy or interrupted pass is
 * repeated at the next start.
 */
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "config_transforms.h"
#include "kelvo/base/utf8.h"
#include "kelvo/cli_config_cleanup/cli_config_cleanup.h"
#include "log_lines.h"

namespace kelvo::cli_config_cleanup {

namespace fs = std::filesystem;

std::string_view label(CleanupOutcome outcome) {
  switch (outcome) {
    case CleanupOutcome::Removed:
      return "removed";
    case CleanupOutcome::NotPresent:
      return "not present";
    case CleanupOutcome::NotOurs:
      return "left: not ours";
    case CleanupOutcome::Unreadable:
      return "left: unreadable";
    case CleanupOutcome::Busy:
      return "left: busy";
  }
  return "left: unreadable";
}

namespace {

void write_marker(const fs::path& app_data) {
  std::error_code ignored;
  fs::create_directories(app_data, ignored);
  const fs::path marker = app_data / kMarkerName;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << "done\n";
  out.close();
  // Tested after close, which flushes, so that a failed write is noticed too. It is only logged:
  // without the marker the next start goes through the files again.
  if (!out) {
    const std::error_code error(errno, std::generic_category());
    log_line(LogLevel::Warn,
             "failed to write marker file " + marker.string() + ": " + error.message());
  }
}

}  // namespace

CleanupReport run_cleanup(const fs::path& home, const fs::path& app_data,
                          const std::optional<std::string>& executable_name,
                          const CleanupHooks& hooks) {
  CleanupReport report;
  std::error_code error;
  if (fs::exists(app_data / kMarkerName, error)) {
    report.skipped = true;
    return report;
  }
  const auto json = [&](const std::string& text) {
    return cleanup_json_text(text, executable_name);
  };
  const auto toml = [&](const std::string& text) {
    return cleanup_toml_text(text, executable_name);
  };
  // In the order CleanupReport::outcomes documents; a braced list runs its calls from left to
  // right.
  report.outcomes = {
      cleanup_file_atomic(home / ".claude.json", json, hooks),
      cleanup_file_atomic(home / ".gemini" / "config" / "mcp_config.json", json, hooks),
      cleanup_file_atomic(home / ".codex" / "config.toml", toml, hooks),
  };
  bool busy = false;
  // Only Busy holds the marker back; a file left as unreadable or not ours counts as dealt with.
  for (CleanupOutcome outcome : report.outcomes) busy = busy || outcome == CleanupOutcome::Busy;
  if (busy) {
    log_line(LogLevel::Info, "a config file was busy; will retry on next start");
  } else {
    write_marker(app_data);
  }
  return report;
}

void run_cleanup_if_needed(const fs::path& app_data, const std::optional<fs::path>& home,
                           const fs::path& executable) {
  if (app_data.empty()) {
    log_line(LogLevel::Warn, "could not resolve app_data_dir");
    return;
  }
  std::error_code error;
  // Checked before `home`, so that a finished clean-up stays silent even when no home directory is
  // known.
  if (fs::exists(app_data / kMarkerName, error)) return;
  if (!home || home->empty()) {
    log_line(LogLevel::Warn, "could not resolve home_dir");
    return;
  }
  // Without a usable name, matching rests on the fixed names and the development form.
  std::optional<std::string> executable_name;
  const std::string name = executable.filename().string();
  if (!name.empty() && utf8::is_valid(name)) executable_name = name;
  run_cleanup(*home, app_data, executable_name);
}

}  // namespace kelvo::cli_config_cleanup
