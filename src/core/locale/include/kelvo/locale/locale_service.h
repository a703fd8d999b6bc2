#pragma once
// The user's locale, detected once at start and kept for the process's life:
// a change of system language takes effect at the next launch.

#include "kelvo/base/parsed_locale.h"

namespace kelvo::locale {

class PreferredLanguages;

// The first preferred language, or "en-US" when there is none or it does not
// parse (or is not valid UTF-8). Never fails.
ParsedLocale detect(const PreferredLanguages& source);
// The same, from the process environment.
ParsedLocale detect();

ParsedLocale fallback_locale();

// Nothing writes the locale after construction, so readers on any thread
// copy it without a lock.
class LocaleService {
 public:
  explicit LocaleService(ParsedLocale locale) : locale_(std::move(locale)) {}

  ParsedLocale current_locale() const { return locale_; }

 private:
  const ParsedLocale locale_;
};

}  // namespace kelvo::locale
