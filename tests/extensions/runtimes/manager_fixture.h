#pragma once
// A runtime manager over a throw-away data directory, its blocking work run
// inline, its progress recorded, and an io_context the test runs its
// coroutines on.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inline_executor.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_installer/staging.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "temp_directory.h"

namespace kelvo::runtimes {

// Creates `path` with its parent directories.
inline void write_file(const std::filesystem::path& path, const std::string& text = "#!") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ManagerFixture : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return data_dir / "runtimes"; }
  // <root>/<name>/<version>/<name>
  std::filesystem::path install(const std::string& name, const std::string& version) {
    const auto executable = root() / name / version / name;
    write_file(executable);
    return executable;
  }

  // Built on first use, from `data_dir` and `options` as they are then.
  RuntimeManager& manager() {
    if (!manager_) manager_ = make_manager(data_dir, options);
    return *manager_;
  }
  // Another manager on the same executor and clock, its progress recorded too.
  std::unique_ptr<RuntimeManager> make_manager(std::filesystem::path data,
                                               RuntimeManagerOptions settings = {}) {
    return std::make_unique<RuntimeManager>(
        RuntimeManagerDeps{
            .data_dir = std::move(data),
            .blocking = blocking,
            .clock = clock,
            .signer = nullptr,
            .files = extension_installer::real_file_operations(),
            .emit_progress =
                [this](const RuntimeDownloadProgress& progress) {
                  events.push_back(to_json(progress));
                },
        },
        std::move(settings));
  }

  // Runs the coroutine to its end on the test's io_context.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
      if (error) std::rethrow_exception(error);
      out = std::move(value);
    });
    io.run();
    io.restart();
    return std::move(*out);
  }

  testing::TempDir dir;
  std::filesystem::path data_dir = dir / "data";
  testing::InlineExecutor blocking;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RuntimeManagerOptions options;
  std::vector<kelvo::Json> events;
  boost::asio::io_context io;

 private:
  std::unique_ptr<RuntimeManager> manager_;
};

}  // namespace kelvo::runtimes
