// The usage statistics and daily report commands. Failures answer the usage error's text as a
// plain string.

#include "kelvo/usage/usage.h"

#include "kelvo/base/log.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/usage/commands.h"
#include "kelvo/usage/report.h"

namespace kelvo::usage {

namespace {

using usage::UsageState;

constexpr std::string_view kLog = "commands::usage";

using usage::UsageReporter;

struct DayArgs {
  std::string day;
};
KELVO_FIELDS(DayArgs, day);

// Adapts a store or reporter result to the string errors the commands answer with.
template <class T>
Expected<T, std::string> as_text(usage::UsageResult<T> result) {
  if (!result) return Unexpected(result.error().message());
  // Decided at compile time, because a void result has no value to move out and the other branch
  // would not compile for it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

Expected<std::string, std::string> get_usage_anon_id(UsageState& usage) {
  return as_text(usage.anon_id());
}

// Joins two sources: the counts come from the usage store and the titles from the search state.
Expected<usage::UsageStats, std::string> get_usage_stats(UsageState& usage,
                                                         search_engine::SearchState& search) {
  auto stats = usage.stats();
  if (!stats) return Unexpected(stats.error().message());
  // Runs after stats() has returned, so the usage store's lock is not held during the title
  // lookups.
  for (auto& item : stats->top) item.label = search.display_title(item.id);
  return std::move(*stats);
}

// The recorders may run before start-up registered the store: then they
// store nothing and succeed.
Expected<void, std::string> record_worker_fallback(ipc::Call& call,
                                                   const ipc::ExtensionIdArgs& args) {
  // Looked up by hand, so that a store not yet registered shows up as an empty pointer that can be
  // tested.
  auto usage = call.managed_state().try_get<UsageState>();
  if (!usage) {
    log_warn(kLog, "record_worker_fallback called before UsageState managed; ignoring");
    return {};
  }
  // The day comes from the store's own clock; the caller supplies just the extension id.
  return as_text(usage->record_worker_fallback(args.extension_id, usage->local_day()));
}

Expected<void, std::string> record_active_day(ipc::Call& call) {
  auto usage = call.managed_state().try_get<UsageState>();
  if (!usage) {
    log_warn(kLog, "record_active_day called before UsageState managed; ignoring");
    return {};
  }
  return as_text(usage->record_active_day(usage->local_day()));
}

// A report waits on the network: both senders are Blocking.
Expected<std::size_t, std::string> send_usage_now(UsageReporter& reporter) {
  // The number answered is how many different command ids the report held, not how often they were
  // launched.
  return as_text(reporter.send_now());
}

// The prompt's confirmation; refused while sharing is off, whatever called it.
Expected<void, std::string> send_pending_usage(const DayArgs& args, UsageReporter& reporter) {
  // The mode is read at each call, so turning sharing off takes effect for a prompt that is
  // already open. Missing settings also read as Off.
  if (reporter.share_mode() == usage::UsageShareMode::Off)
    return Unexpected(std::string("usage sharing is off"));
  // Confirming the same day twice succeeds both times, but the second call posts nothing once the
  // day is marked sent.
  return as_text(reporter.send_day(args.day));
}

Expected<std::string, std::string> reset_usage_anon_id(UsageState& usage) {
  return as_text(usage.reset_anon_id());
}

}  // namespace

// Each row gives the command name, how it is run and its handler. The two senders also wait for
// one another on the reporter's mutex, a further reason to keep them Blocking.
const ipc::CommandSet kUsageCommands = {
    {"send_usage_now", ipc::Blocking, ipc::bind<&send_usage_now>},
    {"send_pending_usage", ipc::Blocking, ipc::bind<&send_pending_usage>},
    {"reset_usage_anon_id", ipc::Async, ipc::bind<&reset_usage_anon_id>},
    {"get_usage_anon_id", ipc::Async, ipc::bind<&get_usage_anon_id>},
    {"get_usage_stats", ipc::Async, ipc::bind<&get_usage_stats>},
    {"record_worker_fallback", ipc::Async, ipc::bind<&record_worker_fallback>},
    {"record_active_day", ipc::Async, ipc::bind<&record_active_day>},
};

}  // namespace kelvo::usage
