#pragma once
// A user's language tag reduced to language, script, region and one variant.
// Accepts BCP 47 tags ("zh-Hant-TW", "es-419") and POSIX locale names
// ("pt_BR.UTF-8", "sr_RS@latin").

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::locale {

struct ParsedLocale {
  std::string language;                // 2-3 letters, lower case: "en"
  std::optional<std::string> script;   // 4 letters, title case: "Hant"
  std::optional<std::string> region;   // 2 letters upper case, or 3 digits: "US", "419"
  std::optional<std::string> variant;  // lower case: "1996"
  std::string raw;                     // the input with surrounding white space removed

  // Nothing when the text holds no usable language.
  static std::optional<ParsedLocale> parse(std::string_view text);

  // The tags to try, most specific first; the variant never takes part.
  std::vector<std::string> text_candidates() const;

  bool operator==(const ParsedLocale&) const = default;
};

// The five members, absent ones as null.
void to_json(nlohmann::json& out, const ParsedLocale& locale);

}  // namespace kelvo::locale
