/*
 * Reads JSON text front to back through one shared position, pos_, so values must be asked for in
 * the order they stand in the text. peek() skips space and shows the next byte, which picks the
 * parser; parse_string() and parse_number() then start exactly at that byte and leave pos_ just
 * behind what they took. Typed reads pass along what they expected, so a mismatch can name both
 * sides. Errors end in fail(), which throws with the line, column and path. read_value() builds a
 * tree by recursion, while skip_value() checks a value and drops it, keeping its own stack.
 */
#include "kelvo/base/json_cursor.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo {

namespace {

// JSON allows just these four bytes between tokens; std::isspace would also take a form feed and
// depends on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as plain, so UTF-8 sequences are copied unchanged. Without the cast, a
// platform with signed char would see 0xC3 as negative and take it for a control byte.
bool is_plain_string_byte(char c) {
  return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
}
// Whether eight bytes hold no quote, backslash or control byte (bitwise
// tests on the whole word: a byte equal to zero, or below 0x20).
bool is_plain_string_word(std::uint64_t word) {
  // XOR with a repeated character turns each match into a zero byte, which has_zero then finds. A
  // borrow may also flag the byte above a real match, but never a word that has none, so the
  // answer for the whole word is exact. The `& ~word` keeps bytes from 0x80 up from being flagged
  // as control bytes.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) |
           ((word - kOnes * 0x20) & ~word & kHighs)) == 0);
}

// The nearest double to a number the grammar accepted: a subnormal, or zero
// below the smallest one. Nothing past the largest double, which has no
// nearest. The C locale's reading, whatever the process's locale says.
std::optional<double> nearest_double(std::string_view number) {
  double value = 0;
  // from_chars gives the same error for a number too small and one too large, so the slower
  // reading below tells them apart: 1e-400 becomes 0, while 1e400 becomes infinity and is refused.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc() && end == number.data() + number.size()) return value;
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod needs a terminating zero, and the view may lie in the middle of a larger text.
  const std::string text(number);
  value = c_locale != nullptr ? ::strtod_l(text.c_str(), nullptr, c_locale)
                              : std::strtod(text.c_str(), nullptr);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

double to_double(const JsonCursor& cursor, std::string_view number) {
  const auto value = nearest_double(number);
  // fail() throws, so the dereference below is reached only with a value.
  if (!value) cursor.fail("number out of range");
  return *value;
}

}  // namespace

// Finds line and column by counting newlines up to pos_, so the cost falls on failures alone.
// Callers that reject a byte they have only peeked at step over it first: for "1 2", expect_end()
// moves pos_ to 3 and the report says column 3. Columns count bytes, not characters.
void JsonCursor::fail(std::string_view message) const {
  // The position of the last byte read (at least column 1).
  const std::size_t end = std::min(pos_, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = std::max<std::size_t>(1, end - line_start);
  std::string text(message);
  if (with_position_) {
    text += " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  // The exception carries the message both with and without the position.
  throw JsonReadFailure(std::move(text), std::string(message), path_, line, column);
}

// Describing the value also consumes it, so the reported position is its end. If the value is
// itself malformed, describe_next() throws that syntax error and the type mismatch is never
// reported.
void JsonCursor::fail_type(std::string_view expected) {
  const std::string found = describe_next();
  fail(invalid_type(found, expected));
}

// Moves pos_ past spaces but not past the byte it returns, so repeated calls give the same answer.
// A zero means the end or a real zero byte in the text; at_end() tells the two apart by position.
char JsonCursor::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool JsonCursor::at_end() {
  peek();
  return pos_ >= text_.size();
}

// Without a null, this leaves the value unread for the caller's next call. An 'n' commits to the
// word, so "nul" throws instead of returning false.
bool JsonCursor::take_null() {
  if (peek() != 'n') return false;
  expect_word("null");
  return true;
}

void JsonCursor::expect_end() {
  if (!at_end()) {
    ++pos_;
    fail("trailing characters");
  }
}

void JsonCursor::enter(char open) {
  ++pos_;  // the opening bracket, which the caller has seen
  static_cast<void>(open);
  // The count is raised before the test, so reaching the limit already fails: with depth_ at 3 and
  // max_depth_ at 4, the next container is refused.
  if (++depth_ >= max_depth_) fail("recursion limit exceeded");
}

// Compares byte by byte so that a failure points at the first wrong byte. What follows the word is
// not looked at: "nullx" passes here and leaves the x for the next read.
void JsonCursor::expect_word(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_++] != c) fail("expected ident");
  }
}

