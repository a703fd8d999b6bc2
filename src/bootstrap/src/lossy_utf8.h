#pragma once
// File names as text: each invalid UTF-8 byte becomes U+FFFD.

#include <string>
#include <string_view>

#include "kelvo/base/utf8.h"

namespace kelvo::bootstrap {

inline std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (const auto point = utf8::decode(bytes, at)) {
      out.append(bytes.substr(at, point->length));
      at += point->length;
    } else {
      out += "\xEF\xBF\xBD";
      ++at;
    }
  }
  return out;
}

}  // namespace kelvo::bootstrap
