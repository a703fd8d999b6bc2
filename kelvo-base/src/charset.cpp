/*
 * Finds the charset named in a Content-Type value and converts bytes of that charset to UTF-8 with
 * ICU. decode_lossy accepts the optional that of_content_type returns and takes the bytes through
 * UTF-16 to UTF-8. Without a charset, or when ICU does not know it or reports a failure, the bytes
 * go to utf8::lossy instead, so a bad charset name is not an error for the caller.
 */
#include "kelvo/base/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"

namespace kelvo::charset {

namespace {

// U+FFFD for every unmappable or malformed sequence, whatever the set's own
// substitute is (some single-byte sets would give U+001A).
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* status) {
  // ICU also calls this when the converter is reset, closed or cloned; those reasons are numbered
  // after UCNV_IRREGULAR and have no bytes to replace.
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  static const UChar kReplacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

struct CloseConverter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

std::optional<std::string> of_content_type(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  for (const std::string& piece : ascii::split(content_type.substr(semicolon + 1), ';', " \t")) {
    const std::string_view parameter = piece;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!ascii::iequals(ascii::trim(parameter.substr(0, equals), " \t"), "charset")) continue;
    std::string_view value = ascii::trim(parameter.substr(equals + 1), " \t");
    // Makes charset="utf-8" and charset=utf-8 give the same result.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // The first charset parameter decides, even when its value is empty.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string decode_lossy(std::string_view bytes, const std::optional<std::string>& charset) {
  if (!charset) return utf8::lossy(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, CloseConverter> converter(ucnv_open(charset->c_str(), &status));
  if (U_FAILURE(status) || !converter) return utf8::lossy(bytes);
  const char* name = ucnv_getName(converter.get(), &status);
  // ucnv_getName gives the converter's canonical name, so an alias of UTF-8 is recognised too.
  // Such input takes the project's own conversion and so follows its replacement rule.
  if (U_FAILURE(status) || ucnv_compareNames(name, "UTF-8") == 0) return utf8::lossy(bytes);
  ucnv_setToUCallBack(converter.get(), replace_with_fffd, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return utf8::lossy(bytes);

  // A byte gives at most two UTF-16 units, so one pass is enough.
  std::vector<UChar> wide(bytes.size() * 2 + 1);
  const int32_t units =
      ucnv_toUChars(converter.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                    static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return utf8::lossy(bytes);
  // A UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair needs four for its two
  // units, so the buffer is large enough.
  std::string out(static_cast<std::size_t>(units) * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  // An unpaired surrogate becomes U+FFFD here instead of failing the conversion.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, wide.data(), units,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return utf8::lossy(bytes);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace kelvo::charset
