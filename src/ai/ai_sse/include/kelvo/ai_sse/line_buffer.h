#pragma once
// Splits a streamed reply body, which arrives in chunks of any size, into
// complete text lines: a line ends at a line feed, one carriage return before
// it is dropped, and each line is decoded as UTF-8 with every invalid
// sequence replaced by U+FFFD once all its bytes are in, so a character split
// between chunks decodes intact. Empty lines come back in their place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::ai_sse {

class LineBuffer {
 public:
  // A line is held in memory until its line feed arrives; one longer than
  // this would let a server that never ends a line exhaust memory.
  static constexpr std::size_t kDefaultMaxLineBytes = std::size_t{8} << 20;

  explicit LineBuffer(std::size_t max_line_bytes = kDefaultMaxLineBytes)
      : max_line_bytes_(max_line_bytes) {}

  // The lines this chunk completes, in order. A line of more than
  // max_line_bytes bytes before its line feed fails with AiError::Variant::Other
  // "stream line longer than N bytes"; the lines of the failing chunk are
  // dropped with it, the held bytes are released, and every later feed fails
  // the same way.
  Expected<std::vector<std::string>, ai_types::AiError> feed(std::string_view chunk);

  // At the end of the body: the unterminated rest as one last line (one
  // trailing carriage return dropped), or nothing when there is none.
  std::optional<std::string> flush();

 private:
  ai_types::AiError too_long() const;

  std::size_t max_line_bytes_;
  // The bytes after the last line feed; never holds one between calls, so a
  // feed scans only the bytes it brings.
  std::string pending_;
  bool failed_ = false;
};

}  // namespace kelvo::ai_sse
