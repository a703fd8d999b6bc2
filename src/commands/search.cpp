// "classify_items" and "rank_items": tiers and id ranking for the front end's own rows.

#include "command_sets.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/search/rank_input.h"

namespace kelvo::commands {

namespace {

struct RankArgs {
  std::string query;
  std::vector<search::RankInput> items;
};
KELVO_ARGS(RankArgs, query, items);

nlohmann::json classify_items(const RankArgs& args) {
  return search::classify_many(args.query, args.items);
}

nlohmann::json rank_items(const RankArgs& args) { return search::rank_ids(args.query, args.items); }

}  // namespace

const ipc::CommandSet kSearchCommands = {
    {"classify_items", ipc::Async, ipc::bind<&classify_items>},
    {"rank_items", ipc::Async, ipc::bind<&rank_items>},
};

}  // namespace kelvo::commands
