/*
 * Pins down how locale text is parsed and what is derived from it. ParsedLocale::parse splits a
 * tag or a POSIX locale name into language, script, region and variant; from those come the text
 * candidates, the macOS bundle candidates and the NativeLang used for built-in texts. The tests
 * are mostly tables that pair an input with its full expected result, so a change to one parsing
 * rule can show up in several of them.
 */
#include "kelvo/base/parsed_locale.h"

#include "kelvo/locale/native_lang.h"

namespace kelvo::locale {
namespace {

using json = kelvo::Json;
using Strings = std::vector<std::string>;

struct ParseCase {
  std::string input;
  json parsed;  // the JSON form, or null when the input does not parse
  Strings candidates;
};

// Pass a null json for an absent part. The members must stay in the order the serializer writes
// them, because the parse test compares dumped text.
json locale_json(const char* language, json script, json region, json variant, const char* raw) {
  return {{"language", language},
          {"script", script},
          {"region", region},
          {"variant", variant},
          {"raw", raw}};
}

TEST(ParsedLocaleTest, ParsesTagsAndLocaleNames) {
  const json none = nullptr;
  // The rows show these rules: outer whitespace goes, Unicode spaces included, and raw keeps the
  // rest. The first subtag of a kind wins, so zh-Hans-Hant stays Hans, and empty ones are skipped.
  // Order is free: en-US-Latn still finds its script. A known modifier supplies the script only if
  // the tag has none. Nothing after a lone x or u is used. Candidates run from most to least
  // specific and never include the variant.
  const std::vector<ParseCase> cases = {
      {"  pt_BR.UTF-8 ", locale_json("pt", none, "BR", none, "pt_BR.UTF-8"), {"pt-BR", "pt"}},
      {"zh-Hant-TW",
       locale_json("zh", "Hant", "TW", none, "zh-Hant-TW"),
       {"zh-Hant-TW", "zh-TW", "zh-Hant", "zh"}},
      {"sr_RS@latin",
       locale_json("sr", "Latn", "RS", none, "sr_RS@latin"),
       {"sr-Latn-RS", "sr-RS", "sr-Latn", "sr"}},
      {"sr-Latn@cyrillic",
       locale_json("sr", "Latn", none, none, "sr-Latn@cyrillic"),
       {"sr-Latn", "sr"}},
      {"uz_UZ.UTF-8@ Cyrillic ",
       locale_json("uz", "Cyrl", "UZ", none, "uz_UZ.UTF-8@ Cyrillic"),
       {"uz-Cyrl-UZ", "uz-UZ", "uz-Cyrl", "uz"}},
      {"ku@unknown", locale_json("ku", none, none, none, "ku@unknown"), {"ku"}},
      {"es-419", locale_json("es", none, "419", none, "es-419"), {"es-419", "es"}},
      {"de-DE-1996", locale_json("de", none, "DE", "1996", "de-DE-1996"), {"de-DE", "de"}},
      {"sl-rozaj-biske", locale_json("sl", none, none, "rozaj", "sl-rozaj-biske"), {"sl"}},
      {"ca-ES-VALENCIA",
       locale_json("ca", none, "ES", "valencia", "ca-ES-VALENCIA"),
       {"ca-ES", "ca"}},
      {"EN-us", locale_json("en", none, "US", none, "EN-us"), {"en-US", "en"}},
      {"en--US", locale_json("en", none, "US", none, "en--US"), {"en-US", "en"}},
      {"en-US-Latn",
       locale_json("en", "Latn", "US", none, "en-US-Latn"),
       {"en-Latn-US", "en-US", "en-Latn", "en"}},
      {"en-US-x-private", locale_json("en", none, "US", none, "en-US-x-private"), {"en-US", "en"}},
      {"en-GB-FR-abcd",
       locale_json("en", "Abcd", "GB", none, "en-GB-FR-abcd"),
       {"en-Abcd-GB", "en-GB", "en-Abcd", "en"}},
      {"fil-PH", locale_json("fil", none, "PH", none, "fil-PH"), {"fil-PH", "fil"}},
      {"\u00a0\u3000ja-JP\u2003", locale_json("ja", none, "JP", none, "ja-JP"), {"ja-JP", "ja"}},
      {"en-US-u-ca-gregory",
       locale_json("en", none, "US", none, "en-US-u-ca-gregory"),
       {"en-US", "en"}},
      {"de-CH-1901", locale_json("de", none, "CH", "1901", "de-CH-1901"), {"de-CH", "de"}},
      {"sl-rozaj", locale_json("sl", none, none, "rozaj", "sl-rozaj"), {"sl"}},
      {"zh-Hans-Hant", locale_json("zh", "Hans", none, none, "zh-Hans-Hant"), {"zh-Hans", "zh"}},
      {"english", nullptr, {}},
      {"C", nullptr, {}},
      {"C.UTF-8", nullptr, {}},
      {"POSIX", nullptr, {}},
      {"e", nullptr, {}},
      {"engl", nullptr, {}},
      {"", nullptr, {}},
      {" \t\n ", nullptr, {}},
      {"--", nullptr, {}},
      {"@latin", nullptr, {}},
      {"e1-US", nullptr, {}},
      {"\u00e9s-ES", nullptr, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = ParsedLocale::parse(c.input);
    // Null marks an input that must be refused, so there is nothing further to compare.
    if (c.parsed.is_null()) {
      EXPECT_FALSE(parsed.has_value()) << '"' << c.input << '"';
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << '"' << c.input << '"';
    EXPECT_EQ(json(*parsed).dump(), c.parsed.dump()) << '"' << c.input << '"';
    EXPECT_EQ(parsed->text_candidates(), c.candidates) << '"' << c.input << '"';
  }
}

TEST(ParsedLocaleTest, JsonFormWritesAbsentMembersAsNull) {
  const json form = *ParsedLocale::parse("en");
  // Five members even for plain "en": absent parts are written as null, not left out, so a reader
  // can rely on every key.
  EXPECT_EQ(form.size(), 5u);
  for (const char* member : {"script", "region", "variant"}) {
    ASSERT_TRUE(form.contains(member)) << member;
    EXPECT_TRUE(form[member].is_null()) << member;
  }
}

TEST(ParsedLocaleTest, BundleCandidatesCarryBothSeparatorsAndChineseDefaults) {
  // Each candidate appears with hyphens and then with underscores, and a bare language once. For
  // Chinese, defaults go in before the final "zh": zh-HK adds zh-Hant and then zh-TW, while zh_TW
  // adds only zh-Hant since zh-TW is already listed. A given script outranks the region, so
  // zh-Hans-HK gets zh-CN.
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"en-US", {"en-US", "en_US", "en"}},
      {"zh-Hant-TW", {"zh-Hant-TW", "zh_Hant_TW", "zh-TW", "zh_TW", "zh-Hant", "zh_Hant", "zh"}},
      {"zh", {"zh-CN", "zh_CN", "zh"}},
      {"zh-Hans", {"zh-Hans", "zh_Hans", "zh-CN", "zh_CN", "zh"}},
      {"zh_CN.UTF-8", {"zh-CN", "zh_CN", "zh"}},
      // Without a script the region decides, as for the interface language.
      {"zh_TW", {"zh-TW", "zh_TW", "zh-Hant", "zh_Hant", "zh"}},
      {"zh-HK", {"zh-HK", "zh_HK", "zh-Hant", "zh_Hant", "zh-TW", "zh_TW", "zh"}},
      {"zh_MO", {"zh-MO", "zh_MO", "zh-Hant", "zh_Hant", "zh-TW", "zh_TW", "zh"}},
      {"zh-Hans-HK",
       {"zh-Hans-HK", "zh_Hans_HK", "zh-HK", "zh_HK", "zh-Hans", "zh_Hans", "zh-CN", "zh_CN",
        "zh"}},
      {"zh-Latn", {"zh-Latn", "zh_Latn", "zh"}},
      {"sr_RS@latin", {"sr-Latn-RS", "sr_Latn_RS", "sr-RS", "sr_RS", "sr-Latn", "sr_Latn", "sr"}},
      {"es-419", {"es-419", "es_419", "es"}},
      {"de", {"de"}},
  };
  // The result is dereferenced without a check, so every tag in the table has to parse.
  for (const auto& [tag, candidates] : cases)
    EXPECT_EQ(ParsedLocale::parse(tag)->macos_bundle_candidates(), candidates) << tag;
}

TEST(ParsedLocaleTest, PushBothSeparatorsSkipsWhatTheListHolds) {
  // Each spelling is checked on its own: "pt_BR" is present, so only "pt-BR" is added. "pt" has no
  // separator, so its two spellings coincide and it goes in once.
  Strings list = {"pt_BR"};
  push_both_separators(list, "pt-BR");
  push_both_separators(list, "pt");
  push_both_separators(list, "pt-BR");
  EXPECT_EQ(list, (Strings{"pt_BR", "pt-BR", "pt"}));
}

TEST(NativeLangTest, MapsLanguageScriptAndRegion) {
  // For Chinese the script decides first: zh-Hans-HK is Simplified despite its region, and so is
  // zh-Latn. Only without a script do TW, HK and MO select Traditional. Languages without a
  // translation get English.
  const std::vector<std::pair<std::string, NativeLang>> cases = {
      {"pt_BR.UTF-8", NativeLang::Portuguese},
      {"pt", NativeLang::Portuguese},
      {"fr-CA", NativeLang::French},
      {"zh-Hant-TW", NativeLang::TraditionalChinese},
      {"zh-Hans-HK", NativeLang::SimplifiedChinese},
      {"zh-Latn", NativeLang::SimplifiedChinese},
      {"zh-HK", NativeLang::TraditionalChinese},
      {"zh_MO", NativeLang::TraditionalChinese},
      {"zh-TW", NativeLang::TraditionalChinese},
      {"zh", NativeLang::SimplifiedChinese},
      {"zh_CN", NativeLang::SimplifiedChinese},
      {"fil-PH", NativeLang::English},
      {"de-DE", NativeLang::English},
  };
  for (const auto& [tag, lang] : cases) {
    EXPECT_EQ(from_locale(*ParsedLocale::parse(tag)), lang) << tag;
  }
}

TEST(NativeLangTest, PicksTheTranslationInRowOrder) {
  // The position in the row selects the language, with Traditional Chinese at index 3 and French
  // at 4, so a row written in another order would show the wrong language.
  const std::array<std::string, 5> row = {"Quit", "Sair", "退出", "結束", "Quitter"};
  EXPECT_EQ(native_text(row, NativeLang::English), "Quit");
  EXPECT_EQ(native_text(row, NativeLang::TraditionalChinese), "結束");
  EXPECT_EQ(native_text(row, NativeLang::French), "Quitter");
}

}  // namespace
}  // namespace kelvo::locale
