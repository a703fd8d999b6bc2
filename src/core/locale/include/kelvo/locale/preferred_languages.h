#pragma once
// Where the user's ordered language preferences come from. On Linux they are
// the gettext environment: LANGUAGE (a ":"-separated list) ahead of the
// effective message locale (LC_ALL, else LC_MESSAGES, else LANG). As gettext
// does, LANGUAGE is ignored while the message locale is unset, "C" or "POSIX".

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::locale {

class PreferredLanguages {
 public:
  virtual ~PreferredLanguages() = default;
  // Most preferred first; may be empty.
  virtual std::vector<std::string> preferred_languages() const = 0;
};

class EnvironmentLanguages final : public PreferredLanguages {
 public:
  using Lookup = std::function<std::optional<std::string>(const char* name)>;

  // Reads the process environment.
  EnvironmentLanguages();
  // Reads through `lookup`, so tests need not touch the real environment.
  explicit EnvironmentLanguages(Lookup lookup);

  std::vector<std::string> preferred_languages() const override;

 private:
  Lookup lookup_;
};

}  // namespace kelvo::locale
