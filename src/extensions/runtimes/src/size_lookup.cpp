/*
 * Works out which of the named runtimes are missing and how large each download would be. The
 * names are handled one after another, first by the caller's own test and then by the lookup,
 * whose first error ends the run without a partial list.
 */
#include "kelvo/runtimes/size_lookup.h"

#include "kelvo/base/json.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "kelvo/runtimes/runtime_names.h"

namespace kelvo::runtimes {

kelvo::Json to_json(const MissingRuntime& missing) {
  auto out = kelvo::Json::object();
  out["name"] = missing.name;
  out["sizeBytes"] = missing.size_bytes;
  return out;
}

boost::asio::awaitable<Expected<std::optional<std::uint64_t>, AppError>>
RuntimeManagerSizeLookup::needs_download(std::string name) {
  if (auto valid = validate_runtime_name(name); !valid) co_return Unexpected(valid.error());
  const auto root = manager_.runtimes_root();
  if (!root) co_return Unexpected(root.error());
  // None says that nothing needs downloading; a missing runtime of unknown size answers 0 instead.
  if (installed_binary_path(*root, name)) co_return std::optional<std::uint64_t>();
  auto sizing = manager_.remote_download_size(std::move(name));
  const auto size = co_await std::move(sizing);
  co_return std::optional<std::uint64_t>(size.value_or(0));
}

boost::asio::awaitable<Expected<std::vector<MissingRuntime>, AppError>> missing_of_with(
    std::vector<std::string> names, InstalledTest installed, RuntimeSizeLookup& lookup) {
  std::vector<MissingRuntime> missing;
  for (auto& name : names) {
    if (installed(name)) continue;
    auto asking = lookup.needs_download(name);
    auto answer = co_await std::move(asking);
    if (!answer) co_return Unexpected(std::move(answer).error());
    // Tests for presence, not value: an answer of 0 still lists the runtime.
    if (*answer) missing.push_back({std::move(name), **answer});
  }
  co_return missing;
}

}  // namespace kelvo::runtimes
