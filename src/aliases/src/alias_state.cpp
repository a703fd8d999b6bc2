#include "kelvo/aliases/alias_state.h"

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/search/text.h"

namespace kelvo::aliases {

namespace {

constexpr std::string_view kUpsert =
    "INSERT INTO item_aliases (object_id, alias, item_name, item_type, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(object_id) DO UPDATE SET\n"
    "alias = excluded.alias,\n"
    "item_name = excluded.item_name,\n"
    "item_type = excluded.item_type,\n"
    "created_at = excluded.created_at";

std::string normalize(std::string_view typed) {
  return search::to_lower(utf8::trim_white_space(typed));
}

AliasError poisoned(std::string_view lock, std::string_view operation) {
  return AliasError::storage("items " + std::string(lock) + " lock poisoned in " +
                             std::string(operation));
}

AliasError storage_error(const storage::SqliteError& error) {
  return AliasError::storage(error.display());
}

using Param = std::variant<std::string_view, std::int64_t>;

// Runs one statement with its parameters; answers the number of rows changed.
storage::SqliteResult<std::int64_t> run(storage::Connection& connection, std::string_view sql,
                                        std::initializer_list<Param> params) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(std::move(statement).error());
  int index = 1;
  for (const auto& param : params) {
    auto bound = std::visit([&](auto value) { return statement->bind(index, value); }, param);
    if (!bound) return Unexpected(std::move(bound).error());
    ++index;
  }
  auto stepped = statement->step();
  if (!stepped) return Unexpected(std::move(stepped).error());
  return connection.changes();
}

std::string holder_name(storage::Connection& connection, const std::string& alias) {
  auto statement = connection.prepare("SELECT item_name FROM item_aliases WHERE alias = ?1");
  if (!statement || !statement->bind(1, alias)) return "unknown";
  auto row = statement->step();
  if (!row || !*row || statement->column_is_null(0)) return "unknown";
  return statement->column_text(0);
}

}  // namespace

void to_json(kelvo::Json& out, const ItemAlias& alias) {
  out = kelvo::Json::object();
  out["objectId"] = alias.object_id;
  out["alias"] = alias.alias;
  out["itemName"] = alias.item_name;
  out["itemType"] = alias.item_type;
  out["createdAt"] = alias.created_at;
}

std::string AliasError::message() const {
  switch (variant_) {
    case Variant::Empty:
      return "alias must not be empty";
    case Variant::TooLong:
      return "alias must be at most " + std::to_string(kMaxAliasLength) + " characters";
    case Variant::InvalidChars:
      return "alias may only contain lowercase letters and digits";
    case Variant::Conflict:
      return "alias '" + first_ + "' is already used by '" + second_ + "'";
    case Variant::NotFound:
      return "alias not found for object id '" + first_ + "'";
    case Variant::Storage:
      return "storage error: " + first_;
  }
  return {};
}

AppError AliasError::to_app_error() const {
  switch (variant_) {
    case Variant::NotFound:
      return AppError::not_found(message());
    case Variant::Storage:
      return AppError::database(message());
    default:
      return AppError::validation(message());
  }
}

