/*
 * Checks the key and the runtimes, runs the sidecar script as a child process, and passes answers
 * to its input. A start goes through the key, then the runtimes, then spawn_build, which hands the
 * child to the reactor along with a relay for its output. The held build is changed only under the
 * async lock, and dropping its last reference kills the process group. The generation counter is
 * shared with the relays, so a newer start can silence an older build without reaching it.
 */
#include "kelvo/ext_builder/ext_builder.h"

#include <unistd.h>

#include <mutex>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/host/async_mutex.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/timed_wait.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"
#include "sidecar_relay.h"

extern char** environ;

namespace kelvo::ext_builder {

namespace {

constexpr std::string_view kBuilderLogSource = "kelvo::ext_builder";
const std::vector<std::string> kBuilderRuntimes = {"bun", "claude"};

// Ours, without the two variables the build sets, then those.
std::vector<std::string> sidecar_environment(const SecretString& key,
                                             const std::optional<std::filesystem::path>& claude) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The "=" is part of the comparison, so a variable whose name merely begins the same way is
    // kept. Dropping the inherited values avoids listing either name twice.
    const std::string_view text = *entry;
    if (text.starts_with("ANTHROPIC_API_KEY=") || text.starts_with("CLAUDE_CODE_EXECUTABLE_PATH="))
      continue;
    out.emplace_back(text);
  }
  out.push_back("ANTHROPIC_API_KEY=" + std::string(key.view()));
  if (claude) out.push_back("CLAUDE_CODE_EXECUTABLE_PATH=" + claude->string());
  return out;
}

// One completion of an answer's write: the write's own, or the limit's.
struct AnswerOutcome {
  // Guards both fields below, which the timer, the write's callback and the awaiting coroutine may
  // touch from different threads.
  std::mutex mutex;
  host::Completion<std::optional<std::string>> resume;
  host::TimerHandle deadline;

  void keep_deadline(host::TimerHandle handle) {
    std::lock_guard lock(mutex);
    deadline = std::move(handle);
  }
  void cancel_deadline() {
    // The handle is taken out under the mutex and cancelled after it is released, so the timer
    // service is not called with the mutex held.
    host::TimerHandle taken;
    {
      std::lock_guard lock(mutex);
      taken = std::move(deadline);
    }
    taken.cancel();
  }

  // The first caller takes the completion and a later one finds it null: if the write ends after 9
  // seconds, the 10-second limit then does nothing. The call is made outside the mutex because it
  // may run the coroutine onwards into cancel_deadline, which locks the same mutex.
  void finish(std::optional<std::string> error) {
    host::Completion<std::optional<std::string>> taken;
    {
      std::lock_guard lock(mutex);
      taken = std::exchange(resume, nullptr);
    }
    if (taken) taken(std::move(error));
  }
};

}  // namespace

// The running (or ended) build: releasing it closes the sidecar's input and
// kills its group, which the reactor then reaps.
struct ExtBuilder::Build {
  // The build's own share keeps the reactor alive until the destructor has used it.
  std::shared_ptr<platform::ProcessReactor> reactor;
  platform::ProcessReactor::ChildId id;
  std::uint64_t generation;

  Build(std::shared_ptr<platform::ProcessReactor> reactor, platform::ProcessReactor::ChildId id,
        std::uint64_t generation)
      : reactor(std::move(reactor)), id(id), generation(generation) {}
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;
  ~Build() {
    reactor->kill_group(id);
    reactor->close_stdin(id);
  }
};

ExtBuilder::ExtBuilder(ExtBuilderDeps deps)
    : deps_(std::move(deps)),
      lock_(host::AsyncMutex::create()),
      newest_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

ExtBuilder::~ExtBuilder() = default;

