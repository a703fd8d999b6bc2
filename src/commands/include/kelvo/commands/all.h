#pragma once

namespace kelvo::ipc {
class Router;
}

namespace kelvo::commands {

// Registers the commands of every area that is built.
void register_all_commands(kelvo::ipc::Router& router);

}  // namespace kelvo::commands
