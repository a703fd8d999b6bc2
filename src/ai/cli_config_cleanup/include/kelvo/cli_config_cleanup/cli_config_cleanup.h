#pragma once
// The one-time removal of stale "kelvo" MCP server entries (this program's
// server mode started with "mcp-server") from the AI command-line tools'
// own configuration files. No part of the program writes such entries any
// more: runs hand the server over on the command line.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::cli_config_cleanup {

enum class CleanupOutcome { Removed, NotPresent, NotOurs, Unreadable, Busy };

// "removed", "not present", "left: not ours", ...: as logged.
std::string_view label(CleanupOutcome outcome);

struct CleanupReport {
  bool skipped = false;  // the marker was there
  // ".claude.json", ".gemini/config/mcp_config.json", ".codex/config.toml".
  std::array<CleanupOutcome, 3> outcomes{CleanupOutcome::NotPresent, CleanupOutcome::NotPresent,
                                         CleanupOutcome::NotPresent};
};

inline constexpr std::string_view kMarkerName = "cli-config-cleanup-v1.done";

// What a transform makes of a file's text: nothing to remove, a verdict
// that leaves the file as it is, or the text to write instead.
struct TransformResult {
  enum class Kind { NotPresent, Unchanged, NewText } kind;
  CleanupOutcome outcome = CleanupOutcome::NotPresent;  // of Unchanged
  std::string text;                                     // of NewText
};
using Transform = std::function<TransformResult(const std::string& text)>;

// Lets a test act between the new text reaching its temporary file and the
// re-read that decides whether the file changed meanwhile.
struct CleanupHooks {
  std::function<void()> before_reread;
};

// Removes the entry from one file through `transform`, atomically, at most
// three attempts while another program keeps changing the file.
CleanupOutcome cleanup_file_atomic(const std::filesystem::path& file, const Transform& transform,
                                   const CleanupHooks& hooks = {});

CleanupReport run_cleanup(const std::filesystem::path& home, const std::filesystem::path& app_data,
                          const std::optional<std::string>& executable_name,
                          const CleanupHooks& hooks = {});

// Start-up's call: skips at once when the marker exists, logs and never fails.
// `executable` is the running program's path, when known.
void run_cleanup_if_needed(const std::filesystem::path& app_data,
                           const std::optional<std::filesystem::path>& home,
                           const std::filesystem::path& executable);

}  // namespace kelvo::cli_config_cleanup
