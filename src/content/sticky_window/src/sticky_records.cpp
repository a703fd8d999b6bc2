#include "kelvo/sticky_window/sticky_records.h"

#include "kelvo/storage/pooled_connection.h"

namespace kelvo::sticky_window {

namespace rows = storage::sticky_notes;
using storage::Connection;
using storage::DataStore;
using storage::on_connection;

Expected<bool, AppError> is_stuck(const DataStore& store, std::string_view note_id) {
  return on_connection(store, [&](Connection& c) { return rows::is_stuck(c, note_id); });
}

Expected<std::vector<rows::StickyNote>, AppError> list_stuck(const DataStore& store) {
  return on_connection(store, [](Connection& c) { return rows::list(c); });
}

Expected<void, AppError> save_geometry(const DataStore& store, std::string_view note_id, double x,
                                       double y, double width, double height) {
  return on_connection(
      store, [&](Connection& c) { return rows::save_geometry(c, note_id, x, y, width, height); });
}

}  // namespace kelvo::sticky_window
