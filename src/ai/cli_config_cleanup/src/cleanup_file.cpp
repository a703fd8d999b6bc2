/*
 * Rewrites one configuration file through a transform, looking for other programs' edits just
 * before the replacement. cleanup_file_atomic resolves a link, reads the text, asks the transform
 * for a verdict and hands new text to write_file_atomically, whose before_replace callback reads
 * the file again and agrees only if the text is the same. A changed file starts the round anew, up
 * to kAttempts times. Every way out logs a final line through answer or warn and returns an
 * outcome.
 */
#include <fstream>
#include <iterator>
#include <system_error>

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/cli_config_cleanup/cli_config_cleanup.h"
#include "log_lines.h"

namespace kelvo::cli_config_cleanup {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;

// Gives nothing for a file that cannot be opened or read and for one that is not UTF-8 alike.
std::optional<std::string> read_utf8(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !utf8::is_valid(text)) return std::nullopt;
  return text;
}

}  // namespace

CleanupOutcome cleanup_file_atomic(const fs::path& file, const Transform& transform,
                                   const CleanupHooks& hooks) {
  const std::string shown = file.string();
  const auto answer = [&](CleanupOutcome outcome) {
    log_line(LogLevel::Info, shown + ": " + std::string(label(outcome)));
    return outcome;
  };
  const auto warn = [&](std::string_view what, const std::error_code& error) {
    log_line(LogLevel::Warn, shown + ": " + std::string(what) + ": " + error.message());
    return CleanupOutcome::Unreadable;
  };

  std::error_code error;
  // A linked configuration keeps its link: the file behind it is replaced.
  fs::path target = file;
  // canonical fails on a link that leads nowhere, so a dangling link ends as unreadable, while a
  // missing plain file ends as not present below.
  if (fs::is_symlink(file, error)) {
    target = fs::canonical(file, error);
    if (error) return answer(CleanupOutcome::Unreadable);
  }
  if (fs::symlink_status(target, error).type() == fs::file_type::not_found || error)
    return answer(CleanupOutcome::NotPresent);
  if (!target.has_parent_path()) return answer(CleanupOutcome::Unreadable);

  for (int attempt = 1;; ++attempt) {
    // Read and transformed afresh on each attempt, so that the other program's edit is carried
    // into the new text.
    const auto first = read_utf8(target);
    if (!first) return answer(CleanupOutcome::Unreadable);
    const TransformResult result = transform(*first);
    if (result.kind == TransformResult::Kind::NotPresent) return answer(CleanupOutcome::NotPresent);
    if (result.kind == TransformResult::Kind::Unchanged) return answer(result.outcome);

    // Tells apart the two reasons for a refused check: the file could not be read again, or its
    // text differs.
    bool reread_failed = false;
    AtomicWriteOptions options{.mode = 0600, .create_parent = false, .keep_existing_mode = true};
    // The rename happens only when nobody wrote the file since it was read.
    options.before_replace = [&] {
      if (hooks.before_reread) hooks.before_reread();
      const auto now = read_utf8(target);
      reread_failed = !now;
      return now && *now == *first;
    };
    const auto written = write_file_atomically(target, result.text, options);
    if (written) return answer(CleanupOutcome::Removed);
    switch (written.error().stage) {
      case AtomicWriteStage::Directory:
      case AtomicWriteStage::Create:
        return warn("failed to create temp file", written.error().error);
      case AtomicWriteStage::Write:
        return warn("failed to write temp file", written.error().error);
      case AtomicWriteStage::Replace:
        return warn("rename failed", written.error().error);
      case AtomicWriteStage::Check:
        break;
    }
    if (reread_failed) return answer(CleanupOutcome::Unreadable);
    log_line(LogLevel::Info, shown + ": file changed concurrently, retrying (attempt " +
                                 std::to_string(attempt) + "/" + std::to_string(kAttempts) + ")");
    // Tested after the log line: a third change in a row logs "attempt 3/3" and then ends as Busy.
    if (attempt == kAttempts) return answer(CleanupOutcome::Busy);
  }
}

}  // namespace kelvo::cli_config_cleanup
