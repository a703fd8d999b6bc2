#pragma once
// The user's aliases: short typed words bound to items of the search index,
// one alias per item and one item per alias, kept in memory and mirrored in
// the "item_aliases" table. Reads come from memory alone, in constant time
// (the launcher asks on every keystroke); every change is written to the
// table first and reaches memory only when the write succeeded. No lock is
// held while a statement runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/base/rw_guarded.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::aliases {

inline constexpr std::size_t kMaxAliasLength = 10;

struct ItemAlias {
  std::string object_id;
  std::string alias;  // normalized
  std::string item_name;
  std::string item_type;        // "application" or "command", as the caller gave it
  std::int64_t created_at = 0;  // ms since the Unix epoch
};

void to_json(kelvo::Json& out, const ItemAlias& alias);

class AliasError {
 public:
  enum class Variant { Empty, TooLong, InvalidChars, Conflict, NotFound, Storage };

  static AliasError empty() { return {Variant::Empty, {}, {}}; }
  static AliasError too_long() { return {Variant::TooLong, {}, {}}; }
  static AliasError invalid_chars() { return {Variant::InvalidChars, {}, {}}; }
  static AliasError conflict(std::string alias, std::string holder) {
    return {Variant::Conflict, std::move(alias), std::move(holder)};
  }
  static AliasError not_found(std::string alias) {
    return {Variant::NotFound, std::move(alias), {}};
  }
  static AliasError storage(std::string text) { return {Variant::Storage, std::move(text), {}}; }

  Variant variant() const { return variant_; }
  // The display text, e.g. "alias 'gh' is already used by 'GitHub'".
  std::string message() const;
  AppError to_app_error() const;

 private:
  AliasError(Variant variant, std::string first, std::string second)
      : variant_(variant), first_(std::move(first)), second_(std::move(second)) {}

  Variant variant_;
  std::string first_;
  std::string second_;
};

// Trimmed, lower-cased, 1 to 10 of "a"–"z" and "0"–"9".
Expected<std::string, AliasError> validate_alias(std::string_view typed);

class AliasState {
 public:
  // Loads every row of the table.
  static Expected<std::shared_ptr<AliasState>, AliasError> new_with_db(storage::DataStore store);

  Expected<ItemAlias, AliasError> set_alias(const std::string& object_id, std::string_view alias,
                                            const std::string& item_name,
                                            const std::string& item_type, std::int64_t created_at);
  Expected<void, AliasError> unset_alias(std::string_view alias);
  Expected<std::optional<ItemAlias>, AliasError> find_by_alias(std::string_view query) const;
  Expected<std::optional<ItemAlias>, AliasError> find_conflict(
      std::string_view alias, const std::optional<std::string>& excluding_object_id) const;
  // Removes the aliases whose item is not in `indexed_ids`, among those
  // `prunable` admits (all when it is empty); answers how many went.
  Expected<std::size_t, AliasError> prune_orphans(
      const std::set<std::string>& indexed_ids,
      const std::function<bool(std::string_view)>& prunable = {});
  Expected<std::optional<std::string>, AliasError> lookup_alias_for(
      std::string_view object_id) const;
  Expected<bool, AliasError> migrate_object_id(const std::string& old_id,
                                               const std::string& new_id);
  Expected<void, AliasError> unset_for_object_id(const std::string& object_id);
  // Newest first.
  Expected<std::vector<ItemAlias>, AliasError> list_all() const;

 private:
  struct Records {
    std::unordered_map<std::string, ItemAlias> by_object;
    std::unordered_map<std::string, std::string> object_by_alias;
    void put(ItemAlias alias);
    void erase_object(const std::string& object_id);
  };

  AliasState(storage::DataStore store, Records records);

  storage::DataStore store_;
  RwGuarded<Records> records_;
};

}  // namespace kelvo::aliases
