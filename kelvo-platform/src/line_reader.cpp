#include "kelvo/platform/line_reader.h"

#include "kelvo/base/utf8.h"

namespace kelvo::platform {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where to cut `text` (longer than the cap) so that no character is split: the
// cap itself, moved back past at most three continuation bytes.
std::size_t cut_point(std::string_view text) {
  std::size_t at = LineReader::kMaxLineBytes;
  for (int back = 0; back < 3 && at > 0 && is_continuation(text[at]); ++back) --at;
  return is_continuation(text[at]) ? LineReader::kMaxLineBytes : at;
}

}  // namespace

void LineReader::emit_line(std::string_view bytes, const Emit& emit) const {
  emit(utf8::lossy(bytes));
}

void LineReader::feed(std::string_view bytes, const Emit& emit) {
  while (!bytes.empty()) {
    const std::size_t room = kMaxLineBytes + 1 - pending_.size();
    const std::size_t feed = bytes.find('\n');
    if (feed != std::string_view::npos && feed < room && pending_.empty()) {
      // The whole line is in this slice: no copy into the pending line.
      std::string_view line = bytes.substr(0, feed);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      emit_line(line, emit);
      bytes.remove_prefix(feed + 1);
      continue;
    }
    if (feed != std::string_view::npos && feed < room) {
      pending_.append(bytes.substr(0, feed));
      bytes.remove_prefix(feed + 1);
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      emit_line(pending_, emit);
      pending_.clear();
      continue;
    }
    const std::size_t taken = std::min(room, bytes.size());
    pending_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (pending_.size() > kMaxLineBytes) {
      const std::size_t cut = cut_point(pending_);
      emit_line(std::string_view(pending_).substr(0, cut), emit);
      pending_.erase(0, cut);
    }
  }
}

void LineReader::finish(const Emit& emit) {
  if (pending_.empty()) return;
  emit_line(pending_, emit);
  pending_.clear();
}

}  // namespace kelvo::platform
