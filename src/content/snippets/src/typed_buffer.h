#pragma once
// The last characters the user typed (lower-cased by the monitor, at most
// kTypedBufferSize of them) and the matching each new character runs.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::snippets {

class ExpansionIndex;

struct MonitorEvent {
  enum class Kind { Expand, ShortcodeMiss };
  Kind kind;
  std::size_t keyword_len = 0;  // characters of the matched key (Expand)
  std::string text;             // the key's text (Expand) or the closed shortcode (ShortcodeMiss)
};

class TypedBuffer {
 public:
  // Appends `c`, then the longest key the text ends with is an Expand; else
  // the shortcode closed by `c` under the first trigger that has keys, when
  // it is none of them, is a ShortcodeMiss. Either empties the buffer.
  std::optional<MonitorEvent> on_char(char32_t c, const ExpansionIndex& index,
                                      const std::vector<std::string>& triggers);
  void clear();
  void erase_last();
  std::string_view text() const { return text_; }

 private:
  std::optional<MonitorEvent> shortcode_miss(std::string_view just_typed,
                                             const ExpansionIndex& index,
                                             const std::vector<std::string>& triggers);

  std::string text_;                  // UTF-8
  std::deque<std::uint8_t> lengths_;  // bytes of each character, oldest first
};

}  // namespace kelvo::snippets
