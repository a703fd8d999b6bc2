#pragma once
// The JSON documents of an archive: read with a depth bound, written in the
// sorted indented layout, and the manifest's salt.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::profile_archive {

// A Json error carrying the reader's message.
Expected<kelvo::Json, AppError> parse_document(std::string_view text);
Expected<std::string, AppError> canonical_text(const kelvo::Json& document);
// The Base64-decoded "encryptionSalt" of a parsed manifest; empty when it is
// absent, not a string or not canonical Base64.
std::vector<std::uint8_t> salt_of(const kelvo::Json& manifest);

}  // namespace kelvo::profile_archive
