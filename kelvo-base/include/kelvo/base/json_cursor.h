#pragma once
// A strict reader over JSON text that record readers (kelvo/base/fields.h)
// drive token by token, so that they see repeated keys and can name where
// reading stopped: the line and column, and the path of the value
// ("commands[2].mode"). Kept values nest at most max_depth - 1
// levels; values that a record skips are walked with a counter, never
// recursively, so any depth costs no stack.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/json_fwd.h"

namespace kelvo {

// A reading fault. what() is the message, followed by " at line L column C"
// when the cursor names positions; the parts stay apart for readers that
// word their errors differently.
struct JsonReadFailure : std::runtime_error {
  JsonReadFailure(std::string text, std::string message, std::string path, std::size_t line,
                  std::size_t column)
      : std::runtime_error(std::move(text)),
        message(std::move(message)),
        path(std::move(path)),
        line(line),
        column(column) {}

  std::string message;
  std::string path;  // "" for the document itself
  std::size_t line;
  std::size_t column;
};

class JsonCursor {
 public:
  static constexpr int kDefaultMaxDepth = 128;

  // `with_position`: append " at line L column C" to failures. Off when the
  // text is the dump of a value that came parsed (IPC), which has no lines
  // of its own worth naming.
  explicit JsonCursor(std::string_view text, bool with_position = true,
                      int max_depth = kDefaultMaxDepth)
      : text_(text), with_position_(with_position), max_depth_(max_depth) {}

  [[noreturn]] void fail(std::string_view message) const;
  // The shared "invalid type" text (kelvo/base/invalid_type.h) naming what
  // is next; consumes the value.
  [[noreturn]] void fail_type(std::string_view expected);

  bool with_position() const { return with_position_; }
  // Where the value being read sits: "commands[2].mode", "" at the top.
  const std::string& path() const { return path_; }
  // The next significant byte, or '\0' at the end; a NUL in the text is
  // '\0' too, so the end is told by at_end().
  char peek();
  // Whether only white space is left.
  bool at_end();
  // Consumes a null when one is next.
  bool take_null();
  void expect_end();

  std::string read_string(std::string_view expected = "a string");
  bool read_bool(std::string_view expected = "a boolean");
  std::uint64_t read_u64(std::string_view expected = "u64");
  std::int64_t read_i64(std::int64_t min, std::int64_t max, std::string_view expected);
  double read_f64(std::string_view expected = "f64");
  // The number next, consumed, as it is written: for a reader that must
  // tell an integer past 64 bits from the double it would be read as.
  std::string_view read_number_text();
  // Any value, kept: objects keep the last of repeated keys unless
  // `refuse_repeated_keys`; an integer beyond 64 bits becomes the nearest
  // double unless `exact_integers` refuses it, for a text that is written
  // back and must keep its numbers.
  kelvo::Json read_value(bool refuse_repeated_keys = false, bool exact_integers = false);
  void skip_value();

  // Walks an object already known to start here; `on_key(key)` reads or
  // skips the value, with the path naming the member meanwhile.
  template <class OnKey>
  void each_member(OnKey&& on_key) {
    enter('{');
    if (peek() == '}') {
      ++pos_;
      leave();
      return;
    }
    for (;;) {
      if (at_end()) fail("EOF while parsing an object");
      if (peek() != '"') fail("key must be a string");
      const std::string key = parse_string();
      if (peek() != ':') fail("expected `:`");
      ++pos_;
      const std::size_t parent = path_.size();
      if (parent > 0) path_ += '.';
      path_ += key;
      on_key(key);
      path_.resize(parent);
      if (at_end()) fail("EOF while parsing an object");
      const char next = peek();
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
    const std::size_t parent = path_.size();
    for (std::size_t index = 0;; ++index) {
      path_ += '[' + std::to_string(index) + ']';
      on_element();
      path_.resize(parent);
      if (at_end()) fail("EOF while parsing a list");
      const char next = peek();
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
  int max_depth_;
  std::string path_;
};

}  // namespace kelvo
