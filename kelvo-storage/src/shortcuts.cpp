/*
 * Turns JSON into ItemShortcut values and keeps them in the shortcuts table. read_item_shortcut
 * accepts an object or an array, reduces both to eight pointers in key order, and lets
 * build_item_shortcut check types and fill the result. upsert deletes the item's rows under other
 * ids and then inserts, inside a transaction of its own, so that an item ends up with one binding.
 * get_all reads the rows back and checks the stored type of each column, since SQLite can hold a
 * value of another type than the column declares.
 */
#include "kelvo/storage/shortcuts.h"

#include <array>

#include "kelvo/base/field_writer.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::shortcuts {

namespace {

// The order carries meaning: it is the element order of the array form, and the index constants
// below and the `texts` table in build_item_shortcut depend on it. A key that is added or moved
// has to change in all of these together.
constexpr std::array<const char*, 8> kKeys = {"id",       "objectId", "itemName", "itemType",
                                              "itemPath", "itemIcon", "shortcut", "createdAt"};
constexpr std::size_t kItemPath = 4;
constexpr std::size_t kItemIcon = 5;
constexpr std::size_t kCreatedAt = 7;

// The eight values in key order, null where an object lacks the key.
Expected<ItemShortcut, std::string> build_item_shortcut(
    const std::array<const kelvo::Json*, 8>& values) {
  // Stands in for an absent key, so that the two optional fields treat absent and null alike. It
  // is static, so the reference taken in the loop stays valid.
  static const kelvo::Json kNull;
  ItemShortcut out;
  // The null slots 4, 5 and 7 are the path, the icon and the creation time. The loop handles them
  // in branches of their own, so the `*texts[i]` at its end is reached only for the other five.
  std::array<std::string*, 8> texts = {&out.id, &out.object_id, &out.item_name, &out.item_type,
                                       nullptr, nullptr,        &out.shortcut,  nullptr};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const kelvo::Json& value = values[i] ? *values[i] : kNull;
    const std::string key = kKeys[i];
    // Tested before the missing-key check, because these two fields may be left out.
    if (i == kItemPath || i == kItemIcon) {
      if (value.is_null()) continue;
      if (!value.is_string())
        return Unexpected("invalid type for `" + key + "`, expected a string");
      (i == kItemPath ? out.item_path : out.item_icon) = value.get<std::string>();
    } else if (!values[i]) {
      // Only an absent key counts as missing. An object without `id` fails here, while one with
      // `id` set to null goes on to the type check and fails as not being a string.
      return Unexpected("missing field `" + key + "`");
    } else if (i == kCreatedAt) {
      // Integers pass as well as fractions, so 12 is stored as 12.0.
      if (!value.is_number()) return Unexpected("invalid type for `createdAt`, expected a number");
      out.created_at = value.get<double>();
    } else {
      if (!value.is_string())
        return Unexpected("invalid type for `" + key + "`, expected a string");
      *texts[i] = value.get<std::string>();
    }
  }
  return out;
}

// An absent text is stored as NULL, which get_all turns back into an empty optional.
SqliteResult<void> bind_optional(Statement& statement, int index,
                                 const std::optional<std::string>& text) {
  return text ? statement.bind(index, std::string_view(*text)) : statement.bind_null(index);
}

// OR REPLACE overwrites the row that has the same id. Rows of the same item under another id are
// not handled here; upsert deletes them first.
Expected<void, StorageError> insert(Connection& connection, const ItemShortcut& shortcut) {
  constexpr std::string_view kPrefix = "Failed to upsert shortcut: ";
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO shortcuts (id, object_id, item_name, item_type, item_path, "
      "item_icon, shortcut, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!statement) return Unexpected(database_error(kPrefix, statement.error()));
  const auto fail = [&](const SqliteError& error) { return database_error(kPrefix, error); };
  // The five required texts, with their parameter numbers written out because 5, 6 and 8 need
  // other kinds of binding below. The first pair spells out its type since the bare braces after
  // it give the compiler nothing to deduce from.
  for (auto [index, text] : {std::pair<int, const std::string*>{1, &shortcut.id},
                             {2, &shortcut.object_id},
                             {3, &shortcut.item_name},
                             {4, &shortcut.item_type},
                             {7, &shortcut.shortcut}}) {
    if (auto bound = statement->bind(index, std::string_view(*text)); !bound)
      return Unexpected(fail(bound.error()));
  }
  if (auto bound = bind_optional(*statement, 5, shortcut.item_path); !bound)
    return Unexpected(fail(bound.error()));
  if (auto bound = bind_optional(*statement, 6, shortcut.item_icon); !bound)
    return Unexpected(fail(bound.error()));
  if (auto bound = statement->bind(8, shortcut.created_at); !bound)
    return Unexpected(fail(bound.error()));
  if (auto stepped = statement->step(); !stepped) return Unexpected(fail(stepped.error()));
  return {};
}

// For statements that take only texts and whose rows do not matter. Matching no row is success, so
// remove on an unknown item does not fail.
Expected<void, StorageError> run(Connection& connection, std::string_view sql,
                                 std::initializer_list<std::string_view> params,
                                 std::string_view prefix) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(prefix, statement.error()));
  int index = 1;
  for (std::string_view param : params) {
    if (auto bound = statement->bind(index++, param); !bound)
      return Unexpected(database_error(prefix, bound.error()));
  }
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(prefix, stepped.error()));
  return {};
}

}  // namespace

