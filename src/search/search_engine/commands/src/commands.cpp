// The launcher's searches: "merged_search" per keystroke, the plain index
// search "search_items", and "classify_items" and "rank_items", tiers and id
// ranking for the front end's own rows.

#include "kelvo/search_engine/commands.h"
#include "kelvo/aliases/alias_state.h"
#include "kelvo/base/json_raw.h"
#include "kelvo/file_index/service.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/search/rank_input.h"
#include "kelvo/search_engine/disabled_applications.h"
#include "kelvo/search_engine/disabled_extensions.h"
#include "kelvo/search_engine/file_search_inline.h"
#include "kelvo/search_engine/merged_search.h"

namespace kelvo::search_engine {

namespace {

using search::SearchError;
using search_engine::LauncherSearch;
using search_engine::SearchState;

struct RankArgs {
  std::string query;
  std::vector<search::RankInput> items;
};
KELVO_FIELDS(RankArgs, query, items);

struct MergedSearchArgs {
  std::string query;
  std::vector<search::ExternalSearchResult> external_results;
  std::optional<std::uint32_t> min_results;
  std::optional<bool> include_files;
};
KELVO_FIELDS(MergedSearchArgs, query, external_results, min_results, include_files);

kelvo::Json classify_items(const RankArgs& args) {
  return search::classify_many(args.query, args.items);
}

kelvo::Json rank_items(const RankArgs& args) { return search::rank_ids(args.query, args.items); }

Expected<search_engine::Rows, SearchError> search_items(const ipc::QueryArgs& args,
                                                        const SearchState& state,
                                                        const LauncherSearch& launcher) {
  return state.search(args.query, launcher.now());
}

// The ids of the extensions the user disabled; none while no registry is kept.
std::vector<std::string> disabled_extension_ids(const host::ManagedState& managed) {
  const auto extensions = managed.try_get<search_engine::DisabledExtensions>();
  return extensions ? extensions->disabled_extension_ids() : std::vector<std::string>{};
}

// The file index and the presence service are used when they are registered.
// The reply is written straight to its JSON text, in a buffer each thread
// keeps: per keystroke, a tree of its rows cost more than the search that
// found them, and the socket only writes it out again.
Expected<kelvo::Json, SearchError> merged_search(ipc::Call& call, MergedSearchArgs args,
                                                 const SearchState& state,
                                                 const aliases::AliasState& aliases,
                                                 LauncherSearch& launcher) {
  const host::ManagedState& managed = call.managed_state();
  const auto disabled = managed.try_get<search_engine::DisabledApplications>();
  std::unique_ptr<search_engine::FileIndexSource> files;
  if (auto file_index = managed.try_get<file_index::FileIndexState>()) {
    files = search_engine::file_index_source(std::move(file_index));
  }
  const search_engine::MergedSearchServices services{
      .search = state,
      .disabled_extensions = disabled_extension_ids(managed),
      .aliases = &aliases,
      .disabled_applications = disabled.get(),
      .files = files.get(),
      .presence = managed.try_get<platform::AppPresenceQuery>(),
  };
  auto response = launcher.merged_search({std::move(args.query), std::move(args.external_results),
                                          args.min_results, args.include_files},
                                         services);
  if (!response) return Unexpected(std::move(response).error());
  thread_local std::string text;
  text.clear();
  search::append_json_text(text, *response);
  return kelvo::raw_json(text);
}

}  // namespace

const ipc::CommandSet kSearchCommands = {
    {"classify_items", ipc::Async, ipc::bind<&classify_items>},
    {"rank_items", ipc::Async, ipc::bind<&rank_items>},
    {"search_items", ipc::Async, ipc::bind<&search_items>},
    {"merged_search", ipc::Async, ipc::bind<&merged_search>},
};

}  // namespace kelvo::search_engine
