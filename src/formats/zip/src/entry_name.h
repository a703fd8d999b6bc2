#pragma once
// Entry names as text, and the safe path each becomes under the destination.

#include <string>
#include <string_view>
#include <vector>

#include "central_directory.h"
#include "kelvo/base/expected.h"

namespace kelvo::zip {

// The entry's name as UTF-8: the stored bytes when flagged UTF-8 or plain
// ASCII, else an Info-ZIP Unicode Path whose CRC matches the stored name. The
// error is the reader's text.
Expected<std::string, std::string> entry_name_text(const CentralEntry& entry, std::size_t index);

enum class NameFault { None, DrivePrefix, PathTraversal };

struct SafePath {
  std::string path;                 // backslashes made "/", leading "/" removed
  std::vector<std::string> pieces;  // the path's pieces without empty and "." ones
  bool is_directory = false;        // non-empty and ending in "/"
  NameFault fault = NameFault::None;

  // The target's identity under the destination ("a/./b" and "a//b" are "a/b").
  std::string key() const;
};

SafePath make_safe_path(std::string_view name);

}  // namespace kelvo::zip
