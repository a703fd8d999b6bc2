// Per-extension data: key-value storage, cache, preferences, shared state,
// remembered arguments, search-bar accessories and timers.

#include "schema_support.h"

namespace kelvo::storage {

namespace extension_kv {
// The pair of extension_id and key identifies a value, so two extensions can use the same key
// without a clash. Values cannot be NULL; a missing value is a missing row.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS extension_storage (
        extension_id TEXT NOT NULL,
        key TEXT NOT NULL,
        value TEXT NOT NULL,
        PRIMARY KEY (extension_id, key)
      );
      CREATE INDEX IF NOT EXISTS idx_ext_storage_ext_id ON extension_storage(extension_id);)",
                           "Failed to init extension_storage table: ");
}
}  // namespace extension_kv

namespace extension_preferences {
// command_id is NOT NULL with an empty default because SQLite treats NULLs in such a key as
// distinct: two rows for the same extension and key would both be accepted if command_id were
// NULL. The is_encrypted flag only describes the value; SQLite does not encrypt it.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS extension_preferences (
        extension_id TEXT NOT NULL,
        command_id TEXT NOT NULL DEFAULT '',
        key TEXT NOT NULL,
        value TEXT NOT NULL,
        is_encrypted INTEGER NOT NULL DEFAULT 0,
        updated_at INTEGER NOT NULL,
        PRIMARY KEY (extension_id, command_id, key)
      );
      CREATE INDEX IF NOT EXISTS idx_ext_prefs_extension ON extension_preferences(extension_id);)",
                           "Failed to init extension_preferences table: ");
}
}  // namespace extension_preferences

namespace extension_cache {
// A NULL expires_at gives an entry no expiry time. SQLite does not drop rows when that time
// passes, so code that reads or cleans the cache has to compare it; the second index supports that
// search.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS extension_cache (
        extension_id TEXT NOT NULL,
        key TEXT NOT NULL,
        value TEXT NOT NULL,
        expires_at INTEGER,
        PRIMARY KEY (extension_id, key)
      );
      CREATE INDEX IF NOT EXISTS idx_ext_cache_ext_id ON extension_cache(extension_id);
      CREATE INDEX IF NOT EXISTS idx_ext_cache_expiry ON extension_cache(expires_at);)",
                           "Failed to init extension_cache table: ");
}
}  // namespace extension_cache

namespace extension_state {
// updated_at has no default, so each insert must supply it. SQLite stores value_json as plain text
// and does not check here that it is valid JSON.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS extension_state (
        extension_id TEXT NOT NULL,
        key TEXT NOT NULL,
        value_json TEXT NOT NULL,
        updated_at INTEGER NOT NULL,
        PRIMARY KEY (extension_id, key)
      );
      CREATE INDEX IF NOT EXISTS idx_ext_state_ext_id ON extension_state(extension_id);)",
                           "Failed to init extension_state table: ");
}
}  // namespace extension_state

namespace command_arg_defaults {
// One row holds all remembered values of a command as a single JSON text, so changing one argument
// means writing the whole text again.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS command_arg_defaults (
        extension_id TEXT NOT NULL,
        command_id TEXT NOT NULL,
        values_json TEXT NOT NULL,
        updated_at INTEGER NOT NULL,
        PRIMARY KEY (extension_id, command_id)
      );
      CREATE INDEX IF NOT EXISTS idx_command_arg_defaults_extension
        ON command_arg_defaults(extension_id);)",
                           "Failed to init command_arg_defaults table: ");
}
}  // namespace command_arg_defaults

namespace searchbar_accessory {
// The table is called searchbar_accessory_state, unlike the namespace. Its key keeps a single
// value per command of an extension, so a new choice replaces the previous one instead of adding
// history.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS searchbar_accessory_state (
        extension_id TEXT NOT NULL,
        command_id TEXT NOT NULL,
        value TEXT NOT NULL,
        updated_at INTEGER NOT NULL,
        PRIMARY KEY (extension_id, command_id)
      );
      CREATE INDEX IF NOT EXISTS idx_searchbar_accessory_extension
        ON searchbar_accessory_state(extension_id);)",
                           "Failed to init searchbar_accessory_state table: ");
}
}  // namespace searchbar_accessory

namespace timers {
// timer_id is unique only within its extension: two extensions may both own a timer "t1", so
// lookups need both parts. The index puts fired before fire_at so that a query such as fired = 0
// AND fire_at <= 5000 can go straight to the pending rows and read them in time order. A new timer
// starts with fired 0 and fired_at NULL.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS extension_timers (
        timer_id TEXT NOT NULL,
        extension_id TEXT NOT NULL,
        command_id TEXT NOT NULL,
        args_json TEXT NOT NULL DEFAULT '{}',
        fire_at INTEGER NOT NULL,
        created_at INTEGER NOT NULL,
        fired INTEGER NOT NULL DEFAULT 0,
        fired_at INTEGER,
        PRIMARY KEY (extension_id, timer_id)
      );
      CREATE INDEX IF NOT EXISTS idx_extension_timers_fire_at ON extension_timers(fired, fire_at);)",
                           "Failed to init extension_timers table: ");
}
}  // namespace timers

}  // namespace kelvo::storage
