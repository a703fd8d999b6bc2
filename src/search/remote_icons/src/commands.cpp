// The command that turns an extension's https icon into a local
// "kelvo-icon" address: the caller's right to the network first, then the
// cache, then a request made for the extension (its LAN policy, https on
// every hop, 10 seconds, 2 MiB), then the picture work on the blocking pool.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include "kelvo/extension_permissions/permission_registry.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/network/lan_hosts.h"
#include "kelvo/network/network.h"
#include "kelvo/network/scoped_fetch.h"
#include "kelvo/remote_icons/commands.h"
#include "kelvo/remote_icons/remote_icons.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::commands {

namespace {

struct FetchIconArgs {
  std::string extension_id;
  std::string url;
};
KELVO_ARGS(FetchIconArgs, extension_id, url);

constexpr std::uint64_t kRemoteIconTimeoutMs = 10'000;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<Expected<std::string, AppError>> fetch_remote_icon(
    FetchIconArgs args, std::shared_ptr<network::NetworkServices> services,
    std::shared_ptr<extension_permissions::ExtensionPermissionRegistry> registry,
    std::shared_ptr<storage::DataStore> store,
    std::shared_ptr<remote_icons::RemoteIconService> icons) {
  if (auto allowed = network::check_remote_icon_caller(*registry, args.extension_id); !allowed)
    co_return Unexpected(std::move(allowed).error());
  auto looking = host::await_blocking(
      services->blocking(), [&icons, &args] { return icons->cached(args.extension_id, args.url); });
  auto cached = co_await std::move(looking);
  if (!cached) co_return Unexpected(std::move(cached).error());
  if (*cached) co_return std::move(**cached);

  auto building = host::await_blocking(services->blocking(), [&registry, &store, &args] {
    return network::build_lan_policy(*registry, *store, args.extension_id);
  });
  auto policy = co_await std::move(building);
  if (!policy) co_return Unexpected(std::move(policy).error());
  network::FetchRequest request;
  request.url = remote_icons::remote_request_url(args.url);
  request.timeout_ms = kRemoteIconTimeoutMs;
  auto fetching =
      network::fetch_scoped_bytes(services, std::move(request), std::move(*policy),
                                  args.extension_id, true, remote_icons::kRemoteIconBodyCap);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return Unexpected(std::move(fetched).error());
  const remote_icons::FetchedIcon icon{fetched->status, std::move(fetched->final_url),
                                       std::move(fetched->body)};
  auto keeping = host::await_blocking(services->blocking(), [&icons, &args, &icon] {
    return icons->keep(args.extension_id, args.url, icon);
  });
  auto kept = co_await std::move(keeping);
  co_return kept;
}
#pragma GCC diagnostic pop

}  // namespace

const ipc::CommandSet kRemoteIconCommands = {
    {"fetch_remote_icon", ipc::Async, ipc::bind<&fetch_remote_icon>},
};

}  // namespace kelvo::commands
