// HTML and RTF to one line of plain text, in a fixed number of linear passes.

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/clipboard_markup.h"

namespace kelvo::storage::clipboard {

namespace {

// Only the text is lowered, so word must already be in lower case. The subtraction is unsigned, so
// at must not exceed the text's size.
bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii::to_lower(text[at + i]) != word[i]) return false;
  return true;
}

// Jumps between exact matches of the first character, then compares the rest. So word must not be
// empty and must begin with a character that has no case, as the "<" of both callers' words does.
std::size_t find_ignoring_case(std::string_view text, std::size_t from, std::string_view word) {
  for (auto at = text.find(word[0], from); at != std::string_view::npos;
       at = text.find(word[0], at + 1))
    if (starts_with_ignoring_case(text, at, word)) return at;
  return std::string_view::npos;
}

// Removes every "<name ...>…</name>" element, shortest match, any letter case.
std::string remove_elements(std::string_view text, std::string_view name) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  // Has no closing bracket, since attributes may follow the name; the tag's end is searched for
  // separately.
  const std::string open = "<" + std::string(name);
#pragma GCC diagnostic pop
  const std::string close = "</" + std::string(name) + ">";
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto start = find_ignoring_case(text, at, open);
    if (start == std::string_view::npos) break;
    const auto tag_end = text.find('>', start + open.size());
    const auto end = tag_end == std::string_view::npos
                         ? std::string_view::npos
                         : find_ignoring_case(text, tag_end + 1, close);
    // From here the rest, with its unclosed element, is copied unchanged.
    if (end == std::string_view::npos) break;  // no later start can close either
    // Keeps the text before the element and puts nothing in its place: "a<style x>b</style>c"
    // gives "ac".
    out.append(text.substr(at, start - at));
    at = end + close.size();
  }
  out.append(text.substr(at));
  return out;
}

// "<" then at least one character other than ">" then ">" becomes one space.
std::string replace_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lt = text.find('<', at);
    if (lt == std::string_view::npos) break;
    const auto gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    // "<>" is not a tag. The "<" is copied and the scan resumes at the ">", which is then kept as
    // ordinary text.
    if (gt == lt + 1) {
      out.append(text.substr(at, gt - at));
      at = gt;
      continue;
    }
    out.append(text.substr(at, lt - at));
    // The space keeps neighbouring words apart: "<p>a</p><p>b</p>" must not become "ab". Surplus
    // spaces go when strip_html collapses white space at the end.
    out += ' ';
    at = gt + 1;
  }
  out.append(text.substr(at));
  return out;
}

// Replaces from left to right and never scans its own output again, so "&amp;amp;" becomes "&amp;"
// in one call. An empty from would match at the same place forever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// "&#" digits ";" (any Unicode decimal digits, "&#" in any case) becomes one space.
std::string replace_numeric_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto amp = text.find("&#", at);
    if (amp == std::string_view::npos) break;
    std::size_t end = amp + 2;
    std::size_t digits = 0;
    while (end < text.size()) {
      auto cp = utf8::decode(text, end);
      // Stops at the first character that isn't a decimal digit, so a hexadecimal reference such
      // as "&#x41;" has no digits here and stays as text.
      if (!cp || u_charType(UChar32(cp->value)) != U_DECIMAL_DIGIT_NUMBER) break;
      end += cp->length;
      ++digits;
    }
    // Both the digits and the semicolon are needed: "a&#39;b" gives "a b", while "&#;" and "&#39 "
    // stay as they are.
    if (digits > 0 && end < text.size() && text[end] == ';') {
      out.append(text.substr(at, amp - at));
      out += ' ';
      at = end + 1;
    } else {
      // Only the "&#" is copied, and the search resumes right behind it, so whatever follows is
      // still looked at.
      out.append(text.substr(at, amp + 2 - at));
      at = amp + 2;
    }
  }
  out.append(text.substr(at));
  return out;
}

