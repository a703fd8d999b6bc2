#pragma once
// Commands of the application's own data: the factory reset.

namespace kelvo::ipc {
class Router;
}

namespace kelvo::commands {

void register_storage_commands(kelvo::ipc::Router& router);

}  // namespace kelvo::commands