Expected<std::string, AliasError> validate_alias(std::string_view typed) {
  const std::string_view trimmed = utf8::trim_white_space(typed);
  if (trimmed.empty()) return Unexpected(AliasError::empty());
  std::string lowered = search::to_lower(trimmed);
  if (utf8::code_point_count(lowered) > kMaxAliasLength) return Unexpected(AliasError::too_long());
  const bool allowed = std::all_of(lowered.begin(), lowered.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  if (!allowed) return Unexpected(AliasError::invalid_chars());
  return lowered;
}

void AliasState::Records::put(ItemAlias alias) {
  erase_object(alias.object_id);
  object_by_alias[alias.alias] = alias.object_id;
  std::string key = alias.object_id;
  by_object.insert_or_assign(std::move(key), std::move(alias));
}

void AliasState::Records::erase_object(const std::string& object_id) {
  auto it = by_object.find(object_id);
  if (it == by_object.end()) return;
  object_by_alias.erase(it->second.alias);
  by_object.erase(it);
}

AliasState::AliasState(storage::DataStore store, Records records)
    : store_(std::move(store)), records_(std::move(records)) {}

Expected<std::shared_ptr<AliasState>, AliasError> AliasState::new_with_db(
    storage::DataStore store) {
  Records records;
  {
    auto connection = store.conn();
    if (!connection) return Unexpected(AliasError::storage(connection.error().message()));
    auto statement =
        (*connection)
            ->prepare(
                "SELECT object_id, alias, item_name, item_type, created_at, typeof(object_id), "
                "typeof(alias), typeof(item_name), typeof(item_type), typeof(created_at) FROM "
                "item_aliases");
    if (!statement) return Unexpected(storage_error(statement.error()));
    while (true) {
      auto row = statement->step();
      if (!row) return Unexpected(storage_error(row.error()));
      if (!*row) break;
      bool readable = statement->column_text(9) == "integer";
      for (int column = 5; column < 9; ++column)
        readable = readable && statement->column_text(column) == "text";
      // One unreadable row must not end start-up: it is left in the table,
      // outside memory, and the next set of its alias reports the holder.
      if (!readable) {
        log_warn("aliases",
                 "Skipping unreadable alias row for '" + statement->column_text(0) + "'");
        continue;
      }
      records.put({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                   statement->column_text(3), statement->column_int64(4)});
    }
  }
  return std::shared_ptr<AliasState>(new AliasState(std::move(store), std::move(records)));
}

Expected<ItemAlias, AliasError> AliasState::set_alias(const std::string& object_id,
                                                      std::string_view typed,
                                                      const std::string& item_name,
                                                      const std::string& item_type,
                                                      std::int64_t created_at) {
  auto alias = validate_alias(typed);
  if (!alias) return Unexpected(std::move(alias).error());
  auto holder = records_.read([&](const Records& records) -> std::optional<std::string> {
    auto it = records.object_by_alias.find(*alias);
    if (it == records.object_by_alias.end() || it->second == object_id) return std::nullopt;
    return records.by_object.at(it->second).item_name;
  });
  if (!holder) return Unexpected(poisoned("read", "set_alias"));
  if (*holder) return Unexpected(AliasError::conflict(*alias, **holder));

  ItemAlias record{object_id, *alias, item_name, item_type, created_at};
  {
    auto connection = store_.conn();
    if (!connection) return Unexpected(AliasError::storage(connection.error().message()));
    auto written = run(
        **connection, kUpsert,
        {record.object_id, record.alias, record.item_name, record.item_type, record.created_at});
    if (!written) {
      // Another item won the alias in the table first (a racing set, or a row
      // memory does not hold).
      if (written.error().message.find("item_aliases.alias") != std::string::npos) {
        return Unexpected(
            AliasError::conflict(record.alias, holder_name(**connection, record.alias)));
      }
      return Unexpected(storage_error(written.error()));
    }
  }
  if (!records_.write([&](Records& records) { records.put(record); })) {
    return Unexpected(poisoned("write", "set_alias"));
  }
  return record;
}

Expected<void, AliasError> AliasState::unset_alias(std::string_view typed) {
  const std::string alias = normalize(typed);
  {
    auto connection = store_.conn();
    if (!connection) return Unexpected(AliasError::storage(connection.error().message()));
    auto deleted = run(**connection, "DELETE FROM item_aliases WHERE alias = ?1", {alias});
    if (!deleted) return Unexpected(storage_error(deleted.error()));
    if (*deleted == 0) return Unexpected(AliasError::not_found(alias));
  }
  auto removed = records_.write([&](Records& records) {
    auto it = records.object_by_alias.find(alias);
    if (it == records.object_by_alias.end()) return;
    const std::string object_id = it->second;
    records.erase_object(object_id);
  });
  if (!removed) return Unexpected(poisoned("write", "unset_alias"));
  return {};
}

Expected<std::optional<ItemAlias>, AliasError> AliasState::find_by_alias(
    std::string_view query) const {
  const std::string alias = normalize(query);
  auto found = records_.read([&](const Records& records) -> std::optional<ItemAlias> {
    auto it = records.object_by_alias.find(alias);
    if (it == records.object_by_alias.end()) return std::nullopt;
    return records.by_object.at(it->second);
  });
  if (!found) return Unexpected(poisoned("read", "find_by_alias"));
  return std::move(*found);
}

Expected<std::optional<ItemAlias>, AliasError> AliasState::find_conflict(
    std::string_view typed, const std::optional<std::string>& excluding_object_id) const {
  const std::string alias = normalize(typed);
  auto found = records_.read([&](const Records& records) -> std::optional<ItemAlias> {
    auto it = records.object_by_alias.find(alias);
    if (it == records.object_by_alias.end()) return std::nullopt;
    if (excluding_object_id && it->second == *excluding_object_id) return std::nullopt;
    return records.by_object.at(it->second);
  });
  if (!found) return Unexpected(poisoned("read", "find_conflict"));
  return std::move(*found);
}

Expected<std::size_t, AliasError> AliasState::prune_orphans(
    const std::set<std::string>& indexed_ids,
    const std::function<bool(std::string_view)>& prunable) {
  auto orphans = records_.read([&](const Records& records) {
    std::vector<std::string> ids;
    for (const auto& [object_id, record] : records.by_object) {
      if (indexed_ids.count(object_id)) continue;
      if (prunable && !prunable(object_id)) continue;
      ids.push_back(object_id);
    }
    return ids;
  });
  if (!orphans) return Unexpected(poisoned("read", "prune_orphans"));
  if (orphans->empty()) return std::size_t{0};
  {
    auto connection = store_.conn();
    if (!connection) return Unexpected(AliasError::storage(connection.error().message()));
    for (const auto& id : *orphans) {
      auto deleted = run(**connection, "DELETE FROM item_aliases WHERE object_id = ?1", {id});
      if (!deleted) return Unexpected(storage_error(deleted.error()));
    }
  }
  auto removed = records_.write([&](Records& records) {
    std::size_t count = 0;
    for (const auto& id : *orphans) {
      if (records.by_object.count(id)) {
        records.erase_object(id);
        ++count;
      }
    }
    return count;
  });
  if (!removed) return Unexpected(poisoned("write", "prune_orphans"));
  return *removed;
}

Expected<std::optional<std::string>, AliasError> AliasState::lookup_alias_for(
    std::string_view object_id) const {
  auto found = records_.read([&](const Records& records) -> std::optional<std::string> {
    auto it = records.by_object.find(std::string(object_id));
    if (it == records.by_object.end()) return std::nullopt;
    return it->second.alias;
  });
  if (!found) return Unexpected(poisoned("read", "lookup_alias_for"));
  return std::move(*found);
}

Expected<bool, AliasError> AliasState::migrate_object_id(const std::string& old_id,
                                                         const std::string& new_id) {
  if (old_id == new_id) return false;
  {
    auto connection = store_.conn();
    if (!connection) return Unexpected(AliasError::storage(connection.error().message()));
    auto moved = run(**connection, "UPDATE item_aliases SET object_id = ?1 WHERE object_id = ?2",
                     {new_id, old_id});
    if (!moved) return Unexpected(storage_error(moved.error()));
  }
  auto changed = records_.write([&](Records& records) {
    auto it = records.by_object.find(old_id);
    if (it == records.by_object.end()) return false;
    ItemAlias record = it->second;
    records.erase_object(old_id);
    record.object_id = new_id;
    records.put(std::move(record));
    return true;
  });
  if (!changed) return Unexpected(poisoned("write", "migrate_object_id"));
  return *changed;
}

Expected<void, AliasError> AliasState::unset_for_object_id(const std::string& object_id) {
  {
    auto connection = store_.conn();
    if (!connection) return Unexpected(AliasError::storage(connection.error().message()));
    auto deleted = run(**connection, "DELETE FROM item_aliases WHERE object_id = ?1", {object_id});
    if (!deleted) return Unexpected(storage_error(deleted.error()));
  }
  if (!records_.write([&](Records& records) { records.erase_object(object_id); })) {
    return Unexpected(poisoned("write", "unset_for_object_id"));
  }
  return {};
}

Expected<std::vector<ItemAlias>, AliasError> AliasState::list_all() const {
  auto all = records_.read([](const Records& records) {
    std::vector<ItemAlias> list;
    list.reserve(records.by_object.size());
    for (const auto& [id, record] : records.by_object) list.push_back(record);
    return list;
  });
  if (!all) return Unexpected(poisoned("read", "list_all"));
  std::sort(all->begin(), all->end(),
            [](const ItemAlias& a, const ItemAlias& b) { return a.created_at > b.created_at; });
  return std::move(*all);
}

}  // namespace kelvo::aliases
