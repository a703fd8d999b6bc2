/*
 * Sorts a response body into text or binary and renders it as a string. `encode_body` asks
 * `is_textual_body` first; text goes on to `decode_body_text`, the rest to Base64. The decoder
 * comes from the charset through `lookup`, a byte order mark overrides it, and each decoder
 * returns UTF-8. The ICU path yields UTF-16 and ends in `decode_utf16`. The overloads taking an
 * rvalue reach the same result but hand the caller's buffer back when it already holds valid
 * UTF-8.
 */
#include "body_text.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kelvo/base/ascii.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/utf8.h"

namespace kelvo::network {

namespace {

// The result is a view into `text`, so it lives no longer than the argument; a text of whitespace
// alone gives an empty view.
std::string_view trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n\f");
  return text.substr(begin, end - begin + 1);
}

// The media type without its parameters, in lower case: " Text/HTML; charset=x" gives "text/html".
// With no semicolon `find` returns npos and `substr` takes the whole text.
std::string essence(std::string_view content_type) {
  return ascii::lower(trim(content_type.substr(0, content_type.find(';'))));
}

// Walks the parameters after the first semicolon and returns the first one named charset, in any
// letter case: `text/html; Charset="KOI8-R"` gives KOI8-R. An empty value is still returned, and
// `lookup` then treats it as an unknown label.
std::optional<std::string> charset_label(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    const auto next = content_type.find(';', at + 1);
    // For the last parameter `next` is npos; the count is then far too large and `substr` cuts it
    // at the end.
    const std::string_view piece = content_type.substr(at + 1, next - at - 1);
    // Advanced before the `continue`s below, or a parameter that is skipped would be read again
    // without end.
    at = next;
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    if (ascii::lower(trim(piece.substr(0, equals))) != "charset") continue;
    std::string_view value = trim(piece.substr(equals + 1));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

enum class Decoder { Utf8, Utf16Le, Utf16Be, Windows1252, Icu };

struct Encoding {
  Decoder decoder;
  const char* icu_name;  // for Decoder::Icu
};

// `label` has to be in lower case: `lookup` lowers the wanted name and compares for equality.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// The labels of the Encoding Standard for the encodings a web body meets;
// "iso-8859-1" and "ascii" name windows-1252 there, as browsers read them.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", {Decoder::Utf8, nullptr}},
    {"unicode11utf8", {Decoder::Utf8, nullptr}},
    {"unicode20utf8", {Decoder::Utf8, nullptr}},
    {"utf-8", {Decoder::Utf8, nullptr}},
    {"utf8", {Decoder::Utf8, nullptr}},
    {"x-unicode20utf8", {Decoder::Utf8, nullptr}},
    {"csunicode", {Decoder::Utf16Le, nullptr}},
    {"iso-10646-ucs-2", {Decoder::Utf16Le, nullptr}},
    {"ucs-2", {Decoder::Utf16Le, nullptr}},
    {"unicode", {Decoder::Utf16Le, nullptr}},
    {"unicodefeff", {Decoder::Utf16Le, nullptr}},
    {"utf-16", {Decoder::Utf16Le, nullptr}},
    {"utf-16le", {Decoder::Utf16Le, nullptr}},
    {"unicodefffe", {Decoder::Utf16Be, nullptr}},
    {"utf-16be", {Decoder::Utf16Be, nullptr}},
    {"ansi_x3.4-1968", {Decoder::Windows1252, nullptr}},
    {"ascii", {Decoder::Windows1252, nullptr}},
    {"cp1252", {Decoder::Windows1252, nullptr}},
    {"cp819", {Decoder::Windows1252, nullptr}},
    {"csisolatin1", {Decoder::Windows1252, nullptr}},
    {"ibm819", {Decoder::Windows1252, nullptr}},
    {"iso-8859-1", {Decoder::Windows1252, nullptr}},
    {"iso-ir-100", {Decoder::Windows1252, nullptr}},
    {"iso8859-1", {Decoder::Windows1252, nullptr}},
    {"iso88591", {Decoder::Windows1252, nullptr}},
    {"iso_8859-1", {Decoder::Windows1252, nullptr}},
    {"iso_8859-1:1987", {Decoder::Windows1252, nullptr}},
    {"l1", {Decoder::Windows1252, nullptr}},
    {"latin1", {Decoder::Windows1252, nullptr}},
    {"us-ascii", {Decoder::Windows1252, nullptr}},
    {"windows-1252", {Decoder::Windows1252, nullptr}},
    {"x-cp1252", {Decoder::Windows1252, nullptr}},
    {"iso-8859-2", {Decoder::Icu, "ISO-8859-2"}},
    {"latin2", {Decoder::Icu, "ISO-8859-2"}},
    {"iso-8859-5", {Decoder::Icu, "ISO-8859-5"}},
    {"iso-8859-7", {Decoder::Icu, "ISO-8859-7"}},
    {"iso-8859-15", {Decoder::Icu, "ISO-8859-15"}},
    {"latin9", {Decoder::Icu, "ISO-8859-15"}},
    {"windows-1250", {Decoder::Icu, "windows-1250"}},
    {"windows-1251", {Decoder::Icu, "windows-1251"}},
    {"cp1251", {Decoder::Icu, "windows-1251"}},
    {"koi8-r", {Decoder::Icu, "KOI8-R"}},
    {"koi8-u", {Decoder::Icu, "KOI8-U"}},
    {"shift_jis", {Decoder::Icu, "windows-31j"}},
    {"sjis", {Decoder::Icu, "windows-31j"}},
    {"euc-jp", {Decoder::Icu, "EUC-JP"}},
    {"euc-kr", {Decoder::Icu, "windows-949"}},
    {"gbk", {Decoder::Icu, "GBK"}},
    {"gb2312", {Decoder::Icu, "GBK"}},
    {"gb18030", {Decoder::Icu, "GB18030"}},
    {"big5", {Decoder::Icu, "Big5-HKSCS"}},
};

// Has no failure: a missing content type, a missing charset and an unknown label all fall back to
// UTF-8. "ISO-8859-1" is lowered, found in the table and gives Windows1252.
Encoding lookup(const std::optional<std::string>& content_type) {
  if (!content_type) return {Decoder::Utf8, nullptr};
  const auto label = charset_label(*content_type);
  if (!label) return {Decoder::Utf8, nullptr};
  const std::string wanted = ascii::lower(trim(*label));
  for (const auto& entry : kLabels)
    if (entry.label == wanted) return entry.encoding;
  return {Decoder::Utf8, nullptr};
}

// Writes one code point as one to four bytes: 0x20ac takes the three-byte branch and becomes e2 82
// ac. Surrogates are not checked for here; `decode_utf16` replaces unpaired ones before calling.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Reads two bytes at a time, joins surrogate pairs and turns whatever cannot be paired into
// U+FFFD, so malformed input never fails.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit_at = [&](std::size_t i) -> char32_t {
    // Through unsigned char, because a signed byte of 0x80 or more would extend its sign into the
    // upper bits of the unit.
    const auto lo = static_cast<unsigned char>(bytes[i + (little_endian ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(bytes[i + (little_endian ? 1 : 0)]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = unit_at(i);
    // The size test makes sure a whole second unit follows; a high surrogate at the very end falls
    // through to the replacement below.
    if (unit >= 0xd800 && unit <= 0xdbff && i + 3 < bytes.size()) {
      const char32_t next = unit_at(i + 2);
      if (next >= 0xdc00 && next <= 0xdfff) {
        // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
        append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
        // Steps over the low half; the loop's own increment steps over the high one.
        i += 2;
        continue;
      }
    }
    // Only the unpaired surrogate is replaced. The unit after it is read on its own in the next
    // round, so no valid character is lost.
    append_utf8(out, unit >= 0xd800 && unit <= 0xdfff ? 0xfffd : unit);
  }
  // An odd length leaves one byte that forms no unit; it is marked with a single U+FFFD.
  if (i < bytes.size()) append_utf8(out, 0xfffd);
  return out;
}

// Indexed by byte minus 0x80, for bytes 0x80 to 0x9f only; outside that range the byte value is
// itself the code point.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178};

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    const char32_t c = byte >= 0x80 && byte <= 0x9f ? kWindows1252High[byte - 0x80] : byte;
    append_utf8(out, c);
  }
  return out;
}

// ICU converts to UTF-16 and `decode_utf16` brings that to UTF-8. If the converter cannot be
// opened or the conversion fails, the bytes are read as lossy UTF-8 instead, so the caller always
// gets a string.
std::string decode_icu(std::string_view bytes, const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name, &status),
                                                               &ucnv_close);
  if (U_FAILURE(status)) return utf8::lossy(bytes);
  // Two units for each byte, and 16 more so that the buffer is not empty for an empty body.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  const int32_t length =
      ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                    static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return utf8::lossy(bytes);
  // `length` counts units, hence twice as many bytes. They are read as little-endian, which is how
  // a little-endian machine holds them in memory.
  std::string utf16(reinterpret_cast<const char*>(units.data()),
                    static_cast<std::size_t>(length) * 2);
  return decode_utf16(utf16, true);
}

}  // namespace

