// Commands of the launcher's file pictures: a file's thumbnail and its
// type's icon, as addresses on the "kelvo-thumb" scheme. Generation is
// blocking work, so each runs on the blocking pool.

#include <exception>

#include "kelvo/base/json.h"

#include "kelvo/ipc/bind.h"
#include "kelvo/thumbnail/commands.h"
#include "kelvo/thumbnail/thumbnail.h"

namespace kelvo::thumbnail {

namespace {

using thumbnail::ThumbnailState;

struct IconArgs {
  std::string path;
};
KELVO_FIELDS(IconArgs, path);

struct ThumbnailArgs {
  std::string path;
  std::optional<std::uint32_t> max_dim;
  std::optional<bool> priority;
};
KELVO_FIELDS(ThumbnailArgs, path, max_dim, priority);

// The address of what `make` produced, or null when no picture could be made,
// also when making it threw.
template <class F>
kelvo::Json url_of(F make) {
  try {
    const std::optional<std::filesystem::path> file = make();
    const auto url = file ? thumbnail::thumb_url(*file) : std::nullopt;
    return url ? kelvo::Json(*url) : kelvo::Json();
  } catch (const std::exception&) {
    return kelvo::Json();
  }
}

kelvo::Json get_file_thumbnail(const ThumbnailArgs& args, ThumbnailState& state) {
  return url_of([&] {
    return state.get_or_generate(args.path, args.max_dim.value_or(256),
                                 args.priority.value_or(false));
  });
}

kelvo::Json get_file_icon(const IconArgs& args, ThumbnailState& state) {
  return url_of([&] { return state.get_or_extract_icon(args.path); });
}

}  // namespace

const ipc::CommandSet kThumbnailCommands = {
    {"get_file_icon", ipc::Blocking, ipc::bind<&get_file_icon>},
    {"get_file_thumbnail", ipc::Blocking, ipc::bind<&get_file_thumbnail>},
};

}  // namespace kelvo::thumbnail