// Every run of Unicode white space becomes one space; none at either end.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  std::size_t at = 0;
  while (at < text.size()) {
    auto cp = utf8::decode(text, at);
    // Undecodable bytes are copied one at a time, which guarantees progress.
    const std::size_t length = cp ? cp->length : 1;
    if (cp && utf8::is_white_space(cp->value)) {
      // Only noted here and written before the next visible character, so leading white space is
      // never written and trailing white space stays pending.
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Gives -1 for a character that isn't a hex digit, which hex_byte checks for.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tells whether a group that opens with this control word holds data instead of document text. The
// match is exact and depends on case, so variants such as "headerl" need their own entries.
bool is_skipped_destination(std::string_view word) {
  // The size must equal the number of entries. A spare slot would be an empty string, which equals
  // the empty word letters_at returns when no letter follows the backslash, so groups opening with
  // an escape like "\'e9" would be skipped.
  static constexpr std::array<std::string_view, 31> kSkipped = {"info",
                                                                "pict",
                                                                "field",
                                                                "revtbl",
                                                                "header",
                                                                "footer",
                                                                "object",
                                                                "fonttbl",
                                                                "rsidtbl",
                                                                "filetbl",
                                                                "headerl",
                                                                "headerr",
                                                                "headerf",
                                                                "footerl",
                                                                "footerr",
                                                                "footerf",
                                                                "bkmkend",
                                                                "mmathPr",
                                                                "colortbl",
                                                                "xmlnstbl",
                                                                "listtable",
                                                                "generator",
                                                                "themedata",
                                                                "datastore",
                                                                "bkmkstart",
                                                                "stylesheet",
                                                                "latentstyles",
                                                                "nonesttables",
                                                                "wgrffmtfilter",
                                                                "expandedcolortbl",
                                                                "listoverridetable"};
  for (auto skipped : kSkipped)
    if (skipped == word) return true;
  return false;
}

// Reads RTF's control syntax; everything else passes through byte by byte
// (all control characters are ASCII, so UTF-8 text is never split).
class RtfReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit RtfReader(std::string_view text) : text_(text) {}

  // Walks the input once. Braces are tracked everywhere, even inside skipped groups, because the
  // depth decides where skipping ends; outside them, control() handles backslashes and other bytes
  // are copied.
  std::string run() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '{') {
        open_group();
      } else if (c == '}') {
        // The comparison must come before the decrement, since open_group stored the depth after
        // entering. In "{a{\fonttbl x}b}" the inner group is stored as 2; its brace is met at
        // depth 2 and ends the skipping, so "b" is kept.
        if (!skip_depths_.empty() && skip_depths_.back() == depth_) skip_depths_.pop_back();
        --depth_;
        ++at_;
      } else if (!skip_depths_.empty()) {
        // Inside a skipped group a backslash still escapes the next
        // character, so "\{" and "\}" never count as braces there.
        at_ += c == '\\' ? 2 : 1;
      } else if (c == '\\') {
        if (!control()) break;
      } else {
        // Ordinary text after a high surrogate means that its low half isn't coming.
        flush_surrogate();
        out_ += c;
        ++at_;
      }
    }
    // Line breaks, tabs and repeated spaces gathered on the way become single spaces here, so the
    // steps before need only separate words.
    return collapse_white_space(out_);
  }

 private:
  // Looks at the first control word without consuming it, so the main loop still reads it. A group
  // is skipped if it opens with "\*" or with a listed word.
  void open_group() {
    ++depth_;
    ++at_;
    if (at_ < text_.size() && text_[at_] == '\\') {
      const bool starred = at_ + 1 < text_.size() && text_[at_ + 1] == '*';
      if (starred || is_skipped_destination(letters_at(at_ + 1))) skip_depths_.push_back(depth_);
    }
  }

  // The run of ASCII letters at from, possibly empty. The start must not lie beyond the end of the
  // text, or substr throws.
  std::string_view letters_at(std::size_t from) const {
    std::size_t end = from;
    while (end < text_.size() && is_ascii_letter(text_[end])) ++end;
    return text_.substr(from, end - from);
  }

  // False at a backslash that ends the input.
  bool control() {
    if (at_ + 1 >= text_.size()) return false;
    const char next = text_[at_ + 1];
    if (next == '\\' || next == '{' || next == '}') {
      emit_ascii(next);
      at_ += 2;
    } else if (next == '\n' || next == '\r') {
      // A backslash before a line break is a paragraph mark (TextEdit writes
      // every line break so); dropping it would join the lines' words.
      emit_ascii(' ');
      at_ += 2;
    } else if (next == '~') {
      emit_ascii(' ');
      at_ += 2;
    } else if (next == '_') {
      emit_ascii('-');
      at_ += 2;
    } else if (next == '\'') {
      // Steps over the backslash and quote first. If two hex digits don't follow, only those two
      // characters are dropped and the rest is read as text.
      at_ += 2;
      if (auto byte = hex_byte()) {
        flush_surrogate();
        // Bytes below 0x80 are ASCII; the others are read as Windows-1252, so "\'93" gives U+201C.
        // A byte with no mapping there adds nothing.
        if (*byte < 0x80)
          out_ += char(*byte);
        else if (auto mapped = cp1252(*byte))
          utf8::append(out_, *mapped);
      }
    } else if (next == 'u' && unicode_follows(at_ + 2)) {
      at_ += 2;
      unicode_escape();
    } else if (is_ascii_letter(next)) {
      control_word();
    } else {
      // Any other symbol is dropped along with its backslash.
      at_ += 2;
    }
    return true;
  }

  // Moves forward only on success; on failure at_ stays where it was and the characters are still
  // there to be read.
  std::optional<unsigned char> hex_byte() {
    if (at_ + 1 >= text_.size()) return std::nullopt;
    const int high = hex_value(text_[at_]), low = hex_value(text_[at_ + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    at_ += 2;
    return static_cast<unsigned char>(high * 16 + low);
  }

  bool unicode_follows(std::size_t from) const {
    if (from < text_.size() && is_ascii_digit(text_[from])) return true;
    return from + 1 < text_.size() && text_[from] == '-' && is_ascii_digit(text_[from + 1]);
  }

  // Reads an optional "-" and digits, modulo 65536.
  std::uint32_t number_mod_65536() {
    // RTF writes units above 32767 as negative numbers: -10179 becomes 65536 - 10179 = 55357, or
    // 0xD83D. Reducing after every digit keeps the value in range however many digits follow.
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    std::uint32_t value = 0;
    while (at_ < text_.size() && is_ascii_digit(text_[at_]))
      value = (value * 10 + std::uint32_t(text_[at_++] - '0')) % 65536;
    // The second modulo turns "-0" into 0 instead of 65536.
    return negative ? (65536 - value) % 65536 : value;
  }

  // Reads the number, its delimiter and the fallback before acting on the unit. The fallback is
  // skipped without output, so a stored high surrogate survives until the next escape brings its
  // other half.
  void unicode_escape() {
    const std::uint32_t unit = number_mod_65536();
    // One space after the number is a delimiter and not text; a second one would count as fallback
    // or text.
    if (at_ < text_.size() && text_[at_] == ' ') ++at_;
    skip_fallback();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      flush_surrogate();
      // Held back until the next escape, as half a pair has no UTF-8 form of its own.
      high_surrogate_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Joins the halves: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low
      // half with no high one before it adds nothing.
      if (high_surrogate_)
        utf8::append(out_, 0x10000 + ((*high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      high_surrogate_.reset();
      return;
    }
    flush_surrogate();
    utf8::append(out_, unit);
  }

  // The representation a writer puts after "\uN" for readers without
  // Unicode: `uc_` units, each one character or one "\'hh" escape.
  void skip_fallback() {
    for (int i = 0; i < uc_ && at_ < text_.size(); ++i) {
      const char c = text_[at_];
      // The brace is left unread so that run() can still count it; swallowing it would upset the
      // group depth.
      if (c == '{' || c == '}') return;
      if (c == '\\') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
          at_ += 2;
          static_cast<void>(hex_byte());
          continue;
        }
        return;  // a control word ends the fallback
      }
      auto cp = utf8::decode(text_, at_);
      // Steps over a whole UTF-8 character, so the fallback never ends in the middle of one.
      at_ += cp ? cp->length : 1;
    }
  }

  // Consumes the word, its optional number and one delimiting space. Only words that break the
  // text or set the fallback length have an effect; the others are formatting and vanish.
  void control_word() {
    const auto word = letters_at(at_ + 1);
    at_ += 1 + word.size();
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    int number = 0;
    bool has_number = false;
    while (at_ < text_.size() && is_ascii_digit(text_[at_])) {
      // Digits are still consumed past this bound but no longer added, so the value stays at 9999
      // or less and can't overflow.
      if (number < 1000) number = number * 10 + (text_[at_] - '0');
      has_number = true;
      ++at_;
    }
    // Only one space belongs to the word; any further spaces are document text.
    if (at_ < text_.size() && text_[at_] == ' ') ++at_;
    if (word == "par" || word == "line" || word == "sect" || word == "page") {
      emit_ascii(' ');
    } else if (word == "tab") {
      emit_ascii('\t');
    } else if (word == "uc" && has_number) {
      // Sets how many units skip_fallback passes over after each later Unicode escape.
      uc_ = number;
    }
  }

  // For characters that come from control symbols and words; like plain text, they end a waiting
  // surrogate.
  void emit_ascii(char c) {
    flush_surrogate();
    out_ += c;
  }

  // A high surrogate not followed by its low half stands for nothing.
  void flush_surrogate() { high_surrogate_.reset(); }

  std::string_view text_;
  std::size_t at_ = 0;
  // Signed, because surplus closing braces take it below zero.
  long depth_ = 0;
  // Depths of the open groups being skipped, innermost last. While it isn't empty nothing is
  // written, and a skipped group nested in another adds its own entry.
  std::vector<long> skip_depths_;
  std::string out_;
  // RTF's default: one fallback unit after each Unicode escape.
  int uc_ = 1;
  // Set only between a high surrogate and whatever comes next: its low half, other output or
  // another high one.
  std::optional<std::uint32_t> high_surrogate_;
};

}  // namespace

