// The language-runtime commands: what is installed and where, whether a
// runtime still needs a download and of what size, who uses one, its
// removal and its download. The work is the runtime area's; these handlers
// decode, call and shape the replies.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/runtimes/commands.h"
#include "kelvo/runtimes/installed_runtimes.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "kelvo/runtimes/size_lookup.h"

namespace kelvo::runtimes {

namespace {

using runtimes::RuntimeManager;
template <class T>
using RuntimeAnswer = boost::asio::awaitable<Expected<T, AppError>>;

struct RuntimeNameArgs {
  std::string name;
};
KELVO_FIELDS(RuntimeNameArgs, name);

struct RuntimeNamesArgs {
  std::vector<std::string> names;
};
KELVO_FIELDS(RuntimeNamesArgs, names);

struct RuntimeDownloadArgs {
  std::string name;
  std::optional<std::string> consumer;  // null or absent: nobody to record
};
KELVO_FIELDS(RuntimeDownloadArgs, name, consumer);

Expected<std::vector<runtimes::InstalledRuntimeInfo>, AppError> list_runtimes(
    RuntimeManager& manager) {
  const auto root = manager.runtimes_root();
  if (!root) return Unexpected(root.error());
  return runtimes::list_installed_runtimes(*root);
}

// The executable's path; null when not installed, for an invalid name and
// without a data directory.
kelvo::Json resolve_runtime(const RuntimeNameArgs& args, RuntimeManager& manager) {
  const auto path = manager.resolve(args.name);
  if (!path) return nullptr;
  return utf8::lossy(path->string());
}

std::vector<std::string> get_runtime_consumers(const RuntimeNameArgs& args,
                                               RuntimeManager& manager) {
  return manager.consumers_of(args.name);
}

Expected<void, AppError> remove_runtime(const RuntimeNameArgs& args, RuntimeManager& manager) {
  return runtimes::remove_installed_runtime(manager, args.name);
}

RuntimeAnswer<kelvo::Json> ensure_runtime_later(RuntimeNameArgs args,
                                                std::shared_ptr<RuntimeManager> manager) {
  auto ensuring = manager->ensure(std::move(args.name));
  auto answer = co_await std::move(ensuring);
  if (!answer) co_return Unexpected(std::move(answer).error());
  co_return runtimes::to_json(*answer);
}

// An installed runtime whose directories are unchanged since they were last
// read is answered on the spot; anything else is found out by a coroutine.
ipc::NowOrLater<Expected<kelvo::Json, AppError>> ensure_runtime(
    RuntimeNameArgs args, std::shared_ptr<RuntimeManager> manager) {
  auto now = manager->ensure_at_once(args.name);
  if (!now) return ensure_runtime_later(std::move(args), std::move(manager));
  if (!*now) return Unexpected(std::move(*now).error());
  return runtimes::to_json(**now);
}

// [{"name":…,"sizeBytes":…}, …] for the names not installed, in their order.
RuntimeAnswer<kelvo::Json> get_runtime_download_sizes(RuntimeNamesArgs args,
                                                      std::shared_ptr<RuntimeManager> manager) {
  runtimes::RuntimeManagerSizeLookup lookup(*manager);
  auto asking = runtimes::missing_of_with(
      std::move(args.names),
      [manager](std::string_view name) { return manager->resolve(name).has_value(); }, lookup);
  auto missing = co_await std::move(asking);
  if (!missing) co_return Unexpected(std::move(missing).error());
  auto out = kelvo::Json::array();
  for (const auto& runtime : *missing) out.push_back(runtimes::to_json(runtime));
  co_return out;
}

// The consumer is recorded once the download, and with it the runtime's
// lock, has finished, and only when it succeeded.
RuntimeAnswer<void> download_runtime(RuntimeDownloadArgs args,
                                     std::shared_ptr<RuntimeManager> manager) {
  auto downloading = manager->download(args.name);
  auto done = co_await std::move(downloading);
  if (done && args.consumer) manager->add_consumer(args.name, *args.consumer);
  co_return done;
}

}  // namespace

const ipc::CommandSet kRuntimeCommands = {
    {"list_runtimes", ipc::Sync, ipc::bind<&list_runtimes>},
    {"resolve_runtime", ipc::Sync, ipc::bind<&resolve_runtime>},
    {"get_runtime_consumers", ipc::Sync, ipc::bind<&get_runtime_consumers>},
    {"remove_runtime", ipc::Sync, ipc::bind<&remove_runtime>},
    {"ensure_runtime", ipc::Async, ipc::bind<&ensure_runtime>},
    {"get_runtime_download_sizes", ipc::Async, ipc::bind<&get_runtime_download_sizes>},
    {"download_runtime", ipc::Async, ipc::bind<&download_runtime>},
};

}  // namespace kelvo::runtimes
