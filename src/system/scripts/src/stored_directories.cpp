#include "kelvo/scripts/scripts.h"
#include "kelvo/storage/pooled_connection.h"
#include "kelvo/storage/script_directories.h"

namespace kelvo::scripts {

namespace {

namespace rows = storage::script_directories;
using storage::Connection;
using storage::DataStore;
using Directories = Expected<std::vector<std::string>, AppError>;

// The list is read on the connection that made the change.
template <class Change>
Directories change_then_list(const DataStore& store, Change change) {
  return storage::on_connection(
      store, [&](Connection& c) -> Expected<std::vector<std::string>, storage::StorageError> {
        if (auto changed = change(c); !changed) return Unexpected(std::move(changed).error());
        return rows::list(c);
      });
}

}  // namespace

Directories add_directory(const DataStore& store, const Clock& clock, const std::string& path) {
  return change_then_list(store, [&](Connection& c) { return rows::add(c, clock, path); });
}

Directories remove_directory(const DataStore& store, const std::string& path) {
  return change_then_list(store, [&](Connection& c) { return rows::remove(c, path); });
}

Directories list_directories(const DataStore& store) {
  return storage::on_connection(store, [](Connection& c) { return rows::list(c); });
}

Expected<void, AppError> make_executable(const DataStore& store, const std::string& path) {
  return storage::with_connection(
      store, [&](Connection& c) { return scripts_make_executable_impl(c, path); });
}

}  // namespace kelvo::scripts
