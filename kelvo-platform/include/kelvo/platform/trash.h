#pragma once
// Moving a file or folder to the user's Trash. Linux: the freedesktop.org
// Trash specification: the info file is written first under a unique name,
// then the item is renamed into the trash of its own file system (the home
// trash, or .Trash/$uid or .Trash-$uid at the top of another mount). An item
// is never copied and deleted: a move that cannot be a rename fails and
// leaves the item where it was.

#include <filesystem>
#include <memory>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // `path` is absolute; a final link is moved itself, not what it points to.
  virtual kelvo::Expected<void, PlatformError> move_to_trash(const std::filesystem::path& path) = 0;
};

// `data_home`: $XDG_DATA_HOME, whose "Trash" folder is the home trash.
std::shared_ptr<Trash> make_freedesktop_trash(std::filesystem::path data_home);

}  // namespace kelvo::platform
