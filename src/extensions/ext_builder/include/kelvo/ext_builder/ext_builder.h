#pragma once
// The AI extension builder's front door: which of its runtimes must still be
// downloaded, and one build at a time of the sidecar script under "bun",
// whose output lines go to every window as "kelvo:ext-builder:event" and
// whose questions are answered on its input. Failures are plain texts, as
// the front end shows them.
//
// A build is a child of its own process group, killed with its group when
// released (by a cancel or a newer start). Each start makes a new
// generation: a build replaced by a newer start relays nothing more, so its
// closing line cannot end the new one in the front end; a cancelled build
// still sends its closing line.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/ext_builder/builder_places.h"
#include "kelvo/runtimes/size_lookup.h"

namespace kelvo::host {
class AsyncMutex;
class ManagedState;
class TaskExecutor;
class TimerService;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class KeystoreState;
class ProcessReactor;
}  // namespace kelvo::platform
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::ext_builder {

inline constexpr std::string_view kBuilderEvent = "kelvo:ext-builder:event";
inline constexpr std::string_view kBuilderConsumer = "builtin:ext-builder";
// Sent when the sidecar's output ends without a "done" or "fail" line.
inline constexpr std::string_view kClosingLine =
    R"({"kind":"fail","step":"process","error":"builder exited","log":"sidecar stdout closed"})";

inline constexpr std::string_view kKeyNotConfigured =
    "Anthropic API key is not configured. Please set your API key in Settings → AI.";
inline constexpr std::string_view kKeyUndecryptable =
    "API key for Anthropic cannot be decrypted (keychain master key changed). Please re-enter "
    "your key in Settings → AI.";

// The stored Anthropic key, or the text the start fails with.
using AnthropicKeyReader = std::function<Expected<SecretString, std::string>()>;

// Two overlapping starts may call each function below at the same time, from two threads.
struct ExtBuilderDeps {
  BuilderPlaces places;
  InstalledRuntime installed_runtime;  // may be empty: no runtime manager
  // Records a user of a runtime with the runtime manager; may be empty.
  std::function<void(const std::string& runtime, const std::string& consumer)> add_consumer;
  // A size lookup per runtime check.
  std::function<std::unique_ptr<runtimes::RuntimeSizeLookup>()> size_lookup;
  AnthropicKeyReader read_key;  // blocking: run on `blocking`
  // To every window; a throw is ignored.
  std::function<void(const std::string& event, const kelvo::Json& payload)> emit;
  host::TaskExecutor& blocking;
  host::TimerService& timers;
  std::shared_ptr<platform::ProcessReactor> reactor;
  // How long an answer may wait for a sidecar that does not read its input.
  std::chrono::milliseconds answer_limit{10'000};
  // Longer output lines are dropped.
  std::size_t max_line_bytes = std::size_t{1} << 20;
};

struct BuildRequest {
  std::string prompt;
  std::string target_dir;
  std::string capability_spec_dir;
};

class ExtBuilder {
 public:
  explicit ExtBuilder(ExtBuilderDeps deps);
  // Releases the build held, killing it if it still runs.
  ~ExtBuilder();
  ExtBuilder(const ExtBuilder&) = delete;
  ExtBuilder& operator=(const ExtBuilder&) = delete;

  // "bun" then "claude", each unless found at hand or installed; the lookup's
  // error ends the check.
  boost::asio::awaitable<Expected<std::vector<runtimes::MissingRuntime>, AppError>>
  missing_runtimes();
  // The same walk over a given lookup.
  boost::asio::awaitable<Expected<std::vector<runtimes::MissingRuntime>, AppError>>
  missing_runtimes_with(runtimes::RuntimeSizeLookup& lookup);

  // {"status":"started"}, or {"status":"needsRuntimes","runtimes":[…]} with
  // nothing started; the key is checked first.
  boost::asio::awaitable<Expected<kelvo::Json, std::string>> start(BuildRequest request);
  // Stops the build held, then starts the sidecar and holds its build.
  boost::asio::awaitable<Expected<void, std::string>> spawn_build(BuildRequest request,
                                                                  const SecretString& key);
  // The line and a line feed to the build's input; "no active build" when
  // none is held, the system's text when the write fails or times out.
  boost::asio::awaitable<Expected<void, std::string>> answer(std::string line);
  // Kills and releases the build held, if any.
  boost::asio::awaitable<void> cancel();

  struct Build;

 private:
  ExtBuilderDeps deps_;
  std::shared_ptr<host::AsyncMutex> lock_;
  std::shared_ptr<Build> held_;  // guarded by lock_
  // The newest start's number; a build relays only while it is its own.
  std::shared_ptr<std::atomic<std::uint64_t>> newest_;
};

// The key stored as "provider:anthropic", read with the data key; the texts
// of a missing key, of one that does not decrypt and of a database failure.
Expected<SecretString, std::string> read_anthropic_key(const storage::DataStore& data,
                                                       const platform::KeystoreState& keys);

// Registers ExtBuilder and CreatedExtensions over the runtime manager, the
// stored credentials, the event bus and the places of this installation.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::ext_builder
