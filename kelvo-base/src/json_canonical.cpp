#include "kelvo/base/json_canonical.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "kelvo/base/utf8.h"

namespace kelvo {

namespace {

class SortedCompactScanner {
 public:
  explicit SortedCompactScanner(std::string_view text) : text_(text) {}

  bool scan() {
    for (;;) {
      const Read read = value();
      if (read == Read::Refused) return false;
      if (read == Read::Opened) continue;
      // After a value: the next member or element, or the end of its container.
      for (;;) {
        if (open_.empty()) return at_ == text_.size();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        Open& innermost = open_.back();
        if (c == ',') {
          ++at_;
          if (innermost.object && !member_name(innermost)) return false;
          break;
        }
        if (c != (innermost.object ? '}' : ']')) return false;
        ++at_;
        open_.pop_back();
      }
    }
  }

 private:
  struct Open {
    bool object;
    bool named = false;  // a member's name has been read
    std::string_view last_name{};
  };

  enum class Read { Refused, Whole, Opened };

  static Read whole_if(bool read) { return read ? Read::Whole : Read::Refused; }

  // One whole value, or the opening of a non-empty container (with an
  // object's first name), whose first value comes next.
  Read value() {
    if (at_ >= text_.size()) return Read::Refused;
    switch (text_[at_]) {
      case '{':
      case '[': {
        const bool object = text_[at_] == '{';
        ++at_;
        if (at_ < text_.size() && text_[at_] == (object ? '}' : ']')) {
          ++at_;
          return Read::Whole;
        }
        open_.push_back({object});
        if (object && !member_name(open_.back())) return Read::Refused;
        return Read::Opened;
      }
      case '"': {
        std::string_view ignored;
        return whole_if(string(ignored, true));
      }
      case 't':
        return whole_if(literal("true"));
      case 'f':
        return whole_if(literal("false"));
      case 'n':
        return whole_if(literal("null"));
      default:
        return whole_if(integer());
    }
  }

  // A name after the previous one of its object, then the colon.
  bool member_name(Open& object) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    std::string_view name;
    if (!string(name, false)) return false;
    if (object.named && !(object.last_name < name)) return false;
    object.named = true;
    object.last_name = name;
    if (at_ >= text_.size() || text_[at_] != ':') return false;
    ++at_;
    return true;
  }

  // A string at the quote; `contents` is what lies between the quotes.
  // Escapes are allowed only where `escapes_allowed` and only in the forms
  // the writer uses.
  bool string(std::string_view& contents, bool escapes_allowed) {
    const std::size_t start = ++at_;
    bool beyond_ascii = false;
    for (;;) {
      while (at_ + 8 <= text_.size() && plain_ascii_word(text_.data() + at_)) at_ += 8;
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) beyond_ascii = true;
      if (c == '\\') {
        if (!escapes_allowed || !escape()) return false;
        continue;
      }
      ++at_;
    }
    contents = text_.substr(start, at_ - start);
    ++at_;
    return !beyond_ascii || utf8::is_valid(contents);
  }

  // Whether none of the 8 bytes at `p` is a quote, a backslash, a control
  // character or beyond ASCII: string contents the loop may skip as a word.
  static bool plain_ascii_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    return (word & kHighs) == 0 && ((word - kOnes * 0x20) & kHighs) == 0 &&
           !has_zero_byte(word ^ (kOnes * '"')) && !has_zero_byte(word ^ (kOnes * '\\'));
  }

  // At the backslash: the library's short forms, else \u00XX in small
  // letters for the other control characters.
  bool escape() {
    if (at_ + 1 >= text_.size()) return false;
    switch (text_[at_ + 1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        at_ += 2;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (at_ + 6 > text_.size() || text_.substr(at_ + 2, 2) != "00") return false;
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int high = hex(text_[at_ + 4]);
    const int low = hex(text_[at_ + 5]);
    if (high < 0 || low < 0) return false;
    const int code = high * 16 + low;
    constexpr int kShortForms[] = {'\b', '\f', '\n', '\r', '\t'};
    if (code >= 0x20) return false;
    for (const int short_form : kShortForms)
      if (code == short_form) return false;
    at_ += 6;
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // An integer that reads back as one: no fraction or exponent (the writer's
  // shortest form may differ from the stored one), no "-0", within 64 bits.
  bool integer() {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::string_view digits = text_.substr(start, at_ - start);
    if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || negative))) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
      return false;
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<Open> open_;
};

}  // namespace

bool is_sorted_compact_json(std::string_view text) { return SortedCompactScanner(text).scan(); }

}  // namespace kelvo
