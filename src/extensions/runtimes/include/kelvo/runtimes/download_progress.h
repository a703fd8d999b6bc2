#pragma once
// The payload of "runtime_download_progress": one object tagged by
// "status". Concurrent downloads share the event name and are not told
// apart.

#include <cstdint>
#include <string>
#include <variant>

#include "kelvo/base/json_fwd.h"

namespace kelvo::runtimes {

namespace progress {
struct Resolving {};
struct Downloading {
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;  // the declared length, 0 when none
};
struct Verifying {};
struct Extracting {};
struct Signing {};
struct Ready {};
struct Failed {
  std::string error;  // the error's display text
};
}  // namespace progress

using RuntimeDownloadProgress =
    std::variant<progress::Resolving, progress::Downloading, progress::Verifying,
                 progress::Extracting, progress::Signing, progress::Ready, progress::Failed>;

// {"status":"downloading","bytesDownloaded":…,"totalBytes":…} and the like.
kelvo::Json to_json(const RuntimeDownloadProgress& progress);

}  // namespace kelvo::runtimes
