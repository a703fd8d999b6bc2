// Commands of the launcher's file pictures: a file's thumbnail and its
// type's icon, as addresses on the "kelvo-thumb" scheme. Generation is
// blocking work, so each runs on the blocking pool.

#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "kelvo/base/json.h"

#include "command_sets.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/thumbnail/thumbnail.h"

namespace kelvo::commands {

namespace {

using State = std::shared_ptr<thumbnail::ThumbnailState>;
using Reply = boost::asio::awaitable<kelvo::Json>;

struct IconArgs {
  std::string path;
};
KELVO_ARGS(IconArgs, path);

struct ThumbnailArgs {
  std::string path;
  std::optional<std::uint32_t> max_dim;
  std::optional<bool> priority;
};
KELVO_ARGS(ThumbnailArgs, path, max_dim, priority);

// The address, or null when no picture could be made.
kelvo::Json url_of(const std::optional<std::filesystem::path>& file) {
  const auto url = file ? thumbnail::thumb_url(*file) : std::nullopt;
  return url ? kelvo::Json(*url) : kelvo::Json();
}

Reply get_file_thumbnail(ThumbnailArgs args, State state) {
  auto pending = host::await_blocking(
      state->blocking(),
      [=] {
        return url_of(state->get_or_generate(args.path, args.max_dim.value_or(256),
                                             args.priority.value_or(false)));
      },
      [](const std::exception&) { return kelvo::Json(); });
  co_return co_await std::move(pending);
}

Reply get_file_icon(IconArgs args, State state) {
  auto pending = host::await_blocking(
      state->blocking(), [=] { return url_of(state->get_or_extract_icon(args.path)); },
      [](const std::exception&) { return kelvo::Json(); });
  co_return co_await std::move(pending);
}

}  // namespace

const ipc::CommandSet kThumbnailCommands = {
    {"get_file_icon", ipc::Async, ipc::bind<&get_file_icon>},
    {"get_file_thumbnail", ipc::Async, ipc::bind<&get_file_thumbnail>},
};

}  // namespace kelvo::commands