boost::asio::awaitable<Expected<std::vector<runtimes::MissingRuntime>, AppError>>
ExtBuilder::missing_runtimes() {
  if (!deps_.size_lookup)
    co_return Unexpected(AppError::other("no runtime manager to ask for downloads"));
  // The walk takes the lookup by reference, so this frame must own it until the await is over.
  auto lookup = deps_.size_lookup();
  auto checking = missing_runtimes_with(*lookup);
  auto missing = co_await std::move(checking);
  co_return missing;
}

boost::asio::awaitable<Expected<std::vector<runtimes::MissingRuntime>, AppError>>
ExtBuilder::missing_runtimes_with(runtimes::RuntimeSizeLookup& lookup) {
  auto asking = runtimes::missing_of_with(
      kBuilderRuntimes,
      [this](std::string_view name) {
        // This captures the builder itself, which must therefore outlive the walk; the commands
        // ensure it by holding a shared_ptr.
        return resolve_tool(deps_.places, name, deps_.installed_runtime).has_value();
      },
      lookup);
  auto missing = co_await std::move(asking);
  co_return missing;
}

boost::asio::awaitable<Expected<kelvo::Json, std::string>> ExtBuilder::start(BuildRequest request) {
  auto reading = host::await_blocking(
      deps_.blocking, [this] { return deps_.read_key(); },
      [](const std::exception& error) -> Expected<SecretString, std::string> {
        // A throw while reading the key becomes the text that the start fails with.
        return Unexpected(std::string(error.what()));
      });
  auto key = co_await std::move(reading);
  if (!key) co_return Unexpected(std::move(key).error());

  auto checking = missing_runtimes();
  auto missing = co_await std::move(checking);
  if (!missing) co_return Unexpected(missing.error().message());
  // Returning before spawn_build leaves a build that is already running untouched.
  if (!missing->empty()) {
    auto listed = kelvo::Json::array();
    for (const auto& runtime : *missing) listed.push_back(runtimes::to_json(runtime));
    co_return kelvo::Json{{"status", "needsRuntimes"}, {"runtimes", std::move(listed)}};
  }
  if (deps_.add_consumer)
    for (const auto& runtime : kBuilderRuntimes)
      deps_.add_consumer(runtime, std::string(kBuilderConsumer));

  // spawn_build borrows the key by reference, and this frame keeps it alive until the await ends.
  auto spawning = spawn_build(std::move(request), *key);
  auto spawned = co_await std::move(spawning);
  if (!spawned) co_return Unexpected(std::move(spawned).error());
  co_return kelvo::Json{{"status", "started"}};
}

boost::asio::awaitable<Expected<void, std::string>> ExtBuilder::spawn_build(
    BuildRequest request, const SecretString& key) {
  // From here on the build held so far is replaced: it relays nothing more.
  const std::uint64_t generation = newest_->fetch_add(1) + 1;
  {
    // The scope releases the lock before the lookups and the spawn, so an answer sent meanwhile is
    // told at once that there is no active build.
    auto locking = lock_->lock();
    auto guard = co_await std::move(locking);
    held_.reset();
  }

  // Looked up again although start has checked: the files may have changed since, and spawn_build
  // can be called on its own.
  const auto bun = resolve_tool(deps_.places, "bun", deps_.installed_runtime);
  if (!bun) co_return Unexpected(std::string("bundled bun runtime not found"));
  const auto sidecar = resolve_sidecar_js(deps_.places);
  if (!sidecar) co_return Unexpected(std::string("extension builder sidecar.js not found"));
  // Unlike the other two, a missing "claude" does not stop the start; its variable is just left
  // out of the environment.
  const auto claude = resolve_tool(deps_.places, "claude", deps_.installed_runtime);
  if (!claude)
    log_warn(kBuilderLogSource,
             "resolve_claude: bundled claude runtime not found; the build will fail at SDK "
             "binary resolution");

  platform::PipedSpawnSpec spec;
  spec.program = bun->string();
  // Each value is an element of its own, so a prompt with spaces or quotes needs no escaping here.
  spec.args = {sidecar->string(),
               "--prompt",
               request.prompt,
               "--target-dir",
               request.target_dir,
               "--capability-spec",
               request.capability_spec_dir};
  spec.environment = sidecar_environment(key, claude);
  spec.raw_output = true;
  auto started = platform::ProcessReactor::start(spec);
  // The list holds the key as plain text. It is wiped before the result is looked at, so a failed
  // spawn wipes it too.
  for (auto& entry : *spec.environment) wipe(entry);
  if (!started) co_return Unexpected("spawn failed: " + started.error().message());

  const auto id = platform::ProcessReactor::reserve_id();
  // The relay gets its own copy of the key, as it can outlive the caller's, and the shared counter
  // to compare with its generation.
  auto relay = std::make_shared<SidecarRelay>(deps_.emit, newest_, generation,
                                              SecretString(key.view()), deps_.max_line_bytes);
  deps_.reactor->watch(id, std::move(*started), std::move(relay));
  // From here the child has an owner: if this coroutine is destroyed while waiting for the lock,
  // the build goes with it and the group is killed.
  auto build = std::make_shared<Build>(deps_.reactor, id, generation);

  // Say starts 4 and 5 overlap. If 5 is held first, 4 sees the higher number and drops its own
  // build; if 4 is held first, 5 replaces it, which kills it.
  auto locking = lock_->lock();
  auto guard = co_await std::move(locking);
  // Of two overlapping starts the newer one's build is kept, the one whose lines are relayed.
  if (held_ && held_->generation > generation)
    build.reset();
  else
    held_ = std::move(build);
  co_return Expected<void, std::string>{};
}

