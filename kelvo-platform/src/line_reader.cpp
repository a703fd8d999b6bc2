#include "kelvo/platform/line_reader.h"

#include <algorithm>
#include <cstring>

#include "kelvo/base/utf8.h"

namespace kelvo::platform {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where to cut `text` (longer than `cap`) so that no character is split: the
// cap itself, moved back past at most three continuation bytes.
std::size_t cut_point(std::string_view text, std::size_t cap) {
  std::size_t at = cap;
  for (int back = 0; back < 3 && at > 0 && is_continuation(text[at]); ++back) --at;
  return is_continuation(text[at]) ? cap : at;
}

// Word-wise, so a slice of plain ASCII costs one pass and no per-line decoding.
bool all_ascii(std::string_view bytes) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; at < bytes.size(); ++at)
    if (static_cast<unsigned char>(bytes[at]) >= 0x80) return false;
  return true;
}

}  // namespace

void LineReader::emit_line(std::string_view bytes, bool ascii, const Emit& emit) const {
  emit(ascii ? std::string(bytes) : utf8::lossy(bytes));
}

void LineReader::feed(std::string_view bytes, const Emit& emit, const NoteCut& note_cut) {
  // Most output is ASCII: one test of the whole slice spares the decoder for
  // every line in it (a pending line carried over is decoded as usual).
  const bool slice_ascii = all_ascii(bytes);
  while (!bytes.empty()) {
    const std::size_t room = max_line_bytes_ + 1 - pending_.size();
    const char* found =
        static_cast<const char*>(std::memchr(bytes.data(), '\n', std::min(room, bytes.size())));
    if (found != nullptr && pending_.empty()) {
      // The whole line is in this slice: no copy into the pending line.
      std::string_view line = bytes.substr(0, static_cast<std::size_t>(found - bytes.data()));
      bytes.remove_prefix(line.size() + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      emit_line(line, slice_ascii, emit);
      continue;
    }
    if (found != nullptr) {
      const std::size_t length = static_cast<std::size_t>(found - bytes.data());
      pending_.append(bytes.substr(0, length));
      bytes.remove_prefix(length + 1);
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      emit_line(pending_, false, emit);
      pending_.clear();
      continue;
    }
    const std::size_t taken = std::min(room, bytes.size());
    pending_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (pending_.size() > max_line_bytes_) {
      const std::size_t cut = cut_point(pending_, max_line_bytes_);
      if (note_cut) note_cut();
      emit_line(std::string_view(pending_).substr(0, cut), false, emit);
      pending_.erase(0, cut);
    }
  }
}

void LineReader::finish(const Emit& emit) {
  if (pending_.empty()) return;
  emit_line(pending_, false, emit);
  pending_.clear();
}

}  // namespace kelvo::platform
