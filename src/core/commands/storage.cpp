// Commands of the application's own data: the factory reset.

#include "command_sets.h"
#include "kelvo/app_state/app_lifecycle.h"
#include "kelvo/factory_reset/factory_reset.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::commands {

namespace {

kelvo::Expected<void, AppError> factory_reset(app_state::AppLifecycle& app) {
  return factory_reset::factory_reset(app);
}

}  // namespace

const ipc::CommandSet kStorageCommands = {
    {"factory_reset", ipc::Async, ipc::bind<&factory_reset>},
};

}  // namespace kelvo::commands
