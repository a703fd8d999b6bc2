#pragma once
// Splits a child's output stream into text lines as its bytes arrive. A line
// feed ends a line and a carriage return just before it is dropped; bytes
// that are not UTF-8 become U+FFFD (one per maximal invalid run) and reading
// goes on; a line longer than the cap (kMaxLineBytes unless the reader is
// given another) is cut on a character boundary. It holds at most one line,
// whatever the child writes.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo::platform {

class LineReader {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;
  using Emit = std::function<void(std::string&& line)>;
  // Told just before a piece cut at the cap is emitted.
  using NoteCut = std::function<void()>;

  explicit LineReader(std::size_t max_line_bytes = kMaxLineBytes)
      : max_line_bytes_(max_line_bytes) {}

  // Emits every line that `bytes` completes.
  void feed(std::string_view bytes, const Emit& emit, const NoteCut& note_cut = {});
  // The stream ended: emits an unterminated last line, if any.
  void finish(const Emit& emit);

 private:
  void emit_line(std::string_view bytes, bool ascii, const Emit& emit) const;
  std::size_t max_line_bytes_;
  std::string pending_;
};

}  // namespace kelvo::platform