// The order of the tests matters, as the first match decides. Without a content type, or with one
// that no test recognises, the bytes decide: valid UTF-8 counts as text.
bool is_textual_body(std::string_view body, const std::optional<std::string>& content_type) {
  if (!content_type) return utf8::is_valid(body);
  const std::string kind = essence(*content_type);
  // Ahead of the marker search below, so "image/svg+xml" is binary although it contains "xml".
  for (std::string_view prefix : {"image/", "audio/", "video/"})
    if (kind.starts_with(prefix)) return false;
  for (std::string_view binary :
       {"application/pdf", "application/zip", "application/wasm", "application/octet-stream"})
    if (kind == binary) return false;
  if (kind.ends_with("+zip") || kind.ends_with("+protobuf")) return false;
  if (kind.starts_with("text/")) return true;
  // Found anywhere in the type, which covers suffixed ones such as "application/ld+json".
  for (std::string_view marker : {"json", "xml", "javascript", "graphql"})
    if (kind.find(marker) != std::string::npos) return true;
  if (kind == "application/x-www-form-urlencoded") return true;
  return utf8::is_valid(body);
}

std::string decode_body_text(std::string_view body,
                             const std::optional<std::string>& content_type) {
  Encoding encoding = lookup(content_type);
  // The mark wins over the declared charset and is dropped, so it does not show up in the text.
  // Only this local view moves; the caller's bytes stay as they are.
  if (body.starts_with("\xef\xbb\xbf")) {
    encoding = {Decoder::Utf8, nullptr};
    body.remove_prefix(3);
  } else if (body.starts_with("\xfe\xff")) {
    encoding = {Decoder::Utf16Be, nullptr};
    body.remove_prefix(2);
  } else if (body.starts_with("\xff\xfe")) {
    encoding = {Decoder::Utf16Le, nullptr};
    body.remove_prefix(2);
  }
  switch (encoding.decoder) {
    case Decoder::Utf8:
      return utf8::lossy(body);
    case Decoder::Utf16Le:
      return decode_utf16(body, true);
    case Decoder::Utf16Be:
      return decode_utf16(body, false);
    case Decoder::Windows1252:
      return decode_windows_1252(body);
    case Decoder::Icu:
      return decode_icu(body, encoding.icu_name);
  }
  return utf8::lossy(body);
}

