/*
 * Decides whether an extension id may name a folder, testing it one code point at a time so that
 * letters of any script pass while separators and spaces do not.
 */
#include <unicode/uchar.h>

#include "kelvo/base/utf8.h"
#include "kelvo/extension_discovery/validation.h"

namespace kelvo::extension_discovery {

Expected<void, AppError> validate_extension_id(std::string_view id) {
  auto refuse = [&] {
    return Unexpected(AppError::validation("Extension ID '" + std::string(id) +
                                           "' is not a safe directory name (path traversal is "
                                           "forbidden)"));
  };
  // The search covers the whole id, so "a..b" is refused too; a single leading dot, as in ".a",
  // passes.
  if (id.empty() || id.ends_with('.') || id.find("..") != std::string_view::npos) return refuse();
  for (std::size_t at = 0; at < id.size();) {
    auto code_point = utf8::decode(id, at);
    if (!code_point) return refuse();
    const char32_t c = code_point->value;
    const bool allowed = c == '-' || c == '.' || c == '_' || u_isalnum(static_cast<UChar32>(c));
    if (!allowed) return refuse();
    // Advances by the encoded length: "é" takes two bytes in UTF-8, and stepping by one would land
    // inside it.
    at += code_point->length;
  }
  return {};
}

}  // namespace kelvo::extension_discovery
