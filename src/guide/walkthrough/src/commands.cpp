// The walkthrough commands. Each replies the walkthrough's snapshot; none
// emits "kelvo:walkthrough:changed", which only the search index's notices send.

#include "kelvo/walkthrough/commands.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/search_engine/search_state.h"
#include "service.h"

namespace kelvo::walkthrough {

namespace {

using walkthrough::WalkthroughService;
using Snapshot = Expected<kelvo::Json, AppError>;

// The full set of contributions, not a change to the last one: a sync replaces every task and
// probe held before.
struct SyncWalkthroughArgs {
  std::vector<extension_manifest::WalkthroughContribution> contributions;
  std::map<std::string, std::uint32_t> probes;
};
KELVO_FIELDS(SyncWalkthroughArgs, contributions, probes);

struct WalkthroughTaskArgs {
  std::string task_id;
};
KELVO_FIELDS(WalkthroughTaskArgs, task_id);

struct WalkthroughDismissedArgs {
  bool dismissed = false;
};
KELVO_FIELDS(WalkthroughDismissedArgs, dismissed);

Snapshot get_walkthrough(WalkthroughService& service) { return service.snapshot(); }

Snapshot sync_walkthrough_tasks(SyncWalkthroughArgs args, WalkthroughService& service,
                                search_engine::SearchState& search) {
  // The core's count of favourites wins over the front end's.
  auto favorites = search.favorite_count();
  // A failed count returns before the service is called, so the registry keeps its previous tasks
  // and probes.
  if (!favorites) return Unexpected(AppError::other(favorites.error().message()));
  // Copied entry by entry because Probes has another comparator and is therefore a different map
  // type.
  walkthrough::Probes probes(args.probes.begin(), args.probes.end());
  // Overwrites an entry already sent: with 3 from the front end and 5 from the core, rules see 5.
  // A plain insert would keep the 3.
  probes.insert_or_assign("favorites.count", *favorites);
  return service.sync(walkthrough::qualify_all(std::move(args.contributions)), std::move(probes));
}

Snapshot complete_walkthrough_task(const WalkthroughTaskArgs& args, WalkthroughService& service) {
  return service.complete_manually(args.task_id);
}

// Undoes a manual completion only; for any other task the reply is simply the current snapshot.
Snapshot uncomplete_walkthrough_task(const WalkthroughTaskArgs& args, WalkthroughService& service) {
  return service.uncomplete(args.task_id);
}

Snapshot complete_all_walkthrough_tasks(WalkthroughService& service) {
  return service.complete_all();
}

Snapshot set_walkthrough_dismissed(const WalkthroughDismissedArgs& args,
                                   WalkthroughService& service) {
  return service.set_dismissed(args.dismissed);
}

Snapshot reset_walkthrough(WalkthroughService& service) { return service.reset(); }

}  // namespace

// The strings are the names callers use, so renaming one breaks its callers. Every handler reaches
// storage, if only for the snapshot it replies, and all are registered as Blocking.
const ipc::CommandSet kWalkthroughCommands = {
    {"get_walkthrough", ipc::Blocking, ipc::bind<&get_walkthrough>},
    {"sync_walkthrough_tasks", ipc::Blocking, ipc::bind<&sync_walkthrough_tasks>},
    {"complete_walkthrough_task", ipc::Blocking, ipc::bind<&complete_walkthrough_task>},
    {"uncomplete_walkthrough_task", ipc::Blocking, ipc::bind<&uncomplete_walkthrough_task>},
    {"complete_all_walkthrough_tasks", ipc::Blocking, ipc::bind<&complete_all_walkthrough_tasks>},
    {"set_walkthrough_dismissed", ipc::Blocking, ipc::bind<&set_walkthrough_dismissed>},
    {"reset_walkthrough", ipc::Blocking, ipc::bind<&reset_walkthrough>},
};

}  // namespace kelvo::walkthrough
