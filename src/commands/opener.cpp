// Commands that hand a path or URL to the desktop for an extension or a host
// window: the caller's permission first, then its argument, then the opener.
// The opener waits for its child a short while, so each runs on the blocking pool.

#include "kelvo/platform/opener.h"

#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "command_sets.h"
#include "kelvo/extension_permissions/permission_registry.h"
#include "kelvo/file_access/desktop_actions.h"
#include "kelvo/file_access/file_access.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/ipc/bind_coroutine.h"

namespace kelvo::commands {

namespace {

using Access = std::shared_ptr<file_access::FileAccess>;
using Opener = std::shared_ptr<platform::Opener>;
using Registry = std::shared_ptr<extensions::ExtensionPermissionRegistry>;
using Reply = boost::asio::awaitable<kelvo::Expected<void, kelvo::AppError>>;

struct RevealArgs {
  std::optional<std::string> extension_id;
  std::string path;
};
KELVO_ARGS(RevealArgs, extension_id, path);

struct OpenPathArgs {
  std::optional<std::string> extension_id;
  std::string path;
  std::optional<std::string> with;
};
KELVO_ARGS(OpenPathArgs, extension_id, path, with);

struct OpenUrlArgs {
  std::optional<std::string> extension_id;
  std::string url;
};
KELVO_ARGS(OpenUrlArgs, extension_id, url);

template <class F>
Reply on_blocking(Access access, F work) {  // by value: the coroutine outlives its caller
  auto pending = host::await_blocking(
      access->blocking(), std::move(work),
      [](const std::exception& e) -> kelvo::Expected<void, kelvo::AppError> {
        return kelvo::Unexpected(
            kelvo::AppError::other(std::string("Opener task failed: ") + e.what()));
      });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply opener_reveal(RevealArgs args, Access access, Registry registry, Opener opener) {
  return on_blocking(access, [=] {
    return file_access::opener_reveal(
        {*registry, *opener, args.extension_id, access->directories().home}, args.path);
  });
}

Reply opener_open_path(OpenPathArgs args, Access access, Registry registry, Opener opener) {
  return on_blocking(access, [=] {
    return file_access::opener_open_path(
        {*registry, *opener, args.extension_id, access->directories().home}, args.path, args.with);
  });
}

Reply opener_open_url(OpenUrlArgs args, Access access, Registry registry, Opener opener) {
  return on_blocking(access, [=] {
    return file_access::opener_open_url(
        {*registry, *opener, args.extension_id, access->directories().home}, args.url);
  });
}

}  // namespace

const ipc::CommandSet kOpenerCommands = {
    {"opener_open_path", ipc::Async, ipc::bind<&opener_open_path>},
    {"opener_open_url", ipc::Async, ipc::bind<&opener_open_url>},
    {"opener_reveal", ipc::Async, ipc::bind<&opener_reveal>},
};

}  // namespace kelvo::commands
