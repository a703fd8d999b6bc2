#pragma once
// The one runtime manager: where installed runtimes are, whether one still
// needs a download and how large it is, who uses each, and the download
// itself. Shared by every thread. Besides the consumers and the catalog hour
// it keeps only where installed executables are, each for as long as the
// directories it was read from stay unchanged, so its answers are the disk's.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/runtimes/artifact_choice.h"
#include "kelvo/runtimes/catalog.h"
#include "kelvo/runtimes/download_progress.h"

namespace kelvo::host {
class FifoGate;
class TaskExecutor;
}  // namespace kelvo::host

namespace kelvo::extension_installer {
class FileOperations;
}

namespace kelvo::runtimes {

class CatalogCache;
class CodeSigner;
class InstalledBinaryCache;

// The answer of `ensure`, sent as is by "ensure_runtime".
struct RuntimeInstalled {
  std::filesystem::path path;  // the executable
};
struct RuntimeNeedsDownload {
  std::uint64_t size_bytes = 0;  // 0 when the size cannot be told
};
using EnsureRuntimeResponse = std::variant<RuntimeInstalled, RuntimeNeedsDownload>;
// {"status":"installed","path":…} or {"status":"needsDownload","size_bytes":…}.
kelvo::Json to_json(const EnsureRuntimeResponse& response);

struct RuntimeManagerOptions {
  // The remote catalog's https address; empty: the built-in catalog only.
  std::string catalog_endpoint;
  // PEM certificates trusted in place of the system store; empty: the system store.
  std::string trust_anchor_pem;
  // The catalog request and the HEAD size probe, each as a whole.
  std::chrono::milliseconds catalog_timeout{30'000};
  // Downloads have a connect time-out and no total one: a slow runtime may
  // take long, but one that receives no byte for `idle_limit` fails.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds idle_limit{30'000};
  unsigned max_redirects = 10;  // every hop https
};

struct RuntimeManagerDeps {
  std::filesystem::path data_dir;  // empty: no application data directory
  host::TaskExecutor& blocking;    // digests, unpacking, installs, catalog requests
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<CodeSigner> signer;
  std::shared_ptr<extension_installer::FileOperations> files;
  // Delivers "runtime_download_progress"; delivery problems stay its own.
  std::function<void(const RuntimeDownloadProgress&)> emit_progress;
};

class RuntimeManager {
 public:
  RuntimeManager(RuntimeManagerDeps deps, RuntimeManagerOptions options = {});
  ~RuntimeManager();
  RuntimeManager(const RuntimeManager&) = delete;
  RuntimeManager& operator=(const RuntimeManager&) = delete;

  // <data dir>/runtimes; Other "app data dir unavailable: …" without a data directory.
  Expected<std::filesystem::path, AppError> runtimes_root() const;

  // The newest installed version's executable; none for an invalid name or
  // without a data directory, never an error.
  std::optional<std::filesystem::path> resolve(std::string_view name) const;

  // Installed with its path, or needs download with its size (0 when the
  // catalog, the network or the HEAD probe cannot tell). Fails only on an
  // invalid name or a missing data directory. Downloads nothing.
  boost::asio::awaitable<Expected<EnsureRuntimeResponse, AppError>> ensure(std::string name);
  // What `ensure` answers when it can tell without reading a directory or
  // waiting: the failures, and an installation whose directories are
  // unchanged since it was last read; none when `ensure` must find out.
  std::optional<Expected<EnsureRuntimeResponse, AppError>> ensure_at_once(
      std::string_view name) const;

  // The Content-Length of a HEAD of the resolved artifact's address; none on
  // any failure and for an answer outside 200-299.
  boost::asio::awaitable<std::optional<std::uint64_t>> remote_download_size(std::string name);

  // The remote catalog through the hour cache; none when it cannot be had.
  boost::asio::awaitable<std::optional<RuntimeCatalog>> remote_catalog();
  // The newest version's artifact for this build, remote catalog first.
  boost::asio::awaitable<Expected<ResolvedArtifact, AppError>> resolve_artifact(std::string name);

  // Installs the newest version unless one is installed: one download per
  // name at a time, later callers wait their turn without holding a thread
  // and return silently when the one before them installed it. Progress
  // goes to `emit_progress`; once the lock is held every failure sends one
  // "failed". The temporary file and directory are gone in every outcome.
  boost::asio::awaitable<Expected<void, AppError>> download(std::string name);

  // The lock that serialises downloads of `name`, created on first use and
  // never dropped.
  std::shared_ptr<host::FifoGate> download_lock_for(const std::string& name);

  // In memory only: empty at every launch. Any string is a key.
  void add_consumer(const std::string& runtime, const std::string& consumer);
  void remove_consumer(const std::string& runtime, const std::string& consumer);
  std::vector<std::string> consumers_of(const std::string& runtime) const;

 private:
  boost::asio::awaitable<Expected<void, AppError>> download_inner(std::string name);

  RuntimeManagerDeps deps_;
  RuntimeManagerOptions options_;
  std::unique_ptr<CatalogCache> catalog_cache_;
  std::unique_ptr<InstalledBinaryCache> installed_;  // null without a data directory

  mutable std::mutex consumers_mutex_;
  std::map<std::string, std::set<std::string>> consumers_;

  std::mutex download_locks_mutex_;
  std::map<std::string, std::shared_ptr<host::FifoGate>> download_locks_;
};

}  // namespace kelvo::runtimes
