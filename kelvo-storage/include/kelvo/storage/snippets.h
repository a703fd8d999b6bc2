#pragma once
// The snippets store over the table snippets (see schema.h): plain functions
// on an open connection of the main database. Only the expansion is stored
// encrypted; listings hand it back in plain text. The store keeps no state,
// emits nothing and records no sync tombstones.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::snippets {

using DataKeyView = std::span<const std::uint8_t, 32>;
template <class T>
using Result = Expected<T, StorageError>;

struct Snippet {
  std::string id;
  std::optional<std::string> keyword;
  std::string expansion;
  std::string name;
  double created_at = 0;
  bool pinned = false;
  bool is_private = false;
  std::optional<std::vector<std::string>> redacted_kinds;
};
// As an argument "pinned" and "isPrivate" may be absent or null as well;
// unknown keys are ignored. "keyword" and "redactedKinds" are written only
// when present.
KELVO_FIELDS(Snippet, id, keyword, expansion, name, created_at, pinned, is_private, redacted_kinds);
KELVO_FIELD_NULL_DEFAULTED(Snippet, pinned);
KELVO_FIELD_NULL_DEFAULTED(Snippet, is_private);
KELVO_FIELD_OMITTED_WHEN_ABSENT(Snippet, keyword);
KELVO_FIELD_OMITTED_WHEN_ABSENT(Snippet, redacted_kinds);
void to_json(kelvo::Json& out, const Snippet& snippet);

// A blank expansion over a stored non-blank one keeps the stored text as it
// is. An expansion that is not UTF-8 is refused (Validation) before anything
// is written: it would read back as the empty text.
Result<void> upsert(Connection& connection, const Snippet& snippet, DataKeyView key);
// Newest created_at first; unreadable rows are skipped.
Result<std::vector<Snippet>> get_all(Connection& connection, DataKeyView key);
// As get_all, without the private snippets.
Result<std::vector<Snippet>> export_for_sync(Connection& connection, DataKeyView key);
Result<void> remove(Connection& connection, std::string_view id);
// The new value; an id without a row fails ("Failed to read pinned: ").
Result<bool> toggle_pin(Connection& connection, std::string_view id);
Result<bool> toggle_private(Connection& connection, std::string_view id);
Result<void> clear_all(Connection& connection);

// "enc:v1:" texts are decrypted (the empty text when that fails); any other
// text is legacy plain text and returned unchanged.
std::string decrypt_expansion(std::string_view stored, DataKeyView key);

}  // namespace kelvo::storage::snippets
