#include "kelvo/app_state/app_runtime_resolver.h"

namespace kelvo::app_state {

void AppRuntimeResolver::set_app_handle(std::shared_ptr<const RuntimeApp> app) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
}

std::optional<std::filesystem::path> AppRuntimeResolver::resolve(std::string_view name) const {
  std::shared_ptr<const RuntimeApp> app;
  {
    // Only the copy happens under the lock: the runtime manager may be slow.
    std::lock_guard lock(mutex_);
    app = app_;
  }
  if (!app) return std::nullopt;
  return app->resolve_runtime(name);
}

}  // namespace kelvo::app_state
