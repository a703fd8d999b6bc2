/*
 * Tells whether a runtime is installed and, if it is not, how large its download would be. A
 * request first tries the answer kept in memory, then reads the disk on the blocking pool, and
 * only then resolves an artifact from the catalog and asks its server for the size. Coroutines and
 * pool calls use `this` throughout, so the manager must outlive them. The download gates and the
 * consumer sets stand apart from that path, each map under its own mutex.
 */
#include "kelvo/runtimes/runtime_manager.h"

#include <utility>

#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/fifo_gate.h"
#include "kelvo/platform/http_client.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/runtimes/catalog_cache.h"
#include "kelvo/runtimes/content_length.h"
#include "kelvo/runtimes/runtime_names.h"

#include "installed_binary_cache.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;

namespace {

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

platform::HttpRequest catalog_request(const RuntimeManagerOptions& options, std::string url) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.timeout = options.catalog_timeout;
  request.trust_anchor_pem = options.trust_anchor_pem;
  request.max_redirects = options.max_redirects;
  request.https_redirects_only = true;
  return request;
}

}  // namespace

kelvo::Json to_json(const EnsureRuntimeResponse& response) {
  auto out = kelvo::Json::object();
  if (const auto* installed = std::get_if<RuntimeInstalled>(&response)) {
    out["status"] = "installed";
    // Bytes that are not UTF-8 are replaced, so for such a path the text no longer names the file
    // exactly.
    out["path"] = utf8::lossy(installed->path.string());
  } else {
    out["status"] = "needsDownload";
    // 0 also stands for a size that could not be found out; see ensure().
    out["size_bytes"] = std::get<RuntimeNeedsDownload>(response).size_bytes;
  }
  return out;
}

RuntimeManager::RuntimeManager(RuntimeManagerDeps deps, RuntimeManagerOptions options)
    : deps_(std::move(deps)), options_(std::move(options)) {
  // Runs on the blocking pool: the cache's fetch is a blocking request.
  FetchText fetch = [options = options_](std::string_view url) -> std::optional<std::string> {
    auto response = platform::http_send(catalog_request(options, std::string(url)));
    // A failed request and a status such as 404 look the same to the cache: no text.
    if (!response || !is_success(response->status)) return std::nullopt;
    return std::move(response->body);
  };
  catalog_cache_ =
      std::make_unique<CatalogCache>(*deps_.clock, options_.catalog_endpoint, std::move(fetch));
  if (const auto root = runtimes_root()) installed_ = std::make_unique<InstalledBinaryCache>(*root);
}

RuntimeManager::~RuntimeManager() = default;

Expected<fs::path, AppError> RuntimeManager::runtimes_root() const {
  if (deps_.data_dir.empty())
    return Unexpected(AppError::other("app data dir unavailable: no data directory"));
  return deps_.data_dir / "runtimes";
}

std::optional<fs::path> RuntimeManager::resolve(std::string_view name) const {
  if (!installed_) return std::nullopt;  // no data directory
  return installed_->lookup(name);
}

// None means undecided, not missing: the name and the root are fine, but no answer is kept or
// another thread holds the cache. The caller then has to look on the disk.
std::optional<Expected<EnsureRuntimeResponse, AppError>> RuntimeManager::ensure_at_once(
    std::string_view name) const {
  if (auto valid = validate_runtime_name(name); !valid) return Unexpected(valid.error());
  // The constructor creates `installed_` only when this same test passes, so the check must stay
  // ahead of the dereference below.
  if (const auto root = runtimes_root(); !root) return Unexpected(root.error());
  if (auto installed = installed_->kept(name)) return RuntimeInstalled{std::move(*installed)};
  return std::nullopt;
}