// Maps only the upper half of Windows-1252. ASCII bytes give no value, as the caller writes those
// itself, and neither do the five positions marked 0 in the table: 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D.
std::optional<char32_t> cp1252(unsigned char byte) {
  static constexpr std::array<char32_t, 32> kHigh = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  if (byte < 0x80) return std::nullopt;
  // From 0xA0 up the code page agrees with Latin-1, so the byte is the code point: 0xE9 is U+00E9.
  if (byte >= 0xA0) return char32_t(byte);
  const char32_t mapped = kHigh[byte - 0x80];
  if (mapped == 0) return std::nullopt;
  return mapped;
}

// The order matters. Style and script elements go first, since dropping only their tags would
// leave their contents as text. References are replaced after the tags, so "&lt;b&gt;" ends up as
// a visible "<b>" instead of being removed as a tag.
std::string strip_html(std::string_view html) {
  if (html.empty()) return {};
  std::string text = remove_elements(remove_elements(html, "style"), "script");
  text = replace_tags(text);
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
      {"&nbsp;", " "}, {"&NBSP;", " "}, {"&amp;", "&"}, {"&AMP;", "&"},   {"&lt;", "<"},
      {"&LT;", "<"},   {"&gt;", ">"},   {"&GT;", ">"},  {"&quot;", "\""}, {"&QUOT;", "\""}};
  // Applied one after another, each over the previous result. As "&amp;" comes before "&lt;", the
  // input "&amp;lt;" first becomes "&lt;" and then "<"; changing the order of the table changes
  // such results.
  for (const auto& [from, to] : kReferences) text = replace_all(text, from, to);
  return collapse_white_space(replace_numeric_references(text));
}

std::string strip_rtf(std::string_view rtf) {
  if (rtf.empty()) return {};
  return RtfReader(rtf).run();
}

}  // namespace kelvo::storage::clipboard
