#pragma once
// Protecting the fields a category names by dot path, and opening every
// sealed value of a document wherever it sits.

#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::password_encryption {
class ValueCipher;
}

namespace kelvo::profile_archive {

// Each path ("a.b", split at every "."; arrays are not indexed) that reaches a
// member sets it to null; a path that reaches nothing changes nothing.
void strip_sensitive_fields(kelvo::Json& document, const std::vector<std::string>& paths);
// As strip_sensitive_fields, but a string target becomes its sealed text.
// Stops at the first failure; earlier paths stay applied.
Expected<void, AppError> encrypt_sensitive_fields(kelvo::Json& document,
                                                  const std::vector<std::string>& paths,
                                                  password_encryption::ValueCipher& cipher);
// Every string with the sealed prefix, at any depth (members in ascending
// name order, elements in order), replaced by its plaintext.
Expected<void, AppError> decrypt_sensitive_fields(kelvo::Json& document,
                                                  password_encryption::ValueCipher& cipher);

}  // namespace kelvo::profile_archive
