/*
 * Lower-cases, trims and splits UTF-8 text, walking it with utf8::decode, which moves on by at
 * least one byte even on malformed input. Lower-casing goes character by character until a capital
 * sigma turns up; the whole text is then decoded and lowered again with its neighbours in view.
 * match_lowered_prefix gives the answer that lowering the text first would give, but stops at the
 * first difference. The trimming and splitting functions return views into the caller's bytes,
 * which must outlive them.
 */
#include "kelvo/search/text.h"

#include "unicode.h"
#include "utf8.h"

namespace kelvo::search {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// A capital sigma ends a word when a cased letter precedes it and none follows
// it, case-ignorable characters in between being skipped.
bool is_final_sigma(const std::u32string& chars, std::size_t at) {
  std::size_t i = at;
  bool cased_before = false;
  while (i > 0) {
    const char32_t c = chars[--i];
    if (unicode::is_case_ignorable(c)) continue;
    cased_before = unicode::is_cased(c);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = at + 1; j < chars.size(); ++j) {
    const char32_t c = chars[j];
    if (unicode::is_case_ignorable(c)) continue;
    // The first character that is not case-ignorable decides: a cased one means the word goes on,
    // so the sigma is not final.
    return !unicode::is_cased(c);
  }
  return true;
}

// Context-free lower-casing of one character, as UTF-8, appended to `out`;
// false for a capital sigma, whose form depends on its neighbours.
bool append_lower_utf8(char32_t c, std::string& out, std::u32string& scratch) {
  if (c == kCapitalSigma) return false;
  scratch.clear();
  unicode::append_lower(scratch, c);
  for (char32_t l : scratch) utf8::append(out, l);
  return true;
}

std::string to_lower_with_context(std::string_view text) {
  std::u32string chars;
  utf8::decode_all(text, chars);
  std::u32string lowered;
  lowered.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Neighbours are looked up in chars, not in lowered, where positions can shift: U+0130 takes
    // two entries there.
    if (chars[i] == kCapitalSigma) {
      lowered.push_back(is_final_sigma(chars, i) ? kFinalSigma : kSmallSigma);
    } else {
      unicode::append_lower(lowered, chars[i]);
    }
  }
  std::string out;
  out.reserve(text.size());
  for (char32_t c : lowered) utf8::append(out, c);
  return out;
}

}  // namespace

void append_lower(std::string_view text, std::string& out) {
  // The caller's buffer may already hold text, so a restart must cut back to here and not to
  // empty.
  const std::size_t start = out.size();
  std::u32string scratch;
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      // A run of ASCII is copied at once and lowered in place.
      std::size_t end = pos + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      const std::size_t from = out.size();
      out.append(text, pos, end - pos);
      for (std::size_t i = from; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 0x20);
      }
      pos = end;
      continue;
    }
    const auto d = utf8::decode(text, pos);
    if (!append_lower_utf8(d.value, out, scratch)) {
      // Drops what this call has appended so far, since the second pass lowers the text from its
      // beginning.
      out.resize(start);
      out += to_lower_with_context(text);
      return;
    }
    pos += d.length;
  }
}

std::string to_lower(std::string_view text) {
  std::string out;
  append_lower(text, out);
  return out;
}

PrefixMatch match_lowered_prefix(std::string_view text, std::string_view lower_prefix) {
  // ASCII runs compare in place; the rest is lower-cased as it is read.
  std::size_t pos = 0;
  while (pos < text.size() && pos < lower_prefix.size() &&
         static_cast<unsigned char>(text[pos]) < 0x80) {
    const char c = text[pos];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c) != lower_prefix[pos]) {
      return PrefixMatch::None;
    }
    ++pos;
  }
  if (pos == lower_prefix.size()) {
    return pos == text.size() ? PrefixMatch::Equal : PrefixMatch::Prefix;
  }
  // ASCII lowers byte for byte, so a text used up here is shorter than the prefix and cannot
  // match.
  if (pos == text.size()) return PrefixMatch::None;
  // The bytes compared so far equal the start of the prefix once lowered, so they are copied from
  // there.
  std::string lowered(lower_prefix.substr(0, pos));
  std::u32string scratch;
  std::size_t checked = pos;  // bytes of `lowered` already compared
  while (pos < text.size() && lowered.size() < lower_prefix.size()) {
    const auto d = utf8::decode(text, pos);
    if (!append_lower_utf8(d.value, lowered, scratch)) {
      // The sigma needs the whole text as context. With everything lowered, pos moves to the end
      // so that the last line decides between Equal and Prefix by length alone.
      lowered = to_lower(text);
      pos = text.size();
      break;
    }
    pos += d.length;
    // One character can lower to more bytes than the prefix has left. For the text U+0130 and the
    // prefix "i", lowered holds three bytes and only the first is compared; the sizes then differ,
    // so the result is Prefix.
    const std::size_t common = std::min(lowered.size(), lower_prefix.size());
    if (std::string_view(lowered).substr(checked, common - checked) !=
        lower_prefix.substr(checked, common - checked)) {
      return PrefixMatch::None;
    }
    checked = common;
  }
  if (!std::string_view(lowered).starts_with(lower_prefix)) return PrefixMatch::None;
  return pos == text.size() && lowered.size() == lower_prefix.size() ? PrefixMatch::Equal
                                                                     : PrefixMatch::Prefix;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto d = utf8::decode(text, pos);
    if (!unicode::is_white_space(d.value)) break;
    pos += d.length;
  }
  return text.substr(pos);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  // Walk forward remembering where the last non-space character ended, since
  // UTF-8 is decoded front to back.
  std::size_t end = 0;
  // For " a b " the leading space is already gone; end becomes 1 after "a" and 3 after "b", and
  // the last space leaves it there. A blank text keeps end at 0 and gives an empty view.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = utf8::decode(text, pos);
    pos += d.length;
    if (!unicode::is_white_space(d.value)) end = pos;
  }
  return text.substr(0, end);
}

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means no word is open, so a run of spaces closes a word just once and yields no empty
  // words. A word still open at the end of the text is added after the loop.
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = utf8::decode(text, pos);
    if (unicode::is_white_space(d.value)) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, pos - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += d.length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace kelvo::search
