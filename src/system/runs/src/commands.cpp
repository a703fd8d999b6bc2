// Commands of the runs area: the jobs the front end reports, their output,
// buckets and the history of finished runs.

#include <limits>

// clang-format off
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it
// clang-format on

#include "buckets.h"
#include "kelvo/base/json.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/backpressure.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/runs/commands.h"
#include "kelvo/runs/runs.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/runs_history.h"

namespace kelvo::runs {

namespace {

using runs::OutputBuffer;
using runs::Run;
using runs::RunRegistry;
struct StartArgs {
  std::string id;
  runs::RunKind kind;
  std::string label;
  std::optional<std::string> extension_id;
  bool cancellable;
  std::optional<std::string> subject_id;
  std::optional<bool> quiet_success;
};
KELVO_FIELDS(StartArgs, id, kind, label, extension_id, cancellable, subject_id, quiet_success);

struct RunWriteArgs {
  std::string id;
  std::string line;
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(RunWriteArgs, id, line, extension_id);

struct FailArgs {
  std::string id;
  std::string error;
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(FailArgs, id, error, extension_id);

struct FinishArgs {
  std::string id;
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(FinishArgs, id, extension_id);

struct BucketArgs {
  std::vector<Run> bucket;
  Run run;
  runs::RunBucketKind kind;
  std::uint64_t cap;
};
KELVO_FIELDS(BucketArgs, bucket, run, kind, cap);

struct HistoryArgs {
  std::optional<std::uint64_t> limit;
};
KELVO_FIELDS(HistoryArgs, limit);

// Run events go straight to every window, not through the launcher's queue.
runs::RunEmit emitter(const std::shared_ptr<host::EventBus>& bus) {
  if (!bus) return {};
  return [bus](std::string_view event, const kelvo::Json& payload) {
    bus->emit(std::string(event), payload);
  };
}

ipc::Answer<Run> runs_start(const StartArgs& args, RunRegistry& registry,
                            std::shared_ptr<host::EventBus> bus) {
  return runs::runs_start_impl(registry, registry.clock(), emitter(bus),
                               {args.id, args.kind, args.label, args.extension_id, args.cancellable,
                                args.subject_id, args.quiet_success.value_or(false)});
}

// A window's subscriber that has fallen behind holds the writer back: the
// reply waits until it has caught up (or has been dropped for not reading),
// so a writer that awaits its replies feeds no faster than readers take.
boost::asio::awaitable<ipc::Answer<void>> runs_write(RunWriteArgs args,
                                                     std::shared_ptr<RunRegistry> registry,
                                                     std::shared_ptr<OutputBuffer> buffer,
                                                     std::shared_ptr<host::EventBus> bus) {
  auto written = runs::runs_write_impl(*registry, *buffer, emitter(bus), args.id,
                                       std::move(args.line), args.extension_id);
  if (written && bus && bus->backpressure()->held()) {
    auto caught_up = host::await_callback<bool>(
        [backpressure = bus->backpressure()](host::Completion<bool> done) {
          if (!backpressure->defer([done] { done(true); })) done(true);
        });
    const bool resumed = co_await std::move(caught_up);
    static_cast<void>(resumed);
  }
  co_return written;
}

ipc::Answer<void> finish(RunRegistry& registry, OutputBuffer& buffer, storage::DataStore& store,
                         const runs::RunNotices* notices,
                         const std::shared_ptr<host::EventBus>& bus, const std::string& id,
                         runs::RunStatus status, std::optional<std::string> error,
                         const std::optional<std::string>& owner) {
  return runs::runs_finish_impl(registry, buffer, emitter(bus), store, notices, id, status,
                                std::move(error), owner);
}

ipc::Answer<void> runs_done(const FinishArgs& args, RunRegistry& registry, OutputBuffer& buffer,
                            storage::DataStore& store, runs::RunNotices& notices,
                            std::shared_ptr<host::EventBus> bus) {
  return finish(registry, buffer, store, &notices, bus, args.id, runs::RunStatus::Succeeded, {},
                args.extension_id);
}

ipc::Answer<void> runs_fail(const FailArgs& args, RunRegistry& registry, OutputBuffer& buffer,
                            storage::DataStore& store, runs::RunNotices& notices,
                            std::shared_ptr<host::EventBus> bus) {
  return finish(registry, buffer, store, &notices, bus, args.id, runs::RunStatus::Failed,
                args.error, args.extension_id);
}

ipc::Answer<void> runs_cancel(const FinishArgs& args, RunRegistry& registry, OutputBuffer& buffer,
                              storage::DataStore& store, std::shared_ptr<host::EventBus> bus) {
  return finish(registry, buffer, store, nullptr, bus, args.id, runs::RunStatus::Cancelled, {},
                args.extension_id);
}

std::vector<Run> runs_list(RunRegistry& registry) { return registry.list_active(); }

kelvo::Json runs_get(const ipc::IdArgs& args, RunRegistry& registry) {
  auto run = registry.get(args.id);
  return run ? kelvo::Json(*run) : kelvo::Json(nullptr);
}

std::vector<std::string> runs_get_output(const ipc::IdArgs& args, OutputBuffer& buffer) {
  return buffer.snapshot(args.id);
}

void runs_dismiss(const ipc::IdArgs& args, OutputBuffer& buffer) { buffer.drop_for_run(args.id); }

std::vector<Run> runs_upsert_bucket(const BucketArgs& args) {
  return runs::upsert_run_bucket(args.bucket, args.run, args.kind,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(
                                     args.cap, std::numeric_limits<std::size_t>::max())));
}

ipc::Answer<std::vector<Run>> runs_history_list(const HistoryArgs& args,
                                                storage::DataStore& store) {
  return runs::runs_history_list_impl(store, args.limit.value_or(50));
}

ipc::Answer<void> runs_history_clear(OutputBuffer& buffer, storage::DataStore& store) {
  return runs::runs_history_clear_impl(buffer, store);
}

}  // namespace

const ipc::CommandSet kRunsCommands = {
    {"runs_cancel", ipc::Blocking, ipc::bind<&runs_cancel>},
    {"runs_dismiss", ipc::Async, ipc::bind<&runs_dismiss>},
    {"runs_done", ipc::Blocking, ipc::bind<&runs_done>},
    {"runs_fail", ipc::Blocking, ipc::bind<&runs_fail>},
    {"runs_get", ipc::Async, ipc::bind<&runs_get>},
    {"runs_get_output", ipc::Async, ipc::bind<&runs_get_output>},
    {"runs_history_clear", ipc::Blocking, ipc::bind<&runs_history_clear>},
    {"runs_history_list", ipc::Blocking, ipc::bind<&runs_history_list>},
    {"runs_list", ipc::Async, ipc::bind<&runs_list>},
    {"runs_start", ipc::Async, ipc::bind<&runs_start>},
    {"runs_upsert_bucket", ipc::Async, ipc::bind<&runs_upsert_bucket>},
    {"runs_write", ipc::Async, ipc::bind<&runs_write>},
};

}  // namespace kelvo::runs
