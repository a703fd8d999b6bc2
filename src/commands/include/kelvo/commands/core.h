#pragma once
// Commands of the application core: locale and scheduler.

namespace kelvo::ipc {
class Router;
}

namespace kelvo::commands {

void register_core_commands(kelvo::ipc::Router& router);

}  // namespace kelvo::commands
