// Response bodies as reply text: which are text, and how they are decoded.

#include "body_text.h"

#include <gtest/gtest.h>

namespace kelvo::network {
namespace {

using namespace std::string_literals;

TEST(BodyText, EncodedByContentTypeCharsetAndByteOrderMark) {
  // The rows fix an order of precedence. A byte order mark beats the charset, so FF FE with
  // iso-8859-1 is still read as UTF-16 and the mark is dropped. An unknown charset falls back to
  // UTF-8. In the big-endian row the pair D83D DE00 joins into U+1F600, four bytes in UTF-8.
  const struct {
    // Bodies with zero bytes need the s suffix, since a plain literal would end at the first zero.
    // The split literal keeps the `a` from being read as another hex digit of \xfe.
    std::string body;
    std::optional<std::string> content_type;
    std::string expected;
  } cases[] = {
      {"\x89PNG", "image/png", "iVBORw=="},
      {"{}", "application/json; charset=utf-8", "{}"},
      {"caf\xe9", "text/html; charset=iso-8859-1", "caf\xc3\xa9"},
      {"caf\xe9", "text/html; Charset = \"ISO-8859-1\"", "caf\xc3\xa9"},
      {"\x80", "text/plain; charset=us-ascii", "\xe2\x82\xac"},  // windows-1252 by its label
      {"caf\xc3\xa9", "text/plain; charset=x-unknown", "caf\xc3\xa9"},
      {"\xff\xfe"
       "a\0b\0"s,
       "text/plain; charset=iso-8859-1", "ab"},
      {"\xfe\xff\0a\xd8\x3d\xde\x00"s, "text/plain", "a\xf0\x9f\x98\x80"},
      {"\xef\xbb\xbfok", "text/plain; charset=utf-16le", "ok"},
      {"bad \xff", "text/plain", "bad \xef\xbf\xbd"},
      {"\xc4\xe8", "text/plain; charset=windows-1251", "\xd0\x94\xd0\xb8"},
      {"\xff\xfe", std::nullopt, "//4="},  // not UTF-8 without a type: Base64
      {"plain", std::nullopt, "plain"},
      {"x", "application/vnd.api+json", "x"},
      {"x", "application/epub+zip", "eA=="},
      {"x", "application/octet-stream", "eA=="},
      {"<a/>", "application/rss+xml", "<a/>"},
      {"\xff", "application/x-custom", "/w=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_body(c.body, c.content_type), c.expected) << c.content_type.value_or("(none)");
    // Taking the bytes over gives the same text.
    EXPECT_EQ(encode_body(std::string(c.body), c.content_type), c.expected)
        << c.content_type.value_or("(none)");
    // Rows whose body is not text are expected as Base64, which decode_body_text is not asked to
    // produce.
    if (is_textual_body(c.body, c.content_type)) {
      EXPECT_EQ(decode_body_text(std::string(c.body), c.content_type), c.expected)
          << c.content_type.value_or("(none)");
    }
  }
}

}  // namespace
}  // namespace kelvo::network
