/*
 * Launches an application by absolute path, choosing the route by file extension, and turns a
 * failure of either route into one platform error that names the path. Success means that the
 * launch was handed over, not that the application came up.
 */
#include "open.h"

#include <filesystem>
#include <thread>

#include "kelvo/platform/opener.h"
#include "kelvo/platform/process.h"

namespace kelvo::applications {

Expected<void, AppError> open_application_path(platform::Opener& opener, std::string_view path,
                                               const std::string& gio) {
  const std::string text(path);
  const std::filesystem::path file(text);
  if (!file.is_absolute())
    return Unexpected(AppError::validation("path must be absolute: " + text));
  auto failed = [&text](const std::string& why) {
    return Unexpected(AppError::platform("Failed to open path '" + text + "': " + why));
  };
  if (file.extension() != ".desktop") {
    if (auto opened = opener.open_path(file, std::nullopt); !opened)
      return failed(opened.error().message());
    return {};
  }
  auto child = platform::spawn(platform::ProcessSpec::of(gio, {"launch", text}));
  // Covers a failed start of the child; how gio itself ends is not reported, since the detached
  // thread drops the result.
  if (!child) return failed(child.error().message());
  // Not waited for by the caller; a thread of its own reaps it when it ends.
  std::thread([running = std::move(*child)]() mutable { running.wait(); }).detach();
  return {};
}

}  // namespace kelvo::applications
