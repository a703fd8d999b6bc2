#pragma once
// Hands a URL or a file to the desktop's default program, or shows a file in
// the file manager. Linux: an "xdg-open" child started from an argument
// vector; the fake records what it was asked to open.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // `with`: a program to open it with instead of the default one.
  virtual kelvo::Expected<void, PlatformError> open_url(const std::string& url,
                                                        const std::optional<std::string>& with) = 0;
  virtual kelvo::Expected<void, PlatformError> open_path(
      const std::filesystem::path& path, const std::optional<std::string>& with) = 0;
  // Opens the folder that holds `path`.
  virtual kelvo::Expected<void, PlatformError> reveal(const std::filesystem::path& path) = 0;
};

std::shared_ptr<Opener> make_linux_opener();

class FakeOpener final : public Opener {
 public:
  struct Opened {
    std::string kind;  // "url", "path" or "reveal"
    std::string target;
    std::optional<std::string> with;
  };

  kelvo::Expected<void, PlatformError> open_url(const std::string& url,
                                                const std::optional<std::string>& with) override;
  kelvo::Expected<void, PlatformError> open_path(const std::filesystem::path& path,
                                                 const std::optional<std::string>& with) override;
  kelvo::Expected<void, PlatformError> reveal(const std::filesystem::path& path) override;

  std::vector<Opened> opened() const;

 private:
  kelvo::Expected<void, PlatformError> record(Opened opened);
  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
};

}  // namespace kelvo::platform
