#include "rows.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/crypto/cipher.h"

namespace kelvo::storage::clipboard {

namespace {

// Full Unicode case folding (ICU's default, not Turkic), the one rule the
// source-app filter applies to both the filter value and the stored name and
// bundle id, so a capital outside ASCII matches and "ß" meets "ss" on both sides.
std::string fold_case(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  unicode.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

constexpr const char* kFoldFunction = "kelvo_case_fold";

// kelvo_case_fold(text): NULL stays NULL.
void fold_sql_function(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int length = sqlite3_value_bytes(argv[0]);
  try {
    const std::string folded = fold_case(std::string_view(text ? text : "", std::size_t(length)));
    sqlite3_result_text(context, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

// Set when non-blank and not "all" in any letter case.
std::optional<std::string> set_filter_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string trimmed(utf8::trim_white_space(*value));
  if (trimmed.empty() || ascii::lower(trimmed) == "all") return std::nullopt;
  return trimmed;
}

template <class T>
void put_optional(kelvo::Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

void put_json_text(kelvo::Json& out, const char* key, const std::optional<std::string>& text) {
  if (!text) return;
  auto parsed = kelvo::parse_json_or_discarded(*text);
  if (!parsed.is_discarded()) out[key] = std::move(parsed);
}

}  // namespace

// By hand: metadata and sourceApp are stored as JSON text and written as the value it holds.
void to_json(kelvo::Json& out, const ClipboardItem& item) {
  out = kelvo::Json::object();
  out["id"] = item.id;
  out["type"] = item.type;
  put_optional(out, "content", item.content);
  put_optional(out, "preview", item.preview);
  out["createdAt"] = item.created_at;
  out["favorite"] = item.favorite;
  put_json_text(out, "metadata", item.metadata);
  put_json_text(out, "sourceApp", item.source_app);
  put_optional(out, "redactedKinds", item.redacted_kinds);
  put_optional(out, "customTitle", item.custom_title);
}

// By hand, as ClipboardItem is.
void to_json(kelvo::Json& out, const ClipboardListItem& item) {
  out = kelvo::Json::object();
  out["id"] = item.id;
  out["type"] = item.type;
  put_optional(out, "preview", item.preview);
  out["createdAt"] = item.created_at;
  out["favorite"] = item.favorite;
  put_json_text(out, "metadata", item.metadata);
  put_json_text(out, "sourceApp", item.source_app);
  put_optional(out, "redactedKinds", item.redacted_kinds);
  put_optional(out, "customTitle", item.custom_title);
  put_optional(out, "snippet", item.snippet);
}

KELVO_FIELDS_TO_JSON(Cursor);

bool ClipboardFilter::is_active() const {
  return set_filter_text(item_type) || set_filter_text(source_app) || created_after ||
         created_before;
}

KELVO_FIELDS_TO_JSON(CaptureResult);
KELVO_FIELDS_TO_JSON(ClipboardCount);
KELVO_FIELDS_TO_JSON(ClearResult);
KELVO_FIELDS_TO_JSON(ExportPage);
KELVO_FIELDS_TO_JSON(InitialPage);
KELVO_FIELDS_TO_JSON(OlderPage);

// By hand: "indexState" is a word made of the flag.
void to_json(kelvo::Json& out, const SearchResult& result) {
  out = {{"items", result.items}, {"indexState", result.ready ? "ready" : "indexing"}};
}

KELVO_FIELDS_TO_JSON(SourceAppSummary);
KELVO_FIELDS_TO_JSON(MergedText);

namespace {

std::optional<std::string> decrypt_stored(std::string_view stored, DataKeyView key) {
  if (!stored.starts_with(crypto::cipher::kPrefix)) return std::string(stored);
  auto plain = crypto::cipher::decrypt(stored, key);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

}  // namespace

std::optional<std::string> decrypt_opt(const std::optional<std::string>& stored, DataKeyView key) {
  if (!stored) return std::nullopt;
  return decrypt_stored(*stored, key);
}

std::optional<std::vector<std::string>> decode_redacted_kinds(
    const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return std::nullopt;
  std::vector<std::string> kinds;
  std::size_t start = 0;
  while (true) {
    const auto comma = stored->find(',', start);
    kinds.push_back(stored->substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return kinds;
}

namespace detail {

std::optional<std::string> optional_text(const Statement& statement, int column) {
  if (statement.column_is_null(column)) return std::nullopt;
  return statement.column_text(column);
}

std::optional<std::string> decrypted_column(const Statement& statement, int column,
                                            DataKeyView key) {
  if (statement.column_is_null(column)) return std::nullopt;
  return decrypt_stored(statement.column_text_view(column), key);
}

std::optional<std::string> valid_json_or_none(const std::optional<std::string>& value_json) {
  if (!value_json || !kelvo::json_accepts(*value_json)) return std::nullopt;
  return value_json;
}

std::optional<ClipboardItem> row_to_item(const Statement& s, DataKeyView key) {
  if (s.column_is_null(0) || s.column_is_null(1) || s.column_is_null(4) || s.column_is_null(5))
    return std::nullopt;
  ClipboardItem item;
  item.id = s.column_text(0);
  item.type = s.column_text(1);
  item.content = decrypted_column(s, 2, key);
  item.preview = decrypted_column(s, 3, key);
  item.created_at = s.column_double(4);
  item.favorite = s.column_int64(5) != 0;
  item.metadata = valid_json_or_none(optional_text(s, 6));
  item.source_app = valid_json_or_none(optional_text(s, 7));
  item.redacted_kinds = decode_redacted_kinds(optional_text(s, 8));
  item.custom_title = decrypted_column(s, 9, key);
  return item;
}

std::optional<ClipboardListItem> list_row_to_item(const Statement& s, DataKeyView key) {
  if (s.column_is_null(0) || s.column_is_null(1) || s.column_is_null(3) || s.column_is_null(4))
    return std::nullopt;
  ClipboardListItem item;
  item.id = s.column_text(0);
  item.type = s.column_text(1);
  item.preview = decrypted_column(s, 2, key);
  item.created_at = s.column_double(3);
  item.favorite = s.column_int64(4) != 0;
  item.metadata = valid_json_or_none(optional_text(s, 5));
  item.source_app = valid_json_or_none(optional_text(s, 6));
  item.redacted_kinds = decode_redacted_kinds(optional_text(s, 7));
  item.custom_title = decrypted_column(s, 8, key);
  return item;
}

void append_filter_clauses(std::string& sql, std::vector<Param>& params,
                           const std::optional<ClipboardFilter>& filter) {
  if (!filter) return;
  auto next = [&](Param value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive (GCC bug 80635)
    params.push_back(std::move(value));
#pragma GCC diagnostic pop
    return std::to_string(params.size());
  };
  if (auto type = set_filter_text(filter->item_type)) {
    const std::string lowered = ascii::lower(*type);
    if (lowered == "text") {
      sql += " AND item_type IN ('text', 'html', 'rtf')";
    } else if (lowered == "file" || lowered == "files") {
      sql += " AND item_type = 'files'";
    } else if (lowered == "image" || lowered == "images") {
      sql += " AND item_type = 'image'";
    } else {
      sql += " AND item_type = ?" + next(lowered);
    }
  }
  if (auto app = set_filter_text(filter->source_app)) {
    const std::string n = next(fold_case(*app));
    const std::string fold = kFoldFunction;
    sql += " AND (INSTR(" + fold + "(COALESCE(json_extract(source_app, '$.name'), '')), ?" + n +
           ") > 0 OR INSTR(" + fold + "(COALESCE(json_extract(source_app, '$.bundleId'), '')), ?" +
           n + ") > 0)";
  }
  if (filter->created_after) sql += " AND created_at >= ?" + next(*filter->created_after);
  if (filter->created_before) sql += " AND created_at <= ?" + next(*filter->created_before);
}

SqliteResult<void> register_case_fold(Connection& connection) {
  sqlite3* db = connection.handle();
  // Registering again would expire the connection's statements, so probe first.
  const std::string probe = std::string("SELECT ") + kFoldFunction + "('')";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, probe.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_finalize(statement);
    return {};
  }
  const int rc =
      sqlite3_create_function_v2(db, kFoldFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 fold_sql_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Unexpected(SqliteError{rc, sqlite3_errmsg(db)});
  return {};
}

SqliteResult<void> bind_all(Statement& statement, const std::vector<Param>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    auto bound = std::visit(
        [&](const auto& value) -> SqliteResult<void> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>)
            return statement.bind(index, std::string_view(value));
          else
            return statement.bind(index, value);
        },
        params[i]);
    if (!bound) return bound;
  }
  return {};
}

Result<std::optional<std::string>> encrypt_opt(const std::optional<std::string>& plain,
                                               DataKeyView key) {
  if (!plain || plain->empty()) return std::optional<std::string>();
  auto sealed = crypto::cipher::encrypt(*plain, key);
  if (!sealed) return Unexpected(std::move(sealed).error());
  return std::optional<std::string>(std::move(*sealed));
}

std::optional<std::string> encode_redacted_kinds(
    const std::optional<std::vector<std::string>>& kinds) {
  if (!kinds || kinds->empty()) return std::nullopt;
  std::string joined;
  for (const auto& kind : *kinds) {
    if (&kind != &kinds->front()) joined += ',';
    joined += kind;
  }
  return joined;
}

}  // namespace detail

}  // namespace kelvo::storage::clipboard
