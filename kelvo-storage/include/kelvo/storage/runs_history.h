#pragma once
// The history of finished runs: the table runs_history (see schema.h), and
// the record of one tracked job that it stores. The JSON forms of the record
// belong to the runs area; here are only its words and its rows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::runs_history {

enum class RunKind { AiChat, ShellScript, Agent, Custom };
enum class RunStatus { Pending, Running, Succeeded, Failed, Cancelled };

// The words, in the enumerators' order.
inline constexpr std::array<std::string_view, 4> kRunKindNames = {"ai-chat", "shell-script",
                                                                  "agent", "custom"};
inline constexpr std::array<std::string_view, 5> kRunStatusNames = {
    "pending", "running", "succeeded", "failed", "cancelled"};

// "ai-chat", "shell-script", ...; "pending", "running", ...
std::string_view to_string(RunKind kind);
std::string_view to_string(RunStatus status);
std::optional<RunKind> run_kind_from(std::string_view text);
std::optional<RunStatus> run_status_from(std::string_view text);
// "Succeeded", "Failed", ...: how refusals name a status.
std::string_view variant_name(RunStatus status);
bool is_terminal(RunStatus status);

struct Run {
  std::string id;
  RunKind kind = RunKind::Custom;
  std::string label;
  RunStatus status = RunStatus::Running;
  std::optional<std::string> extension_id;
  std::int64_t started_at = 0;  // ms since the epoch
  std::optional<std::int64_t> ended_at;
  bool cancellable = false;
  std::optional<std::string> error_message;
  std::optional<std::string> subject_id;
  std::optional<std::string> tail_output;
  bool quiet_success = false;
  bool operator==(const Run&) const = default;
};

// Rows kept: the 50 latest to finish.
inline constexpr std::int64_t kRetainedRuns = 50;

// Writes (or replaces) the run's row, then keeps the kRetainedRuns rows with
// the latest end (their start where they have none), so a long run is never
// removed by its own insert. Answers the ids the retention removed.
Expected<std::vector<std::string>, StorageError> insert(Connection& connection, const Run& run);
// Latest start first, at most `limit`. A row of a kind or status this build
// does not know is skipped and logged, so one stray row hides no other.
Expected<std::vector<Run>, StorageError> list_recent(Connection& connection, std::uint64_t limit);
// Removes every row; answers their ids.
Expected<std::vector<std::string>, StorageError> delete_all(Connection& connection);
// The first column of every row of `sql` as text, `number` (when given)
// bound as ?1.
Expected<std::vector<std::string>, StorageError> select_ids(
    Connection& connection, std::string_view sql, std::optional<std::int64_t> number = {});

}  // namespace kelvo::storage::runs_history
