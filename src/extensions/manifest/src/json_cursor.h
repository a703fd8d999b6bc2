#pragma once
// A strict reader over JSON text that the record readers drive token by token,
// so that they see repeated keys and can name where reading stopped. Kept
// values nest at most kMaxDepth - 1 levels; values that a record skips are
// walked with a counter, never recursively, so any depth costs no stack.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kelvo/base/json.h"

namespace kelvo::extension_manifest::detail {

// A reading fault; the message is complete (position included when the
// cursor reads text).
struct ReadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Cursor {
 public:
  static constexpr int kMaxDepth = 128;

  // `with_position`: append " at line L column C" to failures. Off when the
  // text is the dump of a value that came parsed (IPC), which has no lines
  // of its own worth naming.
  explicit Cursor(std::string_view text, bool with_position = true)
      : text_(text), with_position_(with_position) {}

  [[noreturn]] void fail(std::string_view message) const;
  // "invalid type: <what is next>, expected <expected>"; consumes the value.
  [[noreturn]] void fail_type(std::string_view expected);

  bool with_position() const { return with_position_; }
  // The next significant byte, or '\0' at the end.
  char peek();
  // Consumes a null when one is next.
  bool take_null();
  void expect_end();

  std::string read_string(std::string_view expected = "a string");
  bool read_bool(std::string_view expected = "a boolean");
  std::uint64_t read_u64(std::string_view expected = "u64");
  std::int64_t read_i64(std::int64_t min, std::int64_t max, std::string_view expected);
  // Any value, kept: objects keep the last of repeated keys.
  kelvo::Json read_value();
  void skip_value();

  // Walks an object already known to start here; `on_key(key)` reads or
  // skips the value.
  template <class OnKey>
  void each_member(OnKey&& on_key) {
    enter('{');
    if (peek() == '}') {
      ++pos_;
      leave();
      return;
    }
    for (;;) {
      if (peek() == '\0') fail("EOF while parsing an object");
      if (peek() != '"') fail("key must be a string");
      const std::string key = parse_string();
      if (peek() != ':') fail("expected `:`");
      ++pos_;
      on_key(key);
      const char next = peek();
      if (next == '\0') fail("EOF while parsing an object");
      ++pos_;
      if (next == '}') break;
      if (next != ',') fail("expected `,` or `}`");
      if (peek() == '}') fail("trailing comma");
    }
    leave();
  }

  template <class OnElement>
  void each_element(OnElement&& on_element) {
    enter('[');
    if (peek() == ']') {
      ++pos_;
      leave();
      return;
    }
    for (;;) {
      on_element();
      const char next = peek();
      if (next == '\0') fail("EOF while parsing a list");
      ++pos_;
      if (next == ']') break;
      if (next != ',') fail("expected `,` or `]`");
      if (peek() == ']') fail("trailing comma");
    }
    leave();
  }

 private:
  void enter(char open);
  void leave() { --depth_; }
  std::string parse_string();
  // The JSON number at the cursor, as text, consumed.
  std::string_view parse_number();
  void expect_word(std::string_view word);
  // Names the value at the cursor for a type message and consumes it.
  std::string describe_next();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool with_position_;
};

}  // namespace kelvo::extension_manifest::detail
