#pragma once
// The extension builder on a real runtime and reactor, with the fake bun and
// sidecar in a temporary installation, a fake runtime size lookup, a manual
// timer clock and the events it sends recorded.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/ext_builder/ext_builder.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"
#include "temp_directory.h"

namespace kelvo::ext_builder::rig {

namespace fs = std::filesystem;

// What the fake lookup answers for one runtime: nothing to download, a size, or an error.
using LookupAnswer = std::variant<std::monostate, std::uint64_t, std::string>;

// The lookups of overlapping starts share `asked`: it is appended to under `asked_mutex`.
class FakeSizeLookup final : public runtimes::RuntimeSizeLookup {
 public:
  FakeSizeLookup(std::map<std::string, LookupAnswer> answers, std::vector<std::string>& asked,
                 std::mutex& asked_mutex)
      : answers_(std::move(answers)), asked_(asked), asked_mutex_(asked_mutex) {}
  boost::asio::awaitable<Expected<std::optional<std::uint64_t>, AppError>> needs_download(
      std::string name) override {
    {
      std::lock_guard lock(asked_mutex_);
      asked_.push_back(name);
    }
    const auto& answer = answers_.at(name);
    if (const auto* size = std::get_if<std::uint64_t>(&answer)) co_return std::optional(*size);
    if (const auto* error = std::get_if<std::string>(&answer))
      co_return Unexpected(AppError::validation(*error));
    co_return std::optional<std::uint64_t>();
  }

 private:
  std::map<std::string, LookupAnswer> answers_;
  std::vector<std::string>& asked_;
  std::mutex& asked_mutex_;
};

inline void put_file(const fs::path& file, const std::string& content, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  if (executable) ::chmod(file.c_str(), 0755);
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BuilderRig {
 public:
  static constexpr const char* kKey = "sk-ant-api03-FAKE_key-for+tests/only==";

  BuilderRig() {
    fs::create_directories(exe_dir());
    fs::create_directories(target_dir());
    put_file(spec_dir() / "expected.json", kelvo::Json{{"key", kKey}}.dump());
  }
  ~BuilderRig() { builder_.reset(); }

  fs::path exe_dir() const { return dir_ / "bin"; }
  fs::path resource_dir() const { return dir_ / "share"; }
  fs::path target_dir() const { return dir_ / "home" / "KelvoExtensions"; }
  fs::path spec_dir() const { return dir_ / "spec"; }
  const fs::path& root() const { return dir_.path(); }

  // The fake bun and claude in the resource folder, the sidecar in its ext-builder folder.
  void install_tools(bool with_claude = true) {
    const fs::path fakes = KELVO_FAKE_SIDECAR_DIR;
    put_file(resource_dir() / "bun", read_text(fakes / "bun"), true);
    put_file(resource_dir() / "ext-builder" / "sidecar.js", read_text(fakes / "sidecar.js"));
    if (with_claude) put_file(resource_dir() / "claude", "#!/bin/sh\nexit 0\n", true);
  }

  ExtBuilderDeps& deps() { return deps_; }
  ExtBuilder& builder() {
    if (!builder_) builder_ = std::make_unique<ExtBuilder>(std::move(deps_));
    return *builder_;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto future = start(std::move(task));
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
      throw std::runtime_error("the builder's call did not end");
    return future.get();
  }
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime_.coroutines().spawn(drive(std::move(task), promise));
    return future;
  }

  Expected<kelvo::Json, std::string> start_build(const std::string& prompt) {
    return run(builder().start({prompt, target_dir().string(), spec_dir().string()}));
  }

  // The payloads of the events so far.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until `count` events have come or the time is up; answers the lines.
  std::vector<std::string> wait_for_lines(std::size_t count,
                                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
    return lines_;
  }
  kelvo::Json seen() const { return kelvo::Json::parse(read_text(spec_dir() / "seen.json")); }

  // Appended to by the builder's calls, which overlap when two starts do:
  // read them once those calls have ended.
  std::vector<std::pair<std::string, std::string>> consumers;
  std::vector<std::string> asked;
  std::map<std::string, LookupAnswer> lookup_answers = {{"bun", 1u}, {"claude", 2u}};
  std::map<std::string, fs::path> installed;
  Expected<SecretString, std::string> stored_key = SecretString(kKey);
  ManualClock clock;

 private:
  template <class T>
  static boost::asio::awaitable<void> drive(boost::asio::awaitable<T> task,
                                            std::shared_ptr<std::promise<T>> promise) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      auto value = co_await std::move(task);
      promise->set_value(std::move(value));
    }
  }

  testing::TempDir dir_;
  host::AsyncRuntime runtime_;
  host::ManualTimerService timers_{clock};
  std::mutex recording_;  // guards consumers and asked
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  ExtBuilderDeps deps_{
      .places = {.executable_dir = exe_dir(),
                 .resource_dir = resource_dir(),
                 .development_dir = {}},
      .installed_runtime = [this](std::string_view name) -> std::optional<fs::path> {
        auto found = installed.find(std::string(name));
        if (found == installed.end()) return std::nullopt;
        return found->second;
      },
      .add_consumer =
          [this](const std::string& runtime, const std::string& consumer) {
            std::lock_guard lock(recording_);
            consumers.emplace_back(runtime, consumer);
          },
      .size_lookup = [this]() -> std::unique_ptr<runtimes::RuntimeSizeLookup> {
        return std::make_unique<FakeSizeLookup>(lookup_answers, asked, recording_);
      },
      .read_key = [this]() -> Expected<SecretString, std::string> {
        if (!stored_key) return Unexpected(stored_key.error());
        return SecretString(stored_key->view());
      },
      .emit =
          [this](const std::string& event, const kelvo::Json& payload) {
            if (event != kBuilderEvent) return;
            std::lock_guard lock(mutex_);
            lines_.push_back(payload.get<std::string>());
            changed_.notify_all();
          },
      .blocking = runtime_.blocking(),
      .timers = timers_,
      .reactor = std::make_shared<platform::ProcessReactor>(),
  };
  std::unique_ptr<ExtBuilder> builder_;

 public:
  host::ManualTimerService& timers() { return timers_; }
};

}  // namespace kelvo::ext_builder::rig
