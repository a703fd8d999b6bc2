/*
 * Serves the locale queries and the scheduler snapshot. Each handler takes what it needs from the
 * call, an argument or a shared service, returns the error if that fails, and otherwise turns the
 * result into JSON.
 */
#include "kelvo/commands/core.h"

#include "kelvo/host/scheduler.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/router.h"
#include "kelvo/locale/locale_service.h"

namespace kelvo::commands {

namespace {

using kelvo::ipc::Call;
using kelvo::ipc::CommandResult;

CommandResult get_locale_candidates(Call& call) {
  auto tag = call.required<std::string>("locale");
  if (!tag) return kelvo::Unexpected(std::move(tag).error());
  const auto parsed = kelvo::locale::ParsedLocale::parse(*tag);
  // A tag that does not parse is not an error: the caller gets an empty list of candidates. Only a
  // failed read of the argument itself is refused.
  if (!parsed) return nlohmann::json::array();
  return nlohmann::json(parsed->text_candidates());
}

CommandResult get_system_locale(Call& call) {
  auto service = call.state<kelvo::locale::LocaleService>("state");
  if (!service) return kelvo::Unexpected(std::move(service).error());
  return nlohmann::json((*service)->current_locale());
}

CommandResult get_scheduler_snapshot(Call& call) {
  auto scheduler = call.state<kelvo::host::Scheduler>("scheduler");
  if (!scheduler) return kelvo::Unexpected(std::move(scheduler).error());
  // The first star opens the result of the lookup, the second the handle to the scheduler inside
  // it.
  return nlohmann::json(kelvo::host::get_scheduler_snapshot(**scheduler));
}

}  // namespace

void register_core_commands(kelvo::ipc::Router& router) {
  router.add_sync("get_locale_candidates", get_locale_candidates);
  router.add_sync("get_scheduler_snapshot", get_scheduler_snapshot);
  router.add_sync("get_system_locale", get_system_locale);
}

}  // namespace kelvo::commands
