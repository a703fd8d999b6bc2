/*
 * Checks how the user's locale is found, from environment variables to the language used for
 * native texts. Variables go through EnvironmentLanguages to become an ordered list, detect parses
 * the first entry of such a list or falls back to en-US, and LocaleService keeps the result for
 * later readers. Each stage is fed from fixed data, so the machine's real environment has no
 * influence.
 */
#include "kelvo/locale/locale_service.h"
#include "kelvo/locale/native_lang.h"
#include "kelvo/locale/preferred_languages.h"

namespace kelvo::locale {
namespace {

using Environment = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// The lambda captures its own copy of the map, so the returned object does not depend on the
// argument's lifetime.
EnvironmentLanguages languages_from(Environment environment) {
  return EnvironmentLanguages([environment](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  });
}

struct FixedLanguages final : PreferredLanguages {
  explicit FixedLanguages(Strings list) : list(std::move(list)) {}
  Strings preferred_languages() const override { return list; }
  Strings list;
};

TEST(EnvironmentLanguagesTest, FollowsTheGettextOrder) {
  struct Case {
    const char* name;
    Environment environment;
    Strings languages;
  };
  // One variable among LC_ALL, LC_MESSAGES and LANG supplies the locale, in that order. LANGUAGE
  // is split at colons and put in front of it, dropping empty parts: "pt_BR::en" with LANG de_DE
  // gives pt_BR, en, de_DE.
  const std::vector<Case> cases = {
      {"nothing set", {}, {}},
      {"LANG only", {{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}},
      {"LC_MESSAGES over LANG", {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}}, {"fr_FR"}},
      {"LC_ALL over both",
       {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "it_IT"}},
       {"it_IT"}},
      {"empty values skipped", {{"LC_ALL", ""}, {"LANG", "de_DE"}}, {"de_DE"}},
      {"LANGUAGE list first",
       {{"LANGUAGE", "pt_BR::en"}, {"LANG", "de_DE"}},
       {"pt_BR", "en", "de_DE"}},
      {"LANGUAGE ignored under C", {{"LANGUAGE", "pt_BR"}, {"LANG", "C"}}, {"C"}},
      {"LANGUAGE ignored under POSIX", {{"LANGUAGE", "pt_BR"}, {"LC_ALL", "POSIX"}}, {"POSIX"}},
      {"LANGUAGE ignored without a locale", {{"LANGUAGE", "pt_BR"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(languages_from(c.environment).preferred_languages(), c.languages) << c.name;
  }
}

TEST(DetectTest, TakesTheFirstPreferredLanguageOrFallsBack) {
  struct Case {
    Strings languages;
    std::string raw;
  };
  // An unusable first entry leads straight to the fallback, even when a later one would parse.
  const std::vector<Case> cases = {
      {{"pt_BR.UTF-8", "en_US"}, "pt_BR.UTF-8"},
      {{}, "en-US"},
      {{"C.UTF-8"}, "en-US"},
      {{"POSIX", "de_DE"}, "en-US"},  // only the first entry counts
      {{"de_DE.\xff\xfe"}, "en-US"},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect(FixedLanguages(c.languages)).raw, c.raw)
        << ::testing::PrintToString(c.languages);
  }
  EXPECT_EQ(fallback_locale(), *ParsedLocale::parse("en-US"));
}

TEST(LocaleServiceTest, KeepsWhatWasDetected) {
  const LocaleService service(detect(FixedLanguages({"zh_TW.UTF-8"})));
  EXPECT_EQ(service.current_locale().region, "TW");
  // Taiwan without a script selects Traditional Chinese.
  EXPECT_EQ(native_lang(&service), NativeLang::TraditionalChinese);
}

}  // namespace
}  // namespace kelvo::locale
