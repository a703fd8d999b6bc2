/*
 * Requests a factory reset for the app's data directory, then exits; a failed request returns its
 * error without exiting.
 */
#include "kelvo/app_state/app_lifecycle.h"
#include "kelvo/factory_reset/factory_reset.h"

namespace kelvo::factory_reset {

kelvo::Expected<void, kelvo::AppError> factory_reset(const app_state::AppLifecycle& app) {
  if (auto written = request_factory_reset(app.data_dir()); !written) return written;
  app.exit(0);
  return {};
}

}  // namespace kelvo::factory_reset
