/*
 * Converts archive JSON between text and tree. Reading and printing are both held to
 * kMaxDocumentDepth, and their failures come back as AppError::json values, while a salt that
 * cannot be read is reported only as empty bytes.
 */
#include "archive_documents.h"

#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_text.h"
#include "kelvo/profile_archive/profile_archive.h"

namespace kelvo::profile_archive {

Expected<kelvo::Json, AppError> parse_document(std::string_view text) {
  try {
    // The cursor counts the document itself as a level.
    JsonCursor cursor(text, true, kMaxDocumentDepth + 1);
    kelvo::Json value = cursor.read_value();
    // A document is exactly one value, so text left over after it is an error and not ignored.
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure& failure) {
    return Unexpected(AppError::json(std::string(failure.what())));
  }
}

Expected<std::string, AppError> canonical_text(const kelvo::Json& document) {
  auto text = to_sorted_indented_json_text(document, kMaxDocumentDepth);
  if (!text) return Unexpected(AppError::json(std::move(text).error()));
  return std::move(*text);
}

std::vector<std::uint8_t> salt_of(const kelvo::Json& manifest) {
  if (!manifest.is_object()) return {};
  const auto found = manifest.find("encryptionSalt");
  if (found == manifest.end() || !found->is_string()) return {};
  auto decoded = base64_decode(found->get_ref<const std::string&>());
  // Undecodable text gives the same empty result as a missing salt, so callers cannot tell the two
  // apart.
  return decoded ? std::move(*decoded) : std::vector<std::uint8_t>{};
}

}  // namespace kelvo::profile_archive
