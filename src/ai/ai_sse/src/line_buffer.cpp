/*
 * Cuts a byte stream that arrives in chunks into lines of text. feed() returns the lines a chunk
 * completes and keeps the unfinished rest in pending_, which flush() hands out once the stream is
 * over. A line past max_line_bytes_ sets failed_, after which each feed() returns the same error.
 */
#include "kelvo/ai_sse/line_buffer.h"

#include "kelvo/base/utf8.h"

namespace kelvo::ai_sse {

namespace {

// Decoding waits for the whole line, so a character or a "\r\n" split between two chunks is joined
// first: "a\r" and then "\nb" give the line "a" and leave "b" held.
std::string decoded_line(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  return utf8::lossy(bytes);
}

}  // namespace

ai_types::AiError LineBuffer::too_long() const {
  return ai_types::AiError::other("stream line longer than " + std::to_string(max_line_bytes_) +
                                  " bytes");
}

Expected<std::vector<std::string>, ai_types::AiError> LineBuffer::feed(std::string_view chunk) {
  if (failed_) return Unexpected(too_long());
  std::vector<std::string> lines;
  // The held bytes hold no line feed, so only the chunk is scanned: its first
  // line completes them, every later one lies inside it.
  for (std::size_t start = 0;;) {
    const std::size_t end = chunk.find('\n', start);
    const std::string_view piece =
        chunk.substr(start, end == chunk.npos ? chunk.npos : end - start);
    // Checked before appending, so pending_ stays within the limit. A "\r" counts towards it, the
    // line feed doesn't. On failure the lines already cut from this chunk are dropped too.
    if (pending_.size() + piece.size() > max_line_bytes_) {
      failed_ = true;
      pending_ = std::string();
      return Unexpected(too_long());
    }
    if (end == chunk.npos) {
      pending_.append(piece);
      return lines;
    }
    if (pending_.empty()) {
      lines.push_back(decoded_line(piece));
    } else {
      pending_.append(piece);
      lines.push_back(decoded_line(pending_));
      pending_.clear();
    }
    start = end + 1;
  }
}

// A last line without a line feed comes out here. After a failure pending_ is empty, so there is
// nothing to give.
std::optional<std::string> LineBuffer::flush() {
  if (pending_.empty()) return std::nullopt;
  std::string line = decoded_line(pending_);
  pending_ = std::string();
  return line;
}

}  // namespace kelvo::ai_sse
