#pragma once
// Work on one pooled connection of the main database, for command handlers:
// the connection goes back to the pool before the answer, and storage errors
// become the AppErrors a reply carries.

#include <type_traits>
#include <utility>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::commands {

// `work(connection)` answers an Expected with a storage error.
template <class F>
auto on_connection(const storage::DataStore& store, F work)
    -> Expected<typename decltype(work(std::declval<storage::Connection&>()))::value_type,
                AppError> {
  auto connection = store.conn();
  if (!connection) return Unexpected(connection.error().to_app_error());
  auto result = work(**connection);
  if (!result) return Unexpected(result.error().to_app_error());
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The same with the key store's data key: `work(connection, key)`.
template <class F>
auto with_data_key(const storage::DataStore& store, const platform::KeystoreState& keys, F work) {
  return on_connection(store,
                       [&](storage::Connection& c) { return work(c, keys.data_key().bytes()); });
}

}  // namespace kelvo::commands
