/*
 * Records what it is asked to open instead of opening it. Each request becomes a kind, a target
 * and an optional application, goes through record(), and comes back from opened() in the order it
 * was stored.
 */
#include "kelvo/platform/opener.h"

namespace kelvo::platform {

kelvo::Expected<void, PlatformError> FakeOpener::open_url(const std::string& url,
                                                          const std::optional<std::string>& with) {
  return record({"url", url, with});
}

kelvo::Expected<void, PlatformError> FakeOpener::open_path(const std::filesystem::path& path,
                                                           const std::optional<std::string>& with) {
  return record({"path", path.string(), with});
}

kelvo::Expected<void, PlatformError> FakeOpener::reveal(const std::filesystem::path& path) {
  return record({"reveal", path.string(), std::nullopt});
}

kelvo::Expected<void, PlatformError> FakeOpener::open_terminal(
    const std::filesystem::path& folder) {
  return record({"terminal", folder.string(), std::nullopt});
}

std::vector<FakeOpener::Opened> FakeOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// A failing call records nothing: nothing was opened.
kelvo::Expected<void, PlatformError> FakeOpener::record(Opened opened) {
  // failure() supplies a message when a call is to fail; it is rewrapped as an OS API error, and
  // the return comes before the lock and the append.
  if (auto error = failure()) return kelvo::Unexpected(PlatformError::os_api(error->message()));
  std::lock_guard lock(mutex_);
  opened_.push_back(std::move(opened));
  return {};
}

}  // namespace kelvo::platform
