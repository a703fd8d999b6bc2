#pragma once
// The generated application context is deep to build; it is built on a
// thread of its own with an 8 MiB stack while the caller waits.

#include "kelvo/app/application.h"
#include "kelvo/app_config/app_context.h"

namespace kelvo::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

kelvo::Expected<app_config::AppContext, FatalError> build_context_on_own_thread(
    const app_config::ContextOptions& options);

}  // namespace kelvo::app
