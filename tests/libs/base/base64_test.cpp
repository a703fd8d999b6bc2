/*
 * Encodes bytes to standard and URL-safe Base64, decodes them back and checks both directions.
 * Decoding yields either the bytes or an error text, and for the standard form that text is
 * compared down to the offset of the fault. Fixed vectors cover the short endings, and a buffer
 * growing by one byte a round covers longer texts.
 */
#include "kelvo/base/base64.h"

#include <string>
#include <vector>

namespace kelvo {
namespace {

// The span borrows the text's storage, so the string has to outlive the call it is passed to.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  // The last vector reaches the two symbols that differ between alphabets: fb ff splits into 62,
  // 63 and 60, which are '+', '/' and '8'.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64Test, AcceptsOnlyTheCanonicalForm) {
  // "Zh==" is well padded but refused: 'h' is 33, binary 100001, and its low four bits, which no
  // byte uses, are not zero. "Zm9=" fails likewise on two bits.
  for (const char* text : {"Zg", "Zm8", "Zh==", "Zm9=", "Zg=A", "====", "Z===", "a%bc", "Zm9vY",
                           "Zm 9", "Zm9v\n", "-_8="}) {
    SCOPED_TRACE(text);
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().empty());
  }
  EXPECT_EQ(base64_decode("%%%%").error(), "invalid character '%' at offset 0");
}

// Long texts decode quad by quad in place; a fault anywhere in one is named
// with its offset, as in a single quad.
TEST(Base64Test, LongTextsRoundTripAndFaultsAreNamedWhereTheyAre) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t size = 0; size < 70; ++size) {
    SCOPED_TRACE(size);
    const auto encoded = base64_encode(bytes);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(std::uint8_t(size * 37 + 11));
  }
  const std::string text = base64_encode(bytes);
  const std::pair<char, std::string> faults[] = {{'%', "invalid character '%' at offset "},
                                                 {'\n', "invalid byte 0x0a at offset "},
                                                 {'=', "invalid padding at offset "}};
  // The last quad is left out because '=' can be valid there: 70 bytes leave one over, so the text
  // ends in "==".
  for (std::size_t offset = 0; offset + 4 < text.size(); ++offset) {
    for (const auto& [fault, message] : faults) {
      auto broken = text;
      broken[offset] = fault;
      auto decoded = base64_decode(broken);
      ASSERT_FALSE(decoded) << offset;
      EXPECT_EQ(decoded.error(), message + std::to_string(offset));
    }
  }
}

TEST(Base64Test, UrlSafeFormIsUnpaddedAndRefusesTheStandardCharacters) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"chromium:../../x", "Y2hyb21pdW06Li4vLi4veA"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64url_encode(bytes_of(plain)), encoded);
    auto decoded = base64url_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  // A lone "Z" carries six bits, too few for a byte, and "Zh" leaves unused bits set.
  for (const char* text : {"Zg==", "+/8", "Z", "Zh", "a.bc"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64url_decode(text));
  }
}

}  // namespace
}  // namespace kelvo
