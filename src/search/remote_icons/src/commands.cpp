// The command that turns an extension's https icon into a local
// "kelvo-icon" address: the caller's right to the network first, then the
// cache, then the network's download for the extension, then the picture
// work on the blocking pool.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include "kelvo/host/await_blocking.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/remote_icons/commands.h"
#include "kelvo/remote_icons/icon_download.h"
#include "kelvo/remote_icons/remote_icons.h"

namespace kelvo::remote_icons {

namespace {

struct FetchIconArgs {
  std::string extension_id;
  std::string url;
};
KELVO_FIELDS(FetchIconArgs, extension_id, url);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<Expected<std::string, AppError>> fetch_remote_icon(
    FetchIconArgs args, std::shared_ptr<remote_icons::IconDownload> download,
    std::shared_ptr<remote_icons::RemoteIconService> icons) {
  if (auto allowed = download->check_caller(args.extension_id); !allowed)
    co_return Unexpected(std::move(allowed).error());
  auto looking = host::await_blocking(
      icons->blocking(), [&icons, &args] { return icons->cached(args.extension_id, args.url); });
  auto cached = co_await std::move(looking);
  if (!cached) co_return Unexpected(std::move(cached).error());
  if (*cached) co_return std::move(**cached);

  auto downloading =
      download->download(args.extension_id, remote_icons::remote_request_url(args.url));
  auto fetched = co_await std::move(downloading);
  if (!fetched) co_return Unexpected(std::move(fetched).error());
  const remote_icons::FetchedIcon icon = std::move(*fetched);
  auto keeping = host::await_blocking(icons->blocking(), [&icons, &args, &icon] {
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

}  // namespace kelvo::remote_icons
