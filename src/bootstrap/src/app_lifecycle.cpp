#include "kelvo/bootstrap/app_lifecycle.h"

#include "kelvo/bootstrap/factory_reset.h"

namespace kelvo::bootstrap {

kelvo::Expected<void, kelvo::AppError> factory_reset(const AppLifecycle& app) {
  if (auto written = request_factory_reset(app.data_dir()); !written) return written;
  app.exit(0);
  return {};
}

}  // namespace kelvo::bootstrap
