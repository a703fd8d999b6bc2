#pragma once
// Work on one pooled connection of the main database, for the areas' front
// doors: the connection goes back to the pool before the caller answers.

#include <type_traits>
#include <utility>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {

// `work(connection)` answers an Expected; a pool without a free connection
// answers with its error in the same kind: as it is, or as an AppError.
template <class F>
auto with_connection(const DataStore& store, F work)
    -> decltype(work(std::declval<Connection&>())) {
  using Error = typename decltype(work(std::declval<Connection&>()))::error_type;
  auto connection = store.conn();
  if (!connection) {
    if constexpr (std::is_same_v<Error, AppError>) {
      return Unexpected(connection.error().to_app_error());
    } else {
      return Unexpected(std::move(connection).error());
    }
  }
  return work(**connection);
}

// A storage answer as the AppError a reply carries.
template <class T>
Expected<T, AppError> as_app_error(Expected<T, StorageError> result) {
  if (!result) return Unexpected(result.error().to_app_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// `work(connection)` answers an Expected with a storage error, which leaves
// as an AppError.
template <class F>
auto on_connection(const DataStore& store, F work) {
  return as_app_error(with_connection(store, std::move(work)));
}

}  // namespace kelvo::storage
