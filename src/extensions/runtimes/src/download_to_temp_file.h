#pragma once
// Streams a runtime's artifact to a temporary file: https on every hop, a
// connect limit and an idle limit but no total one, and progress by bytes.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_installer/download.h"

namespace kelvo::runtimes {

struct TransferLimits {
  std::string trust_anchor_pem;  // empty: the system store
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds idle_limit{0};
  unsigned max_redirects = 0;
};

// (bytes received so far, declared length or 0).
using TransferProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Reports progress each time another 1 MiB has arrived, and once more when
// the body ends. Validation for an address that is not https (the artifact's
// or a redirect's), Network for transfer failures and answers outside
// 200-299, Io when the file cannot be made or written.
boost::asio::awaitable<Expected<extension_installer::TempFile, AppError>> download_to_temp_file(
    std::string url, TransferLimits limits, TransferProgress progress);

}  // namespace kelvo::runtimes
