#include "kelvo/commands/storage.h"

#include "kelvo/bootstrap/app_lifecycle.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/router.h"

namespace kelvo::commands {

namespace {

using kelvo::ipc::Call;
using kelvo::ipc::CommandResult;

CommandResult factory_reset(Call& call) {
  auto app = call.state<kelvo::bootstrap::AppLifecycle>("app");
  if (!app) return kelvo::Unexpected(std::move(app).error());
  if (auto reset = kelvo::bootstrap::factory_reset(**app); !reset)
    return kelvo::Unexpected(kelvo::ipc::fail(reset.error()));
  return nullptr;
}

}  // namespace

void register_storage_commands(kelvo::ipc::Router& router) { router.add_async("factory_reset", factory_reset); }

}  // namespace kelvo::commands
