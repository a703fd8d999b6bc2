// Bodies decoded by the character set their Content-Type names.

#include "kelvo/base/charset.h"

#include <gtest/gtest.h>

namespace kelvo::charset {
namespace {

TEST(Charset, TheParameterIsFoundWhereverItStands) {
  // The parameter name matches in any case, blanks and quotes around the value are dropped, and
  // the value keeps its spelling. An empty value counts as none, and so does a parameter standing
  // where the media type belongs.
  const struct {
    const char* content_type;
    std::optional<std::string> charset;
  } cases[] = {
      {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
      {"application/json;CHARSET=\"utf-16le\"", "utf-16le"},
      {"text/html; q=1 ; charset = windows-1252 ", "windows-1252"},
      {"text/plain", std::nullopt},
      {"text/plain; charset=", std::nullopt},
      {"charset=latin1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(of_content_type(c.content_type), c.charset) << c.content_type;
}

TEST(Charset, BytesAreReadInTheirSetAndWhatCannotBeIsReplaced) {
  const struct {
    // A std::string with an explicit length, since the UTF-16 case holds NULs that would end a C
    // string.
    std::string bytes;
    std::optional<std::string> charset;
    std::string text;
  } cases[] = {
      {"\xE9t\xE9", "ISO-8859-1", "\xC3\xA9t\xC3\xA9"},
      {"\x80 euro", "windows-1252", "\xE2\x82\xAC euro"},
      {std::string("h\0i\0", 4), "UTF-16LE", "hi"},
      {"\x81", "Shift_JIS", "\xEF\xBF\xBD"},
      {"ok\xFF", "utf-8", "ok\xEF\xBF\xBD"},
      {"ok\xFF", "no-such-set", "ok\xEF\xBF\xBD"},
      {"ok\xFF", std::nullopt, "ok\xEF\xBF\xBD"},
      {"", "ISO-8859-1", ""},
  };
  // EF BF BD is U+FFFD, the replacement character. An unknown set and a missing one give the same
  // text as UTF-8 does, so decoding has no failure to report.
  for (const auto& c : cases)
    EXPECT_EQ(decode_lossy(c.bytes, c.charset), c.text) << c.charset.value_or("none");
}

}  // namespace
}  // namespace kelvo::charset
