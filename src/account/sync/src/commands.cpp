// Cloud sync: the run, and the journal's maintenance between runs.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <memory>

#include "kelvo/base/json.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/sync/commands.h"
#include "kelvo/sync/sync.h"

namespace kelvo::sync {

namespace {

template <class T>
using SyncAnswer = boost::asio::awaitable<Expected<T, AppError>>;

struct SyncRunArgs {
  kelvo::Json sources;
};
KELVO_FIELDS(SyncRunArgs, sources);

struct TombstoneArgs {
  std::string item_id;
  std::string category_id;
};
KELVO_FIELDS(TombstoneArgs, item_id, category_id);

// Parsing happens before the service is called, so malformed sources are answered with an error
// and no run is started.
SyncAnswer<kelvo::Json> sync_run(SyncRunArgs args, std::shared_ptr<sync::SyncService> service) {
  auto sources = sync::parse_sources(args.sources);
  // Drops the request's JSON now, because the coroutine frame keeps args alive until the whole run
  // has ended.
  args.sources = nullptr;
  if (!sources) co_return Unexpected(std::move(sources).error());
  auto running = service->run(std::move(*sources));
  auto report = co_await std::move(running);
  if (!report) co_return Unexpected(std::move(report).error());
  co_return sync::to_json(*report);
}

SyncAnswer<kelvo::Json> sync_reset(std::shared_ptr<sync::SyncService> service) {
  auto resetting = service->reset();
  auto reset = co_await std::move(resetting);
  if (!reset) co_return Unexpected(std::move(reset).error());
  // A reset has no result of its own, so success is answered with JSON null.
  co_return kelvo::Json(nullptr);
}

// Calls the service directly and not through a coroutine, since status() blocks; it must stay off
// threads that may not wait.
Expected<kelvo::Json, AppError> sync_get_status(std::shared_ptr<sync::SyncService> service) {
  auto status = service->status();
  if (!status) return Unexpected(std::move(status).error());
  return kelvo::Json(*status);
}

Expected<void, AppError> sync_mark_tombstone(const TombstoneArgs& args,
                                             std::shared_ptr<sync::SyncService> service) {
  return service->mark_tombstone(args.item_id, args.category_id);
}

}  // namespace

// The tag has to fit the handler: sync_run and sync_reset return awaitables and are Async, while
// the other two call blocking service methods directly and are Blocking.
const ipc::CommandSet kSyncCommands = {
    {"sync_run", ipc::Async, ipc::bind<&sync_run>},
    {"sync_reset", ipc::Async, ipc::bind<&sync_reset>},
    {"sync_get_status", ipc::Blocking, ipc::bind<&sync_get_status>},
    {"sync_mark_tombstone", ipc::Blocking, ipc::bind<&sync_mark_tombstone>},
};

}  // namespace kelvo::sync
