#include "kelvo/onboarding_intercept/onboarding_intercept.h"
#include "kelvo/storage/extension_onboarding.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::onboarding_intercept {

namespace rows = storage::onboarding_state;
using storage::Connection;
using storage::DataStore;
using storage::on_connection;

Expected<bool, AppError> is_onboarded(const DataStore& store, std::string_view extension_id) {
  return on_connection(store, [&](Connection& c) { return rows::is_onboarded(c, extension_id); });
}

Expected<void, AppError> mark_onboarded(const DataStore& store, std::string_view extension_id,
                                        std::int64_t at_seconds) {
  return on_connection(
      store, [&](Connection& c) { return rows::mark_onboarded(c, extension_id, at_seconds); });
}

Expected<void, AppError> clear_onboarded(const DataStore& store, std::string_view extension_id) {
  return on_connection(store, [&](Connection& c) { return rows::clear(c, extension_id); });
}

}  // namespace kelvo::onboarding_intercept
