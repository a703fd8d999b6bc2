// Commands of the application core: locale and scheduler.

#include "command_sets.h"
#include "kelvo/host/scheduler.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/locale/locale_service.h"

namespace kelvo::commands {

namespace {

struct LocaleArgs {
  std::string locale;
};
KELVO_FIELDS(LocaleArgs, locale);

std::vector<std::string> get_locale_candidates(const LocaleArgs& args) {
  const auto parsed = locale::ParsedLocale::parse(args.locale);
  if (!parsed) return {};
  return parsed->text_candidates();
}

locale::ParsedLocale get_system_locale(locale::LocaleService& service) {
  return service.current_locale();
}

std::vector<std::string> get_scheduler_snapshot(host::Scheduler& scheduler) {
  return host::get_scheduler_snapshot(scheduler);
}

}  // namespace

const ipc::CommandSet kCoreCommands = {
    {"get_locale_candidates", ipc::Sync, ipc::bind<&get_locale_candidates>},
    {"get_scheduler_snapshot", ipc::Sync, ipc::bind<&get_scheduler_snapshot>},
    {"get_system_locale", ipc::Sync, ipc::bind<&get_system_locale>},
};

}  // namespace kelvo::commands
