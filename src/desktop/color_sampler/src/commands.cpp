// The screen's colour under the user's click, for an extension with
// "screen:pick-color". The wait holds no thread: the pick answers from the
// sampler's own.

#include <boost/asio/use_awaitable.hpp>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "kelvo/color_sampler/color_sampler.h"
#include "kelvo/color_sampler/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::color_sampler {

namespace {

using color_sampler::ColorPicker;
using color_sampler::PickOutcome;
using extension_permissions::ExtensionPermissionRegistry;

struct PickColorArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(PickColorArgs, extension_id);

boost::asio::awaitable<ipc::Answer<kelvo::Json>> screen_pick_color(
    PickColorArgs args, std::shared_ptr<ExtensionPermissionRegistry> permissions,
    std::shared_ptr<ColorPicker> picker) {
  if (auto allowed = permissions->check(args.extension_id, "screen:pick-color"); !allowed)
    co_return kelvo::Unexpected(std::move(allowed.error()));
  // A cancelled call ends the pick, so its grabs do not outlive the caller.
  auto picking = host::await_callback<PickOutcome>(
      [picker](host::Completion<PickOutcome> done) { picker->pick(std::move(done)); },
      [picker] { picker->cancel(); });
  PickOutcome picked = co_await std::move(picking);
  if (!picked) co_return kelvo::Unexpected(std::move(picked.error()));
  if (!*picked) co_return kelvo::Json(nullptr);
  co_return kelvo::Json(**picked);
}

}  // namespace

const ipc::CommandSet kScreenCommands = {
    {"screen_pick_color", ipc::Async, ipc::bind<&screen_pick_color>},
};

}  // namespace kelvo::color_sampler
