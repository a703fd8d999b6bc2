#pragma once
// How deeply a property list's containers nest, found before the list is
// parsed: the parser recurses once per level and follows object references,
// so a file nested too deeply, or whose objects refer back to themselves, is
// refused here first.

#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::browser_readers {

// Nothing when the binary ("bplist00") or XML list `data` nests at most
// `max_depth` containers deep, else the reason.
Expected<void, std::string> check_plist_depth(std::string_view data, int max_depth);

}  // namespace kelvo::browser_readers