// Needs pos_ on the opening quote and returns the decoded contents, with pos_ behind the closing
// quote.
std::string JsonCursor::parse_string() {
  ++pos_;  // the opening quote
  std::string out;
  for (;;) {
    // Bytes that need no attention are copied a run at a time.
    const std::size_t run = pos_;
    std::uint64_t word = 0;
    while (pos_ + 8 <= text_.size() &&
           (std::memcpy(&word, text_.data() + pos_, 8), is_plain_string_word(word)))
      pos_ += 8;
    while (pos_ < text_.size() && is_plain_string_byte(text_[pos_])) ++pos_;
    out.append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_++];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) {
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // The run stopped at a quote, a control byte or a backslash, and the first two are dealt with
    // above, so c is a backslash here.
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char escape = text_[pos_++];
    switch (escape) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // from_chars may stop early without an error, as on "12g4", so the end pointer must also
        // show that all four digits were used.
        auto hex4 = [&]() -> char32_t {
          if (pos_ + 4 > text_.size()) fail("EOF while parsing a string");
          unsigned value = 0;
          const auto [end, error] =
              std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
          if (error != std::errc() || end != text_.data() + pos_ + 4) {
            fail("invalid escape");
          }
          pos_ += 4;
          return value;
        };
        char32_t cp = hex4();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            fail("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          const char32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          fail("lone trailing surrogate in hex escape");
        }
        utf8::append(out, cp);
        break;
      }
      default:
        fail("invalid escape");
    }
  }
}

// Checks the JSON grammar without converting. The result is a view into the text, so it must not
// outlive it. It stops at the first byte that cannot continue the number and leaves that byte to
// the caller.
std::string_view JsonCursor::parse_number() {
  const std::size_t start = pos_;
  auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ - from;
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  // A leading zero must stand alone before any fraction or exponent: "0.5" passes, "01" fails.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) fail("invalid number");
  } else if (digits() == 0) {
    fail("invalid number");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (digits() == 0) fail("invalid number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (digits() == 0) fail("invalid number");
  }
  return text_.substr(start, pos_ - start);
}

std::string_view JsonCursor::read_number_text() {
  if (peek() != '-' && !is_digit(peek())) fail("invalid number");
  return parse_number();
}

// Consumes the next value and words it for an invalid-type message. Containers are read to their
// end, so a syntax error inside one is reported in place of the mismatch.
std::string JsonCursor::describe_next() {
  if (at_end()) fail("EOF while parsing a value");
  switch (peek()) {
    case '{':
      skip_value();
      return "map";
    case '[':
      skip_value();
      return "sequence";
    case '"':
      return "string \"" + parse_string() + "\"";
    case 't':
      expect_word("true");
      return "boolean `true`";
    case 'f':
      expect_word("false");
      return "boolean `false`";
    case 'n':
      expect_word("null");
      return "null";
    default:
      if (peek() == '-' || is_digit(peek())) {
        const std::string_view number = parse_number();
        // A number counts as an integer by its spelling, not its value: 1.0 and 1e2 are floating
        // point.
        const bool integral = number.find_first_of(".eE") == std::string_view::npos;
        return (integral ? "integer `" : "floating point `") + std::string(number) + "`";
      }
      ++pos_;
      fail("expected value");
  }
}

std::string JsonCursor::read_string(std::string_view expected) {
  if (peek() != '"') fail_type(expected);
  return parse_string();
}

bool JsonCursor::read_bool(std::string_view expected) {
  switch (peek()) {
    case 't':
      expect_word("true");
      return true;
    case 'f':
      expect_word("false");
      return false;
    default:
      fail_type(expected);
  }
}

