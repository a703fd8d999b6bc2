/*
 * Splits locale names such as "sr_RS.UTF-8@latin" or "zh-Hant-TW" into language, script, region
 * and variant, and builds lookup names from them, starting with the most specific and ending with
 * the bare language. parse yields nothing unless the name starts with a two- or three-letter
 * language; later pieces that fit no field are skipped.
 */
#include "kelvo/base/parsed_locale.h"

#include <algorithm>

#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo::locale {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_of(std::string_view piece, bool (*test)(char)) {
  return std::all_of(piece.begin(), piece.end(), test);
}

std::string upper(std::string_view piece) {
  std::string out(piece);
  std::transform(out.begin(), out.end(), out.begin(), to_upper);
  return out;
}

std::string title(std::string_view piece) {
  std::string out = ascii::lower(piece);
  if (!out.empty()) out[0] = to_upper(out[0]);
  return out;
}

// Takes both separators and drops empty pieces, so "en__US" gives "en" and "US". The loop goes one
// step past the end to close the last piece, which is why the size test must precede tag[i].
std::vector<std::string_view> split_tag(std::string_view tag) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= tag.size(); ++i) {
    if (i == tag.size() || tag[i] == '-' || tag[i] == '_') {
      if (i > start) pieces.push_back(tag.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// Accepts five or more letters and digits, as in "valencia", or four characters starting with a
// digit, as in "1996". Four letters are left to the script.
bool is_variant(std::string_view piece) {
  const bool alphanumeric = std::all_of(
      piece.begin(), piece.end(), [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); });
  return (piece.size() > 4 && alphanumeric) || (piece.size() == 4 && is_ascii_digit(piece[0]));
}

std::optional<std::string> script_from_modifier(std::string_view modifier) {
  const std::string word = ascii::lower(modifier);
  if (word == "latin") return "Latn";
  if (word == "arabic") return "Arab";
  if (word == "cyrillic") return "Cyrl";
  if (word == "devanagari") return "Deva";
  return std::nullopt;
}

}  // namespace

std::optional<ParsedLocale> ParsedLocale::parse(std::string_view text) {
  const std::string_view trimmed = kelvo::utf8::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;

  std::string_view tag = trimmed;
  std::optional<std::string_view> modifier;
  // For "sr_RS.UTF-8@latin" this takes "latin" as the modifier, the next cut drops ".UTF-8", and
  // "sr_RS" remains to be split.
  if (auto at = tag.find('@'); at != std::string_view::npos) {
    modifier = kelvo::utf8::trim_white_space(tag.substr(at + 1));
    tag = tag.substr(0, at);
  }
  // Without a dot, find returns npos and substr keeps the whole tag.
  tag = tag.substr(0, tag.find('.'));

  const auto pieces = split_tag(tag);
  if (pieces.empty()) return std::nullopt;
  const std::string_view language = pieces.front();
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_ascii_letter)) {
    return std::nullopt;
  }

  ParsedLocale locale;
  locale.language = ascii::lower(language);
  // Each field takes the first piece that fits its shape, whatever the order; a second region, for
  // example, is ignored.
  for (auto it = pieces.begin() + 1; it != pieces.end(); ++it) {
    const std::string_view piece = *it;
    // A singleton introduces an extension ("x-private"); nothing after it is ours.
    if (kelvo::utf8::code_point_count(piece) == 1) break;
    if (!locale.script && piece.size() == 4 && all_of(piece, is_ascii_letter)) {
      locale.script = title(piece);
    } else if (!locale.region && piece.size() == 2 && all_of(piece, is_ascii_letter)) {
      locale.region = upper(piece);
    } else if (!locale.region && piece.size() == 3 && all_of(piece, is_ascii_digit)) {
      locale.region = std::string(piece);
    } else if (!locale.variant && is_variant(piece)) {
      locale.variant = ascii::lower(piece);
    }
  }
  // A script written in the tag wins over the modifier. An unknown modifier such as "euro" leaves
  // the script unset.
  if (!locale.script && modifier) locale.script = script_from_modifier(*modifier);
  locale.raw = std::string(trimmed);
  return locale;
}

// For zh-Hant-TW the order is zh-Hant-TW, zh-TW, zh-Hant, zh. The variant plays no part.
std::vector<std::string> ParsedLocale::text_candidates() const {
  std::vector<std::string> candidates;
  if (script && region) candidates.push_back(language + "-" + *script + "-" + *region);
  if (region) candidates.push_back(language + "-" + *region);
  if (script) candidates.push_back(language + "-" + *script);
  candidates.push_back(language);
  return candidates;
}

// For zh-TW without a script the list is zh-TW, zh_TW, zh-Hant, zh_Hant, zh: the region implies
// Hant, and the later zh-TW alias is already present.
std::vector<std::string> ParsedLocale::macos_bundle_candidates() const {
  std::vector<std::string> candidates;
  if (script && region) push_both_separators(candidates, language + "-" + *script + "-" + *region);
  if (region) push_both_separators(candidates, language + "-" + *region);
  std::optional<std::string> chinese_script = script;
  if (language == "zh" && !script && region &&
      (*region == "TW" || *region == "HK" || *region == "MO"))
    chinese_script = "Hant";
  if (chinese_script) push_both_separators(candidates, language + "-" + *chinese_script);
  if (language == "zh") {
    // Chinese with neither a script nor one of the three regions above counts as simplified, so
    // plain "zh" gives zh-CN, zh_CN, zh.
    if (!chinese_script || *chinese_script == "Hans")
      push_both_separators(candidates, "zh-CN");
    else if (*chinese_script == "Hant")
      push_both_separators(candidates, "zh-TW");
  }
  push_both_separators(candidates, language);
  return candidates;
}

void push_both_separators(std::vector<std::string>& list, std::string_view text) {
  const auto push_new = [&list](std::string entry) {
    // Skipping duplicates keeps a name at its earliest place, and adds text without a hyphen only
    // once.
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
  };
  std::string underscored(text);
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  push_new(std::string(text));
  push_new(std::move(underscored));
}

KELVO_FIELDS(ParsedLocale, language, script, region, variant, raw);
KELVO_FIELDS_TO_JSON(ParsedLocale);

}  // namespace kelvo::locale
