// Localized bundle names over bundles on disk: the loctable, strings files
// in the text form (UTF-8 and UTF-16 with either byte order), XML and binary
// (from plistutil), the name rule, the candidates' order, desktop entries.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>

#include "kelvo/base/json.h"
#include "kelvo/platform/bundle_name.h"
#include "property_list.h"
#include "temp_directory.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;
using json = kelvo::Json;

// Encodes text as UTF-16 bytes behind a byte order mark. Units are written as they come, so a
// surrogate pair already in the text stays a pair.
std::string utf16(std::u16string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    // For U+00FC, high is 00 and low is FC, so little endian appends FC 00 and big endian 00 FC.
    // The braces build a two-byte string, which keeps the zero byte that a C string would end at.
    out += little ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

// Wraps body as it stands, with no escaping, so callers pass finished plist elements.
std::string xml_dict(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>";
}

TEST(PropertyListTest, TextFormAndEncodings) {
  // The text form has no numbers: a bare 1 reads as the string "1", while an XML integer stays the
  // number 7. Data such as <0fAB> becomes null, \101 is octal for A, and \UD83D\UDE00 joins into
  // one character, U+1F600. Empty input is an empty dictionary, a lone string is a valid document,
  // and an array may end in a comma.
  const std::vector<std::pair<std::string, json>> cases = {
      {"/* names */\n\"CFBundleName\" = \"Rechner\";\nCFBundleDisplayName = Rechner2; // bare\n",
       {{"CFBundleName", "Rechner"}, {"CFBundleDisplayName", "Rechner2"}}},
      {"{ a = ( 1, \"two\", { b = <0fAB>; } ); c = \"q\\\"\\n\\U00e9\\UD83D\\UDE00\\101\"; }",
       {{"a", {"1", "two", {{"b", nullptr}}}}, {"c", "q\"\n\u00e9\U0001F600A"}}},
      {"", json::object()},
      {"\"just a string\"", "just a string"},
      {"( a, b, )", {"a", "b"}},
      {"\xEF\xBB\xBF"
       "k = v;",
       {{"k", "v"}}},
      {utf16(u"\"CFBundleName\" = \"\u8A08\u7B97\u6A5F\";", true), {{"CFBundleName", "計算機"}}},
      {utf16(u"k = \"\u00FC\";", false), {{"k", "ü"}}},
      {xml_dict("<key>n</key><integer>7</integer><key>s</key><string>x</string>"),
       {{"n", 7}, {"s", "x"}}},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_property_list(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
  // Both nested inputs are left unclosed, so they are malformed at any depth. What matters as well
  // is that the parser returns a failure for them instead of running out of stack.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "( ";
  // Deep enough to overflow a reader that recurses per level.
  std::string deep_xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 200'000; ++i) deep_xml += "<array>";
  for (const auto& broken :
       {std::string("k = \"unterminated;"), std::string("k = v"), std::string("{ k = v; "),
        std::string("= v;"), std::string("( a b )"), std::string("k = <zz>;"), deep, deep_xml,
        std::string("bplist00garbage"), std::string("\"a\" \"b\"")})
    EXPECT_FALSE(parse_property_list(broken).has_value()) << broken;
}

TEST(BundleNameTest, NameRuleAndInvisibleMarks) {
  // The zero width space, both direction marks, the soft hyphen and the byte order mark go. U+200C
  // and U+200D stay, since they change how letters join in some scripts.
  EXPECT_EQ(strip_invisible_marks("\u200Ba\u200Eb\u200Fc\u00ADd\uFEFFe\u200Cf\u200Dg"),
            "abcde\u200Cf\u200Dg");
  // CFBundleDisplayName is tried first and trimmed. If it is not a string, or nothing is left
  // after stripping and trimming, CFBundleName gets its turn under the same rule. An identifier
  // never stands in for a name, and JSON that is not an object has no name at all.
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {{{"CFBundleDisplayName", " Rechner "}, {"CFBundleName", "Calc"}}, "Rechner"},
      {{{"CFBundleDisplayName", "\u200B  \u200B"}, {"CFBundleName", "Calc"}}, "Calc"},
      {{{"CFBundleDisplayName", 5}, {"CFBundleName", "\u00ADCalc"}}, "Calc"},
      {{{"CFBundleDisplayName", ""}, {"CFBundleName", " "}}, std::nullopt},
      {{{"CFBundleIdentifier", "x"}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& [keys, name] : cases) EXPECT_EQ(display_name_in(keys), name) << keys;
  // A locale entry that is not a dictionary, like a table that is not there, means no name and not
  // a failure.
  const json table = {{"de", "not a dictionary"}, {"fr", {{"CFBundleName", "Calculette"}}}};
  EXPECT_EQ(name_from_loctable(&table, "fr"), "Calculette");
  EXPECT_EQ(name_from_loctable(&table, "de"), std::nullopt);
  EXPECT_EQ(name_from_loctable(nullptr, "fr"), std::nullopt);
}

// Lays out App.app in a fresh temporary folder for each test, so no localization leaks from one
// case into another.
class BundleLookupTest : public ::testing::Test {
 protected:
  fs::path resources() const { return dir / "App.app" / "Contents" / "Resources"; }
  void strings(const std::string& localization, const std::string& bytes) {
    write_file(resources() / (localization + ".lproj") / "InfoPlist.strings", bytes);
  }
  // The locale is an argument here, which keeps these lookups apart from the environment of the
  // machine running the test.
  std::optional<std::string> name(const std::string& tag) {
    return localized_bundle_name_in_locale(dir / "App.app", tag);
  }
  TempDir dir;
};

TEST_F(BundleLookupTest, CandidatesInOrderOverTheTableAndStringsFiles) {
  // Each entry steers one path: de is a plain string, pt_BR holds a usable name, and fr is a
  // dictionary without one. The last case shows that finding the locale in the table is not enough
  // to end the search.
  write_file(
      resources() / "InfoPlist.loctable",
      xml_dict("<key>de</key><string>flat</string>"
               "<key>pt_BR</key><dict><key>CFBundleName</key><string>Calculadora</string></dict>"
               "<key>fr</key><dict><key>CFBundleIdentifier</key><string>x</string></dict>"));
  strings("de", utf16(u"\"CFBundleDisplayName\" = \"Rechner\";", true));
  strings("fr", "CFBundleName = \"Calculette\";");
  strings("zh_CN", "CFBundleName = \"\u8BA1\u7B97\u5668\";");
  strings("zh-Hant", utf16(u"CFBundleName = \"\u8A08\u7B97\u6A5F\";", false));
  strings("Base", "CFBundleName = \"Base\";");
  const fs::path xml = dir / "es.xml";
  write_file(xml, xml_dict("<key>CFBundleName</key><string>Calculadora ES</string>"));
  // plistutil writes this file itself, so its folder has to exist first.
  fs::create_directories(resources() / "es.lproj");
  // Needs plistutil on the PATH. The paths go to the shell unquoted, so the temporary folder must
  // not contain spaces.
  ASSERT_EQ(std::system(("plistutil -f bin -i " + xml.string() + " -o " +
                         (resources() / "es.lproj" / "InfoPlist.strings").string())
                            .c_str()),
            0);

  // Tags match across hyphen and underscore, and a codeset such as .UTF-8 is ignored. A region
  // falls back to its language, as fr-CA does to fr. For Chinese the script decides: TW and HK
  // lead to zh-Hant, while plain zh and zh-Hans-CN lead to zh_CN.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"pt-BR", "Calculadora"},      // the table's pt_BR entry
      {"de_DE.UTF-8", "Rechner"},    // a string entry in the table: the strings file
      {"fr-CA", "Calculette"},       // an entry without a name: the strings file
      {"es-419", "Calculadora ES"},  // a binary strings file
      {"zh-Hans-CN", "\u8BA1\u7B97\u5668"},
      {"zh", "\u8BA1\u7B97\u5668"},
      {"zh_TW", "\u8A08\u7B97\u6A5F"},  // never the Simplified name
      {"zh-HK", "\u8A08\u7B97\u6A5F"},
      {"en-US", std::nullopt},  // only Base: nothing
      {"C", std::nullopt},
      {"english", std::nullopt},
  };
  for (const auto& [tag, expected] : cases) EXPECT_EQ(name(tag), expected) << tag;
}

TEST_F(BundleLookupTest, TheEnvironmentLocaleAndDesktopEntries) {
  strings("de", "CFBundleName = Rechner;");
  write_file(dir / "calc.desktop", "[Desktop Entry]\nName=Calculator\nName[de]=Taschenrechner\n");
  const char* saved = std::getenv("LC_ALL");
  // Copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string restore = saved ? saved : "";
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(localized_bundle_name(dir / "App.app"), "Rechner");
  EXPECT_EQ(localized_bundle_name(dir / "calc.desktop"), "Taschenrechner");
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  EXPECT_EQ(localized_bundle_name(dir / "calc.desktop"),
            std::nullopt);  // the plain Name is not one
  // A variable that was unset has to be removed again; setting it to an empty string would leave a
  // different environment for later tests.
  if (saved) {
    ::setenv("LC_ALL", restore.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  // A bundle that does not exist gives no name, just like one without localizations.
  EXPECT_EQ(localized_bundle_name_in_locale(dir / "missing.app", "de"), std::nullopt);
}

}  // namespace
}  // namespace kelvo::platform
