#pragma once
// Which runtimes still have to be downloaded, and how many bytes each is:
// the answer of "get_runtime_download_sizes", also asked by the extension
// builder's checks with an installed test of their own.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::runtimes {

class RuntimeManager;

struct MissingRuntime {
  std::string name;
  std::uint64_t size_bytes = 0;  // 0 when no size could be obtained
};
// {"name":…,"sizeBytes":…}
kelvo::Json to_json(const MissingRuntime& missing);

class RuntimeSizeLookup {
 public:
  virtual ~RuntimeSizeLookup() = default;
  // None: nothing to download. A size (0: not obtained), or the error that
  // ends the whole question.
  virtual boost::asio::awaitable<Expected<std::optional<std::uint64_t>, AppError>> needs_download(
      std::string name) = 0;
};

// Over the manager: Validation for an invalid name, the data directory's
// error, none when installed, else the HEAD probe's size or 0.
class RuntimeManagerSizeLookup final : public RuntimeSizeLookup {
 public:
  explicit RuntimeManagerSizeLookup(RuntimeManager& manager) : manager_(manager) {}
  boost::asio::awaitable<Expected<std::optional<std::uint64_t>, AppError>> needs_download(
      std::string name) override;

 private:
  RuntimeManager& manager_;
};

using InstalledTest = std::function<bool(std::string_view name)>;

// The names in order, one lookup at a time, skipping installed ones and
// those the lookup says need nothing; the first error ends it with nothing
// returned. A name given twice is listed twice.
boost::asio::awaitable<Expected<std::vector<MissingRuntime>, AppError>> missing_of_with(
    std::vector<std::string> names, InstalledTest installed, RuntimeSizeLookup& lookup);

}  // namespace kelvo::runtimes
