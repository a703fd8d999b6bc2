#pragma once
// The head of an HTTP answer exactly as it arrived: names and values as the
// server wrote them, in order, repeated names kept. For answers whose header
// values the caller reads itself (a HEAD answer's Content-Length), where a
// strict parser would refuse the whole answer over one odd value.

#include <cstddef>
#include <optional>
#include <string_view>

#include "kelvo/platform/http_client.h"

namespace kelvo::platform {

// More than this, or more header lines than this, is not an answer head.
inline constexpr std::size_t kRawHeadByteLimit = 64u << 10;
inline constexpr std::size_t kRawHeadLineLimit = 256;

struct RawHead {
  unsigned status = 0;
  HttpHeaders headers;
};

// The length of the head at the start of `bytes`, its blank line included;
// nothing while the blank line has not arrived.
std::optional<std::size_t> raw_head_length(std::string_view bytes);

// The status and header lines of a whole head (as raw_head_length measures
// it); nothing when it is not a well-formed HTTP/1 answer head.
std::optional<RawHead> parse_raw_head(std::string_view head);

}  // namespace kelvo::platform
