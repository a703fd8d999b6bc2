/*
 * Provides the "fs-read" and "fs-write" tools, which move whole UTF-8 text files between disk and
 * the model. Each invoke() checks its arguments, copies them into a job on the blocking executor
 * and returns that job's outcome. The work is done by two free functions: one refuses whatever is
 * not a regular file of modest size holding valid UTF-8, the other resolves links and then
 * replaces the target atomically. Failures are reported with the path as the caller gave it. The
 * tools hold no state except a reference to the executor, which has to outlive them.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/host/await_blocking.h"
#include "schema.h"

namespace kelvo::builtin_tools {
namespace {

constexpr std::string_view kPathDescription = "Absolute path to the file.";

AppError read_failure(const std::string& path, std::string_view reason) {
  return AppError::other("failed to read '" + path + "': " + std::string(reason));
}

AppError write_failure(const std::string& path, std::string_view reason) {
  return AppError::other("failed to write '" + path + "': " + std::string(reason));
}

// A whole file or an error: a model that gets a cut file may write it back
// cut, so nothing is ever truncated. Only regular files are opened, so a
// device or a pipe answers at once.
ToolOutcome read_text_file(const std::string& path) {
  std::error_code error;
  // Follows links, so a link to a regular file is accepted. A path that cannot be examined is
  // reported here with the system's own message.
  const auto status = std::filesystem::status(path, error);
  if (error) return Unexpected(read_failure(path, error.message()));
  if (std::filesystem::is_directory(status))
    return Unexpected(read_failure(path, std::strerror(EISDIR)));
  if (!std::filesystem::is_regular_file(status))
    return Unexpected(read_failure(path, "not a regular file"));
  // The regular-file condition is given to the reader as well, because the path may come to name
  // something else between the check above and the open.
  auto text = read_small_file(path, {.regular_only = true, .max_bytes = kMaxReadFileBytes});
  if (!text) {
    // The reader reports errors as text, so the size case is recognised by comparing with the
    // system's message for EFBIG. The size in the reply is written by hand and has to change
    // together with kMaxReadFileBytes.
    if (text.error() == std::strerror(EFBIG))
      return Unexpected(read_failure(path, "the file is larger than 1 MiB"));
    return Unexpected(read_failure(path, text.error()));
  }
  // The content travels as a JSON string, which cannot carry arbitrary bytes faithfully.
  if (!utf8::is_valid(*text)) return Unexpected(read_failure(path, "the file is not valid UTF-8"));
  return kelvo::Json::object({{"content", std::move(*text)}});
}

// Where a write through `path` lands: the end of its chain of links, as an
// open would follow it, so the link itself stays a link.
Expected<std::filesystem::path, std::error_code> final_target(std::filesystem::path path) {
  // The cap ends cycles such as a -> b -> a, which would otherwise be followed forever. A chain of
  // 39 links still resolves; a longer one gives ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    // A path that does not exist is not a link either, so it is returned as it stands and the
    // write can create a new file there.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
    auto next = std::filesystem::read_symlink(path, error);
    if (error) return Unexpected(error);
    // A relative link counts from the directory that holds the link, not from the working
    // directory: /a/b/link pointing to ../c becomes /a/b/../c.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return Unexpected(std::error_code(ELOOP, std::generic_category()));
}

// Written beside the target and renamed over it, so a full disk or a crash
// leaves the old file whole; an existing file keeps its permissions.
ToolOutcome write_text_file(const std::string& path, const std::string& content) {
  // Must come before the atomic write, whose rename would otherwise replace the link with a
  // regular file.
  auto target = final_target(path);
  if (!target) return Unexpected(write_failure(path, target.error().message()));
  std::error_code error;
  // The error code is not examined, since a target that does not exist yet is a normal case; other
  // trouble shows up in the write itself.
  if (std::filesystem::is_directory(*target, error))
    return Unexpected(write_failure(path, std::strerror(EISDIR)));
  // With create_parent off, a missing parent directory is an error and is not quietly created.
  auto written = write_file_atomically(
      *target, content, AtomicWriteOptions{.create_parent = false, .keep_existing_mode = true});
  if (!written) return Unexpected(write_failure(path, written.error().error.message()));
  // The count is in bytes, not characters: a lone "é" in UTF-8 counts as 2.
  return kelvo::Json::object({{"bytesWritten", content.size()}, {"ok", true}});
}

class FsReadTool final : public BuiltinTool {
 public:
  explicit FsReadTool(host::TaskExecutor& blocking) : blocking_(blocking) {}

  ToolDescriptor descriptor() const override {
    return builtin_descriptor("fs-read", "Read File",
                              "Read the contents of a UTF-8 text file at the given path.",
                              object_schema({{"path", "string", kPathDescription}}, {"path"}));
  }

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    const auto* path = string_argument(arguments, "path");
    if (!path) co_return Unexpected(missing_string_argument("path"));
    auto job = host::await_blocking(blocking_, [path = *path] { return read_text_file(path); });
    auto outcome = co_await std::move(job);
    co_return outcome;
  }

 private:
  host::TaskExecutor& blocking_;
};

class FsWriteTool final : public BuiltinTool {
 public:
  explicit FsWriteTool(host::TaskExecutor& blocking) : blocking_(blocking) {}

  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "fs-write", "Write File",
        "Write UTF-8 text to a file at the given path. Overwrites existing files.",
        object_schema(
            {{"path", "string", kPathDescription}, {"content", "string", "Text content to write."}},
            {"path", "content"}));
  }

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    const auto* path = string_argument(arguments, "path");
    if (!path) co_return Unexpected(missing_string_argument("path"));
    const auto* content = string_argument(arguments, "content");
    if (!content) co_return Unexpected(missing_string_argument("content"));
    // Both strings are copied so that the job owns its input and holds no pointers into the
    // coroutine's arguments.
    auto job = host::await_blocking(
        blocking_, [path = *path, content = *content] { return write_text_file(path, content); });
    auto outcome = co_await std::move(job);
    co_return outcome;
  }

 private:
  host::TaskExecutor& blocking_;
};

}  // namespace

std::shared_ptr<BuiltinTool> make_fs_read_tool(host::TaskExecutor& blocking) {
  return std::make_shared<FsReadTool>(blocking);
}

std::shared_ptr<BuiltinTool> make_fs_write_tool(host::TaskExecutor& blocking) {
  return std::make_shared<FsWriteTool>(blocking);
}

}  // namespace kelvo::builtin_tools
