#pragma once
// The runs started since the process began and their recent output. Each
// table has one lock, held only for its map work and the copies it answers.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/runs/run_json.h"

namespace kelvo {
class Clock;
}

namespace kelvo::runs {

class RunRegistry {
 public:
  // Finished runs beyond this many are forgotten, oldest end first; active
  // runs never are. Their history rows stay.
  static constexpr std::size_t kMaxFinishedRuns = 1000;

  explicit RunRegistry(std::shared_ptr<const Clock> clock);

  // Refused (Validation) for a terminal status or an id already taken.
  Expected<void, AppError> insert(Run run);
  // Sets the status, error message and tail (absent clears), and the end
  // time when the status is terminal. Refused for an unknown id or a run
  // already terminal.
  Expected<Run, AppError> transition(const std::string& id, RunStatus status,
                                     std::optional<std::string> error_message,
                                     std::optional<std::string> tail_output);
  std::optional<Run> get(const std::string& id) const;
  std::vector<Run> list_active() const;
  const Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Run> runs_;
  std::deque<std::string> finished_;  // ids in order of their end
};

class OutputBuffer {
 public:
  static constexpr std::size_t kMaxLines = 10'000;
  static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;
  static constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;

  // Keeps the newest lines of a run within both limits, oldest out first; a
  // line over kMaxLineBytes is cut on a character boundary.
  void append(const std::string& run_id, std::string line);
  std::vector<std::string> snapshot(const std::string& run_id) const;
  void drop_for_run(const std::string& run_id);

 private:
  struct Lines {
    std::deque<std::string> lines;
    std::size_t bytes = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Lines> runs_;
};

// The last non-blank line, trailing white space removed, at most 200
// characters (a longer one cut to 200 and "…"); nothing when all are blank.
std::optional<std::string> format_tail_output(const std::vector<std::string>& lines);

// The first `max_chars` characters of `text` and "…" when it is longer.
std::string cut_with_ellipsis(std::string_view text, std::size_t max_chars);

}  // namespace kelvo::runs
