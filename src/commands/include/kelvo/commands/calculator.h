#pragma once
// Commands of the calculator: evaluate a query, configure, refresh the rates.

namespace kelvo::ipc {
class Router;
}

namespace kelvo::commands {

void register_calculator_commands(kelvo::ipc::Router& router);

}  // namespace kelvo::commands