boost::asio::awaitable<Expected<EnsureRuntimeResponse, AppError>> RuntimeManager::ensure(
    std::string name) {
  if (auto now = ensure_at_once(name)) co_return std::move(*now);
  // The closure takes its own copy of `name`, which is still needed for the size request
  // afterwards. An exception during the reading counts as not installed.
  auto reading = host::await_blocking(
      deps_.blocking, [this, name] { return resolve(name); },
      [](const std::exception&) { return std::optional<fs::path>(); });
  if (auto installed = co_await std::move(reading))
    co_return RuntimeInstalled{std::move(*installed)};
  auto sizing = remote_download_size(std::move(name));
  const auto size = co_await std::move(sizing);
  // A failed size request does not fail the call: without a catalog entry, a successful response
  // or a usable length, the answer is still "needs download", with size 0.
  co_return RuntimeNeedsDownload{size.value_or(0)};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<std::optional<std::uint64_t>> RuntimeManager::remote_download_size(
    std::string name) {
  auto resolving = resolve_artifact(std::move(name));
  const auto artifact = co_await std::move(resolving);
  // The reason is dropped here; callers learn only that the size is unknown.
  if (!artifact) co_return std::nullopt;
  auto request = catalog_request(options_, artifact->artifact.url);
  // HEAD brings the headers without the body, so the size is learnt without downloading the file.
  request.method = "HEAD";
  auto probing = platform::http_send_async(std::move(request));
  const auto response = co_await std::move(probing);
  // An error page's length is not the download's.
  if (!response || !is_success(response->status)) co_return std::nullopt;
  co_return content_length_from_headers(response->headers);
}
#pragma GCC diagnostic pop

boost::asio::awaitable<std::optional<RuntimeCatalog>> RuntimeManager::remote_catalog() {
  auto fetching = host::await_blocking(
      deps_.blocking, [this] { return catalog_cache_->remote_catalog(); },
      [](const std::exception&) { return std::shared_ptr<const RuntimeCatalog>(); });
  const auto catalog = co_await std::move(fetching);
  if (!catalog) co_return std::nullopt;
  // Copies the catalog out of the shared pointer, so the caller's value does not depend on what
  // the cache holds later.
  co_return *catalog;
}

boost::asio::awaitable<Expected<ResolvedArtifact, AppError>> RuntimeManager::resolve_artifact(
    std::string name) {
  // Within the hour, or without an endpoint, nothing blocks: no hop to the pool.
  if (const auto known = catalog_cache_->remote_catalog_without_fetch())
    co_return resolve_artifact_from_catalog(known->get(), builtin_catalog(), name);
  auto resolving = host::await_blocking(deps_.blocking, [this, name = std::move(name)] {
    return catalog_cache_->resolve_artifact(name);
  });
  co_return co_await std::move(resolving);
}

// Callers asking for the same name get the same gate, created on first use. The mutex covers only
// the map; entering and releasing the gate is up to the caller, after this has returned.
std::shared_ptr<host::FifoGate> RuntimeManager::download_lock_for(const std::string& name) {
  std::lock_guard lock(download_locks_mutex_);
  auto& gate = download_locks_[name];
  if (!gate) gate = std::make_shared<host::FifoGate>();
  return gate;
}

void RuntimeManager::add_consumer(const std::string& runtime, const std::string& consumer) {
  std::lock_guard lock(consumers_mutex_);
  consumers_[runtime].insert(consumer);
}

void RuntimeManager::remove_consumer(const std::string& runtime, const std::string& consumer) {
  std::lock_guard lock(consumers_mutex_);
  const auto it = consumers_.find(runtime);
  if (it == consumers_.end()) return;
  it->second.erase(consumer);
  // Dropping the empty set keeps runtimes without consumers from piling up in the map.
  if (it->second.empty()) consumers_.erase(it);
}

std::vector<std::string> RuntimeManager::consumers_of(const std::string& runtime) const {
  std::lock_guard lock(consumers_mutex_);
  const auto it = consumers_.find(runtime);
  if (it == consumers_.end()) return {};
  // Copied while the lock is held, so the caller can go through the list as others add and remove
  // consumers.
  return {it->second.begin(), it->second.end()};
}

}  // namespace kelvo::runtimes