KELVO_FIELDS_TO_JSON(ItemShortcut);

Expected<ItemShortcut, std::string> read_item_shortcut(const kelvo::Json& value) {
  // Starts as all null, so a key that the object lacks stays null. The pointers refer into
  // `value`, and build_item_shortcut copies the texts out before they go away.
  std::array<const kelvo::Json*, 8> values{};
  if (value.is_object()) {
    // Only the known keys are looked up, so extra keys in the object are ignored.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto found = value.find(kKeys[i]);
      if (found != value.end()) values[i] = &*found;
    }
    return build_item_shortcut(values);
  }
  if (value.is_array()) {
    // Position is all that identifies an element here, so the array needs all eight; an absent
    // path or icon has to be written as null in its place.
    if (value.size() != kKeys.size())
      return Unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected struct ItemShortcut with 8 elements");
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &value[i];
    return build_item_shortcut(values);
  }
  return Unexpected(std::string("invalid type: expected struct ItemShortcut"));
}

// Opens its own transaction, so it must not be called while one is open on the connection: SQLite
// refuses a BEGIN within another.
Expected<void, StorageError> upsert(Connection& connection, const ItemShortcut& shortcut) {
  // One transaction: a failed insert must not leave the item's older binding deleted.
  if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun)
    return Unexpected(database_error("Failed to upsert shortcut: ", begun.error()));
  // If item X is bound under id a and now arrives under id b, this removes a and the insert adds
  // b. If the id is still a, nothing is deleted here and the insert replaces the row.
  auto written = run(connection, "DELETE FROM shortcuts WHERE object_id = ?1 AND id != ?2",
                     {shortcut.object_id, shortcut.id}, "Failed to cleanup old shortcut: ");
  if (written) written = insert(connection, shortcut);
  // A failed commit is written back into `written`, so that it reaches the rollback below like any
  // other failure.
  if (written) {
    if (auto committed = connection.execute_batch("COMMIT"); !committed)
      written = Unexpected(database_error("Failed to upsert shortcut: ", committed.error()));
  }
  // The outcome of the rollback is dropped so that the caller gets the error that caused it. It is
  // also needed after a failed COMMIT, which can leave the transaction open and block the next
  // BEGIN.
  if (!written) static_cast<void>(connection.execute_batch("ROLLBACK"));
  return written;
}

Expected<void, StorageError> remove(Connection& connection, std::string_view object_id) {
  return run(connection, "DELETE FROM shortcuts WHERE object_id = ?1", {object_id},
             "Failed to delete shortcut: ");
}

// Returns the latest created first. A row with an unexpected type is passed over and its id given
// to `skipped`, which may be empty, whereas a failing step gives up the whole result.
Expected<std::vector<ItemShortcut>, StorageError> get_all(
    Connection& connection, const std::function<void(const std::string&)>& skipped) {
  auto statement = connection.prepare(
      "SELECT id, object_id, item_name, item_type, item_path, item_icon, shortcut, created_at, "
      "typeof(id), typeof(object_id), typeof(item_name), typeof(item_type), typeof(item_path), "
      "typeof(item_icon), typeof(shortcut), typeof(created_at) FROM shortcuts "
      "ORDER BY created_at DESC");
  if (!statement) return Unexpected(database_error("Failed to prepare query: ", statement.error()));
  std::vector<ItemShortcut> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(database_error("Failed to query shortcuts: ", row.error()));
    if (!*row) break;
    // Each typeof column stands eight places after its value, so type(7) reads column 15, the type
    // of created_at. The offset must change if a column is added to the query.
    const auto type = [&](int column) { return statement->column_text(8 + column); };
    const auto optional_text = [&](int column) {
      return type(column) == "text" || type(column) == "null";
    };
    const bool readable = type(0) == "text" && type(1) == "text" && type(2) == "text" &&
                          type(3) == "text" && optional_text(4) && optional_text(5) &&
                          type(6) == "text" && (type(7) == "real" || type(7) == "integer");
    if (!readable) {
      if (skipped) skipped(statement->column_text(0));
      continue;
    }
    const auto optional = [&](int column) -> std::optional<std::string> {
      if (statement->column_is_null(column)) return std::nullopt;
      return statement->column_text(column);
    };
    rows.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                    statement->column_text(3), optional(4), optional(5), statement->column_text(6),
                    statement->column_double(7)});
  }
  return rows;
}

}  // namespace kelvo::storage::shortcuts
