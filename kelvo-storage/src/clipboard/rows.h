#pragma once
// What the clipboard store's files share: the column lists, the row mappings
// that are the one reading of the stored forms, and small statement helpers.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/storage/clipboard.h"

namespace kelvo::storage::clipboard::detail {

inline constexpr std::string_view kFullColumns =
    "SELECT id, item_type, content, preview, created_at, favorite, metadata, source_app, "
    "redacted_kinds, custom_title";
inline constexpr std::string_view kListColumns =
    "SELECT id, item_type, preview, created_at, favorite, metadata, source_app, redacted_kinds, "
    "custom_title";

using Param = std::variant<std::string, double, std::int64_t>;

std::optional<std::string> optional_text(const Statement& statement, int column);
// decrypt_opt of the column, read in place rather than copied first.
std::optional<std::string> decrypted_column(const Statement& statement, int column,
                                            DataKeyView key);
// Nothing when a required column is NULL.
std::optional<ClipboardItem> row_to_item(const Statement& statement, DataKeyView key);
std::optional<ClipboardListItem> list_row_to_item(const Statement& statement, DataKeyView key);

// Appends the filter's conditions to `sql` and their values to `params`; the
// statement needs register_case_fold on its connection.
void append_filter_clauses(std::string& sql, std::vector<Param>& params,
                           const std::optional<ClipboardFilter>& filter);
// Makes the case folding the source-app filter uses known to `connection`.
SqliteResult<void> register_case_fold(Connection& connection);
SqliteResult<void> bind_all(Statement& statement, const std::vector<Param>& params);

// The JSON text `value_json` parses to, or nothing when it does not parse.
std::optional<std::string> valid_json_or_none(const std::optional<std::string>& value_json);

// The stored form of a ciphertext column for a present, non-empty value.
Result<std::optional<std::string>> encrypt_opt(const std::optional<std::string>& plain,
                                               DataKeyView key);

// "a,b" or nothing for an absent or empty list.
std::optional<std::string> encode_redacted_kinds(
    const std::optional<std::vector<std::string>>& kinds);

// One more than `limit` for the page probe.
inline std::int64_t probe_count(std::uint32_t limit) { return std::int64_t(limit) + 1; }

}  // namespace kelvo::storage::clipboard::detail
