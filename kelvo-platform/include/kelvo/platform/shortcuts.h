#pragma once
// Listing and running the user's shortcuts through the system's
// command-line tool: the checks of a run request, the listing's parser and
// the errors of a failed run. This system has no such tool: without a tool
// path (settable for tests only) both operations answer Unsupported, and a
// program of the tool's usual name, which here is another program, is never
// started.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/capped_run.h"
#include "kelvo/platform/platform_error.h"
#include "kelvo/platform/process_reactor.h"

namespace kelvo::platform::shortcuts {

inline constexpr std::size_t kMaxInputBytes = 1048576;
inline constexpr std::size_t kStdoutCap = 8388608;
inline constexpr std::size_t kStderrCap = 65536;
inline constexpr std::chrono::seconds kTimeLimit{300};
inline constexpr std::size_t kShortestId = 8;

struct ShortcutInfo {
  std::string id;
  std::string name;
  friend bool operator==(const ShortcutInfo&, const ShortcutInfo&) = default;
};

struct RunShortcutInput {
  std::string id_or_name;  // as the caller sent it
  std::optional<std::string> input;
};

struct Captured {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> exit_code;  // absent when a signal ended the tool
  bool success = false;
};

// Where the tool is and how long a run may take.
struct ShortcutsTool {
  std::optional<std::filesystem::path> program;  // unset: no tool on this system
  std::chrono::nanoseconds time_limit = kTimeLimit;
};

Expected<void, PlatformError> validate_run_input(const RunShortcutInput& request);

// "Name (IDENTIFIER)" split in two; nothing when the line ends in no such group.
std::optional<std::pair<std::string_view, std::string_view>> split_trailing_id(
    std::string_view line);

std::vector<ShortcutInfo> parse_shortcut_list(std::string_view listing);

// The error of a run that ended without success; `verb` is "list" or "run".
PlatformError exit_error(std::string_view verb, const Captured& captured);

// The tool with the capped streams and the time limit; its start, the limit
// and the output cap fail with their own messages.
Expected<Captured, PlatformError> run_capped(ProcessReactor& reactor, const ShortcutsTool& tool,
                                             std::vector<std::string> args,
                                             std::optional<std::string> input);

Expected<std::vector<ShortcutInfo>, PlatformError> list_shortcuts(ProcessReactor& reactor,
                                                                  const ShortcutsTool& tool);

// The tool's standard output, invalid UTF-8 replaced, nothing trimmed.
Expected<std::string, PlatformError> run_shortcut(ProcessReactor& reactor,
                                                  const ShortcutsTool& tool,
                                                  const RunShortcutInput& request);

}  // namespace kelvo::platform::shortcuts
