#pragma once
// A user's language tag reduced to language, script, region and one variant.
// Accepts BCP 47 tags ("zh-Hant-TW", "es-419") and POSIX locale names
// ("pt_BR.UTF-8", "sr_RS@latin"). Shared by the locale service and the
// look-up of applications' localized names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"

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

  // The localization folder names of an application bundle to try, most
  // specific first, each followed by its "_" form. Chinese also tries its
  // regional default (zh-TW for Traditional, zh-CN for Simplified); a tag
  // without a script is Traditional in TW, HK and MO, so a Taiwanese user
  // never gets the Simplified names.
  std::vector<std::string> macos_bundle_candidates() const;

  bool operator==(const ParsedLocale&) const = default;
};

// Appends `text` unless `list` holds it, then `text` with every "-" turned
// into "_" unless `list` holds that.
void push_both_separators(std::vector<std::string>& list, std::string_view text);

// The five members, absent ones as null.
void to_json(kelvo::Json& out, const ParsedLocale& locale);

}  // namespace kelvo::locale
