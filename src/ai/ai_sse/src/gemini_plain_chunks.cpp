// Most of a Gemini stream is chunks of one plain shape: the first
// candidate's parts are flat objects of text, flags and small numbers, and
// nothing else in the chunk needs more than passing over. Those are read
// here straight off the text, with no cursor and no tree but the items that
// go out. Anything else (an escape, a fraction, a nested part, grounding, an
// error, a repeated key that counts, any fault) is declined, and the
// cursor's reader reads the chunk from its start: its events and failures
// are the ones there are.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/json.h"
#include "stream_state.h"

namespace kelvo::ai_sse::detail {

namespace {

// Containers deeper than any plain chunk has are left to the cursor, whose
// depth limit is far above this one.
constexpr int kPlainMaxDepth = 16;
// Integers of up to 18 digits are within 64 bits whatever their digits.
constexpr std::size_t kPlainMaxDigits = 18;

class PlainChunkReader {
 public:
  explicit PlainChunkReader(std::string_view text) : text_(text) {}

  // The chunk's events, or nothing when it is not of the plain shape.
  std::optional<ChatStreamEvents> read() {
    ChatStreamEvents events;
    if (!read_chunk(events)) return std::nullopt;
    return events;
  }

 private:
  char next() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  // Whether only white space is left: a NUL is a byte of the text, which
  // next() gives as it gives the end.
  bool at_end() {
    next();
    return pos_ == text_.size();
  }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  bool take(char c) {
    if (next() != c) return false;
    ++pos_;
    return true;
  }

  // Whether eight bytes hold no quote, backslash or control byte.
  static bool is_plain_word(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return ((has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) |
             ((word - kOnes * 0x20) & ~word & kHighs)) == 0);
  }

  // A string with no escape and no control byte, without its quotes.
  std::optional<std::string_view> plain_string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = pos_;
    std::uint64_t word = 0;
    while (pos_ + 8 <= text_.size() &&
           (std::memcpy(&word, text_.data() + pos_, 8), is_plain_word(word)))
      pos_ += 8;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') return text_.substr(start, pos_++ - start);
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++pos_;
    }
    return std::nullopt;
  }

  // An integer in JSON's grammar, short enough that any reading keeps it.
  std::optional<std::string_view> plain_integer() {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const std::size_t digits = pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    if (pos_ == digits || pos_ - digits > kPlainMaxDigits) return std::nullopt;
    if (pos_ < text_.size()) {
      const char after = text_[pos_];
      if ((after >= '0' && after <= '9') || after == '.' || after == 'e' || after == 'E')
        return std::nullopt;
    }
    return text_.substr(start, pos_ - start);
  }

  bool word(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  // Walks `{ "key": value, ... }`, `on_member(key)` reading each value.
  template <class OnMember>
  bool members(OnMember&& on_member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    for (;;) {
      const auto key = plain_string();
      if (!key || !take(':') || !on_member(*key)) return false;
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  // Walks `[ value, ... ]`, `on_element(index)` reading each value.
  template <class OnElement>
  bool elements(OnElement&& on_element) {
    if (!take('[')) return false;
    if (take(']')) return true;
    for (std::size_t index = 0;; ++index) {
      if (!on_element(index)) return false;
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  // Passes any value of the plain shape.
  bool pass(int depth) {
    switch (next()) {
      case '{':
        return depth < kPlainMaxDepth && members([&](std::string_view) { return pass(depth + 1); });
      case '[':
        return depth < kPlainMaxDepth && elements([&](std::size_t) { return pass(depth + 1); });
      case '"':
        return plain_string().has_value();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return plain_integer().has_value();
    }
  }

  // A flat value as its JSON: text, a flag, null or an integer.
  std::optional<kelvo::Json> flat_value() {
    switch (next()) {
      case '"': {
        const auto text = plain_string();
        if (!text) return std::nullopt;
        return kelvo::Json(std::string(*text));
      }
      case 't':
        if (!word("true")) return std::nullopt;
        return kelvo::Json(true);
      case 'f':
        if (!word("false")) return std::nullopt;
        return kelvo::Json(false);
      case 'n':
        if (!word("null")) return std::nullopt;
        return kelvo::Json(nullptr);
      default: {
        const auto number = plain_integer();
        if (!number) return std::nullopt;
        if (number->front() == '-') return kelvo::Json(std::stoll(std::string(*number)));
        return kelvo::Json(static_cast<std::uint64_t>(std::stoull(std::string(*number))));
      }
    }
  }

  // A part whose members are all flat and all distinct, with its events:
  // its text unless it is a thought summary, then the part as an item.
  bool read_part(ChatStreamEvents& events) {
    ai_types::chat_event::ProviderContext context{kelvo::Json::object()};
    kelvo::Json& part = context.item["geminiPart"];
    part = kelvo::Json::object();
    auto& part_members = part.get_ref<kelvo::Json::object_t&>();
    std::optional<std::string_view> text;
    bool thought = false;
    const bool read = members([&](std::string_view key) {
      // A call is read by the cursor's reader, whatever its value.
      if (key == "functionCall" || part_members.find(key) != part_members.end()) return false;
      if (next() == '"') {
        const auto value = plain_string();
        if (!value) return false;
        if (key == "text") text = value;
        part_members.emplace(std::string(key), kelvo::Json(std::string(*value)));
        return true;
      }
      auto value = flat_value();
      if (!value) return false;
      if (key == "thought") thought = value->is_boolean() && value->get<bool>();
      part_members.emplace(std::string(key), std::move(*value));
      return true;
    });
    if (!read) return false;
    if (!thought && text && !text->empty())
      events.push_back(ai_types::chat_event::Token{std::string(*text)});
    events.push_back(std::move(context));
    return true;
  }

  bool read_parts(ChatStreamEvents& events) {
    return elements([&](std::size_t) {
      // Most chunks hold one part: its token and its item.
      if (events.empty()) events.reserve(2);
      return read_part(events);
    });
  }

  bool read_candidate(ChatStreamEvents& events) {
    bool content_seen = false;
    return members([&](std::string_view key) {
      if (key == "content") {
        if (std::exchange(content_seen, true)) return false;
        bool parts_seen = false;
        return members([&](std::string_view content_key) {
          if (content_key != "parts") return pass(3);
          return !std::exchange(parts_seen, true) && read_parts(events);
        });
      }
      if (key == "groundingMetadata") return false;
      return pass(2);
    });
  }

  bool read_chunk(ChatStreamEvents& events) {
    bool candidates_seen = false;
    const bool read = members([&](std::string_view key) {
      if (key == "candidates") {
        return !std::exchange(candidates_seen, true) && elements([&](std::size_t index) {
          return index == 0 ? next() == '{' && read_candidate(events) : pass(2);
        });
      }
      if (key == "error") return false;
      return pass(1);
    });
    return read && at_end();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<ChatStreamEvents> read_plain_gemini_chunk(std::string_view document) {
  return PlainChunkReader(document).read();
}

}  // namespace kelvo::ai_sse::detail