// Takes the short way only when the body is to be read as UTF-8 and is valid; anything else goes
// through the copying overload, which chooses the decoder again by the same rules.
std::string decode_body_text(std::string&& body, const std::optional<std::string>& content_type) {
  // The decoder chosen as above: a byte order mark, else the charset.
  const bool utf8_mark = body.starts_with("\xef\xbb\xbf");
  const bool utf16_mark = body.starts_with("\xfe\xff") || body.starts_with("\xff\xfe");
  const bool as_utf8 = utf8_mark || (!utf16_mark && lookup(content_type).decoder == Decoder::Utf8);
  if (!as_utf8 || !utf8::is_valid(body))
    return decode_body_text(std::string_view(body), content_type);
  // Removed in place, so the buffer is kept and only its contents shift by three bytes.
  if (utf8_mark) body.erase(0, 3);
  return std::move(body);
}

std::string encode_body(std::string_view body, const std::optional<std::string>& content_type) {
  if (!is_textual_body(body, content_type))
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  return decode_body_text(body, content_type);
}

// Only text gains from owning the buffer. A binary body goes to the view overload, which repeats
// the test and encodes it as Base64.
std::string encode_body(std::string&& body, const std::optional<std::string>& content_type) {
  if (!is_textual_body(body, content_type))
    return encode_body(std::string_view(body), content_type);
  return decode_body_text(std::move(body), content_type);
}

}  // namespace kelvo::network