std::uint64_t JsonCursor::read_u64(std::string_view expected) {
  const char next = peek();
  if (!is_digit(next)) {
    // A minus sign still means a number, so it gets a message of its own: -5 is an integer with an
    // invalid value, -5.0 is a wrong type, and a non-number goes to fail_type().
    if (next != '-') fail_type(expected);
    const std::string_view number = parse_number();
    const bool integral = number.find_first_of(".eE") == std::string_view::npos;
    if (!integral) fail(invalid_type("floating point `" + std::string(number) + "`", expected));
    fail("invalid value: integer `" + std::string(number) + "`, expected " + std::string(expected));
  }
  const std::string_view number = parse_number();
  if (number.find_first_of(".eE") != std::string_view::npos) {
    fail(invalid_type("floating point `" + std::string(number) + "`", expected));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The grammar has already passed, so this catches size: 18446744073709551616 is one past the
  // largest value.
  if (error != std::errc() || end != number.data() + number.size()) {
    fail("number out of range");
  }
  return value;
}

std::int64_t JsonCursor::read_i64(std::int64_t min, std::int64_t max, std::string_view expected) {
  const char next = peek();
  if (next != '-' && !is_digit(next)) fail_type(expected);
  const std::string_view number = parse_number();
  if (number.find_first_of(".eE") != std::string_view::npos) {
    fail(invalid_type("floating point `" + std::string(number) + "`", expected));
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number beyond 64 bits and one merely outside min and max, both of which are allowed values
  // themselves, give the same message.
  if (error != std::errc() || end != number.data() + number.size() || value < min || value > max) {
    fail("invalid value: integer `" + std::string(number) + "`, expected " + std::string(expected));
  }
  return value;
}

double JsonCursor::read_f64(std::string_view expected) {
  const char next = peek();
  if (next != '-' && !is_digit(next)) fail_type(expected);
  return to_double(*this, parse_number());
}

kelvo::Json JsonCursor::read_value(bool refuse_repeated_keys, bool exact_integers) {
  if (at_end()) fail("EOF while parsing a value");
  switch (peek()) {
    case '{': {
      kelvo::Json object = kelvo::Json::object();
      each_member([&](const std::string& key) {
        // Checked before the value is read, so the failure points near the repeated name. When
        // repeats are allowed, the later value replaces the earlier one.
        if (refuse_repeated_keys && object.contains(key)) fail("duplicate key `" + key + "`");
        object[key] = read_value(refuse_repeated_keys, exact_integers);
      });
      return object;
    }
    case '[': {
      kelvo::Json array = kelvo::Json::array();
      each_element([&] { array.push_back(read_value(refuse_repeated_keys, exact_integers)); });
      return array;
    }
    case '"':
      return parse_string();
    case 't':
      expect_word("true");
      return true;
    case 'f':
      expect_word("false");
      return false;
    case 'n':
      expect_word("null");
      return nullptr;
    default: {
      if (peek() != '-' && !is_digit(peek())) {
        ++pos_;
        fail("expected value");
      }
      const std::string_view number = parse_number();
      // Integers without a sign are stored as unsigned and those with a minus as signed, so the
      // full range of both types is kept exactly.
      if (number.find_first_of(".eE") == std::string_view::npos) {
        if (number.front() == '-') {
          std::int64_t value = 0;
          if (std::from_chars(number.data(), number.data() + number.size(), value).ec ==
              std::errc()) {
            return value;
          }
        } else {
          std::uint64_t value = 0;
          if (std::from_chars(number.data(), number.data() + number.size(), value).ec ==
              std::errc()) {
            return value;
          }
        }
        // Reached only when the integer did not fit. Otherwise it falls through to a double and
        // may be rounded: 18446744073709551616 is stored as 2 to the power 64.
        if (exact_integers) fail("integer beyond 64 bits");
      }
      return to_double(*this, number);
    }
  }
}

// Applies the same grammar as read_value() and throws on malformed text, but keeps nothing.
// Strings are decoded too, so that bad escapes are still found.
void JsonCursor::skip_value() {
  // The open containers as a byte each: memory grows with the text, never
  // with the call stack.
  std::vector<char> open;
  auto scalar = [&] {
    if (at_end()) fail("EOF while parsing a value");
    switch (peek()) {
      case '"':
        parse_string();
        return;
      case 't':
        expect_word("true");
        return;
      case 'f':
        expect_word("false");
        return;
      case 'n':
        expect_word("null");
        return;
      default:
        if (peek() != '-' && !is_digit(peek())) {
          ++pos_;
          fail("expected value");
        }
        parse_number();
    }
  };
  // Reads one value start; true when it opened a container.
  auto start_value = [&] {
    const char c = peek();
    if (c == '{' || c == '[') {
      ++pos_;
      open.push_back(c);
      return true;
    }
    scalar();
    return false;
  };
  // Reads a name and its colon, then starts the member's value; the result again tells whether
  // that value opened a container.
  auto start_member = [&] {
    if (at_end()) fail("EOF while parsing an object");
    if (peek() != '"') fail("key must be a string");
    parse_string();
    if (peek() != ':') fail("expected `:`");
    ++pos_;
    return start_value();
  };

  if (!start_value()) return;
  // After opening a container: an immediate close, else its first entry.
  bool just_opened = true;
  // In [1,{}] the list opens and 1 is read as its first entry. The comma then starts {}, which
  // sets just_opened, so its close is taken at once. That clears the flag, and the last bracket is
  // read as the end of the list.
  while (!open.empty()) {
    const char kind = open.back();
    const char close = kind == '{' ? '}' : ']';
    if (just_opened) {
      if (peek() == close) {
        ++pos_;
        open.pop_back();
        just_opened = false;
        continue;
      }
      just_opened = kind == '{' ? start_member() : start_value();
      continue;
    }
    if (at_end()) fail(kind == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
    const char next = peek();
    // Steps over the byte before judging it, so that an error points at that byte.
    ++pos_;
    if (next == close) {
      open.pop_back();
      continue;
    }
    if (next != ',') fail(kind == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
    // Without this test, a close after a comma would be reported as a missing value or name.
    if (peek() == close) fail("trailing comma");
    just_opened = kind == '{' ? start_member() : start_value();
  }
}

}  // namespace kelvo
