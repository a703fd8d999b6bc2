/*
 * Registers the core, calculator, search and storage commands on one router, which the caller owns
 * and passes in by reference.
 */
#include "kelvo/commands/all.h"

#include "kelvo/commands/calculator.h"
#include "kelvo/commands/core.h"
#include "kelvo/commands/search.h"
#include "kelvo/commands/storage.h"

namespace kelvo::commands {

void register_all_commands(kelvo::ipc::Router& router) {
  register_core_commands(router);
  register_calculator_commands(router);
  register_search_commands(router);
  register_storage_commands(router);
}

}  // namespace kelvo::commands
