#pragma once
// The ids under which the platform knows an icon ("weather:main") and each
// menu entry ("weather:main:units:celsius"): the extension id and the path of
// item ids, joined by colons, which no part may contain.

#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_tray {

struct DecodedPath {
  std::string extension_id;
  std::vector<std::string> segments;
};

Expected<std::string, AppError> encode(const std::string& extension_id,
                                       const std::vector<std::string>& segments);
Expected<DecodedPath, AppError> decode(const std::string& id);

}  // namespace kelvo::extension_tray
