#pragma once
// Replacing a file so that a crash leaves either the old or the new content:
// write a temporary sibling, flush it to disk, rename it over the target.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo {

// Creates the parent directory when missing. `mode` applies to a new file.
// The temporary sibling is "<name>.<pid>.<nanoseconds>.<uuid>.tmp", created
// new, so two writers of one file never share one.
kelvo::Expected<void, kelvo::AppError> write_file_atomically(const std::filesystem::path& path,
                                                             std::string_view content,
                                                             unsigned mode = 0644);

struct AtomicWriteOptions {
  unsigned mode = 0644;  // of a new file
  bool create_parent = true;
  // An existing file's permission bits pass to its replacement, set past
  // the umask; `mode` when they cannot be read.
  bool keep_existing_mode = false;
  // Asked once the new content is on disk, just before the rename: false
  // leaves the file as it is (the "changed meanwhile" failure), so a writer
  // that read the file first can tell whether another one wrote since.
  std::function<bool()> before_replace = {};
};

enum class AtomicWriteStage { Directory, Create, Write, Check, Replace };

// The step that failed, on which file, and the system's error.
struct AtomicWriteFailure {
  std::string what;  // "cannot create", "cannot write", ...
  AtomicWriteStage stage;
  std::filesystem::path path;
  std::error_code error;
};

kelvo::Expected<void, AtomicWriteFailure> write_file_atomically(const std::filesystem::path& path,
                                                                std::string_view content,
                                                                const AtomicWriteOptions& options);

}  // namespace kelvo