boost::asio::awaitable<Expected<void, std::string>> ExtBuilder::answer(std::string line) {
  auto locking = lock_->lock();
  auto guard = co_await std::move(locking);
  if (!held_) co_return Unexpected(std::string("no active build"));
  // Copied while the lock is held, because a cancel may release the build as soon as the lock is
  // given up.
  const auto reactor = deps_.reactor;
  const auto id = held_->id;
  auto outcome = std::make_shared<AnswerOutcome>();
  line.push_back('\n');
  // Queued under the lock, so answers reach the sidecar whole and in order;
  // the wait for the write is not, so a cancel never waits behind a sidecar
  // that does not read. The lock is released inside the start step, which
  // owns it there: the write may complete, and this coroutine go on, on
  // another thread before that step has returned.
  auto unlock = std::make_shared<host::AsyncMutex::Guard>(std::move(guard));
  auto writing = host::await_callback<std::optional<std::string>>(
      [outcome, unlock, reactor, id, line = std::move(line), &timers = deps_.timers,
       limit = deps_.answer_limit](host::Completion<std::optional<std::string>> resume) mutable {
        {
          // The completion must be in place before the timer or the write is set up; a finish that
          // found it null would leave the coroutine waiting for good.
          std::lock_guard lock(outcome->mutex);
          outcome->resume = std::move(resume);
        }
        auto deadline = host::schedule_deadline(timers, limit, [outcome] {
          outcome->finish("timed out writing the answer: the builder is not reading its input");
        });
        // Stored before the write is queued, so that even a write completing at once leaves a
        // handle for cancel_deadline to find.
        outcome->keep_deadline(std::move(deadline));
        reactor->write_stdin(id, std::move(line), [outcome](std::optional<std::string> error) {
          outcome->finish(std::move(error));
        });
        *unlock = host::AsyncMutex::Guard();
      });
  // No text means the line was written. A text comes from the write or from the limit, which ends
  // only the wait: nothing here withdraws the queued line.
  auto written = co_await std::move(writing);
  outcome->cancel_deadline();
  if (written) co_return Unexpected(std::move(*written));
  co_return Expected<void, std::string>{};
}

// The generation counter is left alone, so the cancelled build still counts as the newest and its
// relay may send the closing line.
boost::asio::awaitable<void> ExtBuilder::cancel() {
  auto locking = lock_->lock();
  auto guard = co_await std::move(locking);
  held_.reset();
}

}  // namespace kelvo::ext_builder
