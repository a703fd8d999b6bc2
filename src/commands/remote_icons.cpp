// The command that turns an extension's https icon into a local
// "kelvo-icon" address: the caller's right to the network first, then the
// download and the picture work on the blocking pool.

#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "command_sets.h"
#include "kelvo/extension_permissions/permission_registry.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/icons/remote_icons.h"
#include "kelvo/ipc/bind_coroutine.h"

namespace kelvo::commands {

namespace {

using Registry = std::shared_ptr<extensions::ExtensionPermissionRegistry>;
using Service = std::shared_ptr<icons::RemoteIconService>;
using Reply = boost::asio::awaitable<kelvo::Expected<std::string, kelvo::AppError>>;

struct FetchArgs {
  std::string extension_id;
  std::string url;
};
KELVO_ARGS(FetchArgs, extension_id, url);

Reply fetch_remote_icon(FetchArgs args, Registry registry, Service service) {
  if (auto allowed = icons::check_remote_icon_caller(*registry, args.extension_id); !allowed)
    co_return kelvo::Unexpected(allowed.error());
  auto pending = host::await_blocking(
      service->blocking(), [=] { return service->fetch(args.extension_id, args.url); },
      [](const std::exception& e) -> kelvo::Expected<std::string, kelvo::AppError> {
        return kelvo::Unexpected(
            kelvo::AppError::other(std::string("Remote icon worker failed: ") + e.what()));
      });
  auto result = co_await std::move(pending);
  co_return result;
}

}  // namespace

const ipc::CommandSet kRemoteIconCommands = {
    {"fetch_remote_icon", ipc::Async, ipc::bind<&fetch_remote_icon>},
};

}  // namespace kelvo::commands
