#pragma once
// The secure download the store's installs and updates share: https only,
// streamed to a temporary file with time-outs, then a "sha256:" digest check.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_installer {

struct DownloadOptions;

// ".tmp" and 6 letters and digits in the system's temporary directory; the
// file is deleted when its owner drops it.
class TempFile {
 public:
  static Expected<TempFile, AppError> create();
  TempFile() = default;
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

Expected<void, AppError> validate_download_url(std::string_view url);
// Follows up to the options' redirects, each of them https.
boost::asio::awaitable<Expected<TempFile, AppError>> download_to_temp_file(
    std::string url, const DownloadOptions& options);
// Blocking: reads the whole file.
Expected<void, AppError> verify_checksum(const std::filesystem::path& file,
                                         std::string_view expected);

}  // namespace kelvo::extension_installer
