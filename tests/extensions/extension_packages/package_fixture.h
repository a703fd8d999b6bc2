#pragma once
// An application of just what installs and updates use: the extension
// registry and directories, the installer's state (trusting only the fake
// server's certificate), an event bus whose events are recorded, and an
// io_context the test runs coroutines on. Packages are made with `zip`.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inline_executor.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_installer/extension_installer.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "loopback_server.h"
#include "temp_directory.h"

namespace kelvo::testing {

using Files = std::map<std::string, std::string>;

// A manifest.json text for a view extension.
std::string manifest_json(const std::string& id, const std::string& version,
                          const std::string& extra = "");
// The files of a complete package of that id and version.
Files package_files(const std::string& id, const std::string& version,
                    const std::string& extra = "");
void write_tree(const std::filesystem::path& root, const Files& files);
// `files` zipped into `archive`; returns its "sha256:" digest (by sha256sum).
std::string make_package(const std::filesystem::path& archive, const Files& files);
std::string read_whole(const std::filesystem::path& path);
// Entries of `directory` whose names start with `prefix`.
std::vector<std::string> entries_starting(const std::filesystem::path& directory,
                                          const std::string& prefix);
// Runs `command` with /bin/sh; fails the test when it exits non-zero.
void run_or_fail(const std::string& command);

class PackageFixture : public ::testing::Test {
 protected:
  PackageFixture();

  std::filesystem::path extensions() const { return data_dir / "extensions"; }
  // Runs the coroutine to its end on the test's io_context.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    ensure_packages();
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
      if (error) std::rethrow_exception(error);
      out = std::move(value);
    });
    io.run();
    io.restart();
    return std::move(*out);
  }
  std::vector<kelvo::Json> events_named(const std::string& name) const;
  void install_tree(const std::string& id, const Files& files);

  TempDir dir;
  std::filesystem::path data_dir = dir / "data";
  TlsIdentity identity = make_self_signed_identity("IP:127.0.0.1");
  LoopbackServer server{{.tls = identity}};
  InlineExecutor blocking;
  boost::asio::io_context io;
  host::ManagedState app;
  std::vector<std::pair<std::string, kelvo::Json>> events;
  std::vector<host::EventSubscription> subscriptions;
  // Read when the first coroutine runs: change them before.
  extension_installer::DownloadOptions options;
  std::shared_ptr<extension_installer::FileOperations> files;
  void ensure_packages();
};

}  // namespace kelvo::testing
