/*
 * Cuts a byte stream into lines and recognises the events that end a build. Between calls the
 * splitter holds either the unfinished line or, once that line is too long, just a count of its
 * bytes. The caller feeds pieces of any size and then calls finish once, or an unterminated last
 * line is lost.
 */
#include "sidecar_lines.h"

#include <cstring>

#include "kelvo/base/json_cursor.h"

namespace kelvo::ext_builder {

bool is_terminal_event(std::string_view line) {
  try {
    JsonCursor cursor(line, false);
    if (cursor.peek() != '{') return false;
    bool terminal = false;
    cursor.each_member([&](const std::string& key) {
      // The last "kind" decides: "done" followed by a second "kind" of 1 is not terminal.
      if (key == "kind" && cursor.peek() == '"') {
        const std::string kind = cursor.read_string();
        terminal = kind == "done" || kind == "fail";
      } else {
        if (key == "kind") terminal = false;
        cursor.skip_value();
      }
    });
    cursor.expect_end();
    return terminal;
  } catch (const JsonReadFailure&) {
    return false;
  }
}

void SidecarLineSplitter::feed(std::string_view bytes, const OnLine& on_line,
                               const OnDropped& on_dropped) {
  while (!bytes.empty()) {
    const char* found = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
    const std::size_t length =
        found == nullptr ? bytes.size() : static_cast<std::size_t>(found - bytes.data());
    const std::string_view piece = bytes.substr(0, length);
    // With a cap of 10, 11 bytes are still held and a 12th starts the drop. From then on only the
    // count grows until the line feed.
    if (dropped_bytes_ > 0 || pending_.size() + piece.size() > max_line_bytes_ + 1) {
      // The +1 leaves room for a carriage return before the line feed.
      dropped_bytes_ += pending_.size() + piece.size();
      pending_.clear();
    } else {
      pending_.append(piece);
    }
    if (found == nullptr) return;
    bytes.remove_prefix(length + 1);
    if (dropped_bytes_ > 0) {
      on_dropped(dropped_bytes_);
      dropped_bytes_ = 0;
      continue;
    }
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    // Reached when the spare byte was not a carriage return: 11 bytes against a cap of 10.
    if (pending_.size() > max_line_bytes_) {
      on_dropped(pending_.size());
    } else {
      on_line(pending_);
    }
    pending_.clear();
  }
}

void SidecarLineSplitter::finish(const OnLine& on_line, const OnDropped& on_dropped) {
  if (dropped_bytes_ > 0) {
    on_dropped(dropped_bytes_);
  } else if (!pending_.empty()) {
    if (pending_.size() > max_line_bytes_)
      on_dropped(pending_.size());
    else
      on_line(pending_);
  }
  pending_.clear();
  dropped_bytes_ = 0;
}

}  // namespace kelvo::ext_builder
