#include "kelvo/base/utf8.h"
#include "kelvo/locale/locale_service.h"
#include "kelvo/locale/preferred_languages.h"

namespace kelvo::locale {

ParsedLocale fallback_locale() {
  return ParsedLocale{"en", std::nullopt, "US", std::nullopt, "en-US"};
}

ParsedLocale detect(const PreferredLanguages& source) {
  const auto languages = source.preferred_languages();
  if (languages.empty() || !kelvo::utf8::is_valid(languages.front())) return fallback_locale();
  return ParsedLocale::parse(languages.front()).value_or(fallback_locale());
}

ParsedLocale detect() { return detect(EnvironmentLanguages()); }

}  // namespace kelvo::locale
