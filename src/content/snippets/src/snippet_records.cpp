#include "kelvo/snippets/snippet_records.h"

#include "kelvo/storage/pooled_connection.h"

namespace kelvo::snippets {

namespace rows = storage::snippets;
using storage::Connection;
using storage::DataStore;
using storage::on_connection;

Expected<void, AppError> upsert(const DataStore& store, const Snippet& snippet, DataKeyView key) {
  return on_connection(store, [&](Connection& c) { return rows::upsert(c, snippet, key); });
}

Expected<std::vector<Snippet>, AppError> get_all(const DataStore& store, DataKeyView key) {
  return on_connection(store, [&](Connection& c) { return rows::get_all(c, key); });
}

Expected<std::vector<Snippet>, AppError> export_for_sync(const DataStore& store, DataKeyView key) {
  return on_connection(store, [&](Connection& c) { return rows::export_for_sync(c, key); });
}

Expected<void, AppError> remove(const DataStore& store, std::string_view id) {
  return on_connection(store, [&](Connection& c) { return rows::remove(c, id); });
}

Expected<bool, AppError> toggle_pin(const DataStore& store, std::string_view id) {
  return on_connection(store, [&](Connection& c) { return rows::toggle_pin(c, id); });
}

Expected<bool, AppError> toggle_private(const DataStore& store, std::string_view id) {
  return on_connection(store, [&](Connection& c) { return rows::toggle_private(c, id); });
}

Expected<void, AppError> clear_all(const DataStore& store) {
  return on_connection(store, [](Connection& c) { return rows::clear_all(c); });
}

}  // namespace kelvo::snippets
