#pragma once
// A runtime manager as the product builds it, against a fake HTTPS server on
// 127.0.0.1 that serves the catalog and the artifacts: a real data
// directory, a private TMPDIR (checked empty after each download), an async
// runtime of one worker thread and a recorder of the progress events.
// Artifacts are made at test time with GNU tar, Info-ZIP zip and Python;
// their digests come from sha256sum.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/runtimes/code_signer.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "loopback_server.h"
#include "temp_directory.h"

namespace kelvo::testing {

// File name (may hold "/") to content; every file is written with mode 0755.
using Files = std::map<std::string, std::string>;

// An executable script that prints its name and arguments: "bun" runs on
// node, anything else on python3.
std::string runtime_script(const std::string& name);

// One version of one runtime in the served catalog, for this build's platform.
struct CatalogArtifact {
  std::string name;
  std::string version = "1.2.3";
  std::string url;
  std::string sha256;
  std::string format = "tarGz";
  std::optional<std::string> binary_path = std::nullopt;
};
std::string catalog_json(const std::vector<CatalogArtifact>& artifacts);

// Points TMPDIR at one directory for the fixture's life.
class PrivateTmpdir {
 public:
  explicit PrivateTmpdir(const std::filesystem::path& directory);
  ~PrivateTmpdir();
  PrivateTmpdir(const PrivateTmpdir&) = delete;
  PrivateTmpdir& operator=(const PrivateTmpdir&) = delete;

 private:
  std::optional<std::string> saved_;
};

class DownloadFixture : public ::testing::Test {
 protected:
  static constexpr auto kPatience = std::chrono::seconds(120);

  DownloadFixture();
  ~DownloadFixture() override;

  // The manager over the options and signer as they are now (made on first use).
  runtimes::RuntimeManager& manager();
  // Runs the coroutine on the async runtime and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    auto result = start(std::move(work));
    if (result.wait_for(kPatience) != std::future_status::ready)
      throw std::runtime_error("the coroutine did not finish in time");
    return result.get();
  }
  // Starts the coroutine on the async runtime.
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    runtime->coroutines().spawn(deliver(std::move(work), promise));
    return result;
  }
  Expected<void, AppError> download(const std::string& name) {
    return run(manager().download(name));
  }

  // The events so far as JSON text, in order.
  std::vector<std::string> events() const;
  std::vector<std::string> events_since(std::size_t first) const;
  // Their "status" values alone.
  std::vector<std::string> statuses_since(std::size_t first) const;
  // The statuses of a successful install with one "downloading" event.
  static const std::vector<std::string> kSuccess;

  // Serves the catalog at options.catalog_endpoint.
  void serve_catalog(const std::vector<CatalogArtifact>& artifacts);
  // Serves `body` whole at `path`; returns its address.
  std::string serve(const std::string& path, const std::string& body);

  // Archives of `files` made by outside tools, in the fixture's own folder.
  std::filesystem::path gnu_tar_gz(const std::string& archive, const Files& files);
  std::filesystem::path info_zip(const std::string& archive, const Files& files);
  // Runs a Python snippet with `out` bound to the archive path; returns it.
  std::filesystem::path python_archive(const std::string& archive, const std::string& snippet);
  // What `tar -xzf` or `unzip` makes of an archive.
  std::filesystem::path unpacked_by_tool(const std::filesystem::path& archive);
  static std::string sha256_of(const std::filesystem::path& file);
  static std::string read(const std::filesystem::path& file) { return read_file(file); }

  std::filesystem::path runtimes_root() const { return data_dir / "runtimes"; }
  std::filesystem::path installed(const std::string& name, const std::string& version = "1.2.3") {
    return runtimes_root() / name / version / name;
  }
  // The installed executable's output when run with one argument.
  static std::string output_of(const std::filesystem::path& executable);
  bool tmpdir_empty() const { return std::filesystem::is_empty(tmp); }

  TempDir dir;
  std::filesystem::path tmp = dir / "tmp";
  std::filesystem::path data_dir = dir / "data";
  std::filesystem::path art = dir / "artifacts";
  PrivateTmpdir private_tmpdir{tmp};
  TlsIdentity identity = make_self_signed_identity("IP:127.0.0.1");
  LoopbackServer server{{.tls = identity}};
  runtimes::RuntimeManagerOptions options;
  std::shared_ptr<runtimes::CodeSigner> signer = runtimes::accept_all_code_signer();
  std::unique_ptr<runtimes::RuntimeManager> manager_;
  // Declared last: stopped first, so nothing of it outlives the manager or the server.
  std::unique_ptr<host::AsyncRuntime> runtime;

 private:
  template <class T>
  static boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> work,
                                              std::shared_ptr<std::promise<T>> out) {
    auto result = co_await std::move(work);
    out->set_value(std::move(result));
  }

  mutable std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace kelvo::testing
