#include "kelvo/aliases/alias_state.h"

#include <algorithm>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/search/text.h"
#include "kelvo/storage/item_aliases.h"

namespace kelvo::aliases {

namespace {

namespace rows = storage::item_aliases;

std::string normalize(std::string_view typed) {
  return search::to_lower(utf8::trim_white_space(typed));
}

AliasError poisoned(std::string_view lock, std::string_view operation) {
  return AliasError::storage("items " + std::string(lock) + " lock poisoned in " +
                             std::string(operation));
}

AliasError storage_error(const storage::StorageError& error) {
  return AliasError::storage(error.text());
}

}  // namespace

KELVO_FIELDS(ItemAlias, object_id, alias, item_name, item_type, created_at);
KELVO_FIELDS_TO_JSON(ItemAlias);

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
    // One unreadable row must not end start-up: it is left in the table,
    // outside memory, and the next set of its alias reports the holder.
    auto loaded = rows::load(**connection, [](const std::string& object_id) {
      log_warn("aliases", "Skipping unreadable alias row for '" + object_id + "'");
    });
    if (!loaded) return Unexpected(storage_error(loaded.error()));
    for (auto& row : *loaded)
      records.put({std::move(row.object_id), std::move(row.alias), std::move(row.item_name),
                   std::move(row.item_type), row.created_at});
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
    auto written = rows::upsert(**connection, {record.object_id, record.alias, record.item_name,
                                               record.item_type, record.created_at});
    if (!written) {
      // Another item won the alias in the table first (a racing set, or a row
      // memory does not hold).
      if (written.error().text().find("item_aliases.alias") != std::string::npos) {
        return Unexpected(AliasError::conflict(
            record.alias, rows::holder_name(**connection, record.alias).value_or("unknown")));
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
    auto deleted = rows::remove_alias(**connection, alias);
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
      auto deleted = rows::remove_object(**connection, id);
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
    auto moved = rows::move_object(**connection, old_id, new_id);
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
    auto deleted = rows::remove_object(**connection, object_id);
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
