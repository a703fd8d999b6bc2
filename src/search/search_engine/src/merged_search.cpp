/*
 * Answers one launcher query by merging the index's own matches and the caller's external results
 * with file rows, then trims the list and marks running applications. The order of the steps
 * matters: the merge comes first, a typed path and inline file results are added to its rows, and
 * the cut to kRowLimit precedes the running marks and the alias check, so both look only at rows
 * that will be returned. An error from the merge or from the marking ends the search, while absent
 * optional services merely skip their step.
 */
#include "kelvo/search_engine/merged_search.h"

#include <algorithm>

#include "file_search_path.h"
#include "kelvo/file_index/config.h"
#include "kelvo/search_engine/disabled_applications.h"
#include "kelvo/search_engine/file_search_inline.h"
#include "kelvo/search_engine/running_applications.h"
#include "search_rows.h"

namespace kelvo::search_engine {

namespace {

constexpr std::string_view kFileSearchExtension = "file-search";

// Moves a supplied lookup out of `options`, so it can't be called from there afterwards. The
// fallback copies `home` because the lambda outlives this reference.
TypedPathLookups::Lookup default_lookup(LauncherSearch::Options& options) {
  if (options.lookup) return std::move(options.lookup);
  return [home = options.home](const std::string& path) { return exact_path_row(path, home); };
}

}  // namespace

// `options_` must be declared before the other two members, as their initialisers read it. Without
// `blocking`, `running_` stays null and rows are never marked.
LauncherSearch::LauncherSearch(Options options)
    : options_(std::move(options)),
      lookups_(default_lookup(options_), options_.lookup_threads),
      running_(options_.blocking != nullptr
                   ? std::make_shared<RunningApplications>(options_.clock, *options_.blocking)
                   : nullptr) {}

search::WallSeconds LauncherSearch::now() const { return search::wall_seconds(*options_.clock); }

Expected<search::MergedSearchResponse, SearchError> LauncherSearch::merged_search(
    MergedSearchRequest request, const MergedSearchServices& services) {
  static const std::unordered_set<std::string> kNone;
  // Held until the function returns, since `disabled` is built from the set it points to.
  const std::shared_ptr<const DisabledIds> disabled_applications =
      services.disabled_applications != nullptr
          ? services.disabled_applications->read_disabled_application_ids()
          : nullptr;
  const DisabledRows disabled{disabled_applications ? *disabled_applications : kNone,
                              services.disabled_extensions};

  const search::WallSeconds now = this->now();
  auto merged = services.search.merged_search_with_aliases_filtered(
      request.query, std::move(request.external_results),
      request.min_results.value_or(kDefaultMinResults), services.aliases, disabled, now);
  if (!merged) return Unexpected(std::move(merged).error());
  Rows& rows = merged->rows;

  std::optional<file_index::FileIndexConfig> file_config;
  if (services.files != nullptr) file_config = services.files->config();
  // A missing service, a missing config, a disabled index or a disabled file extension each rule
  // out both kinds of file row.
  const bool files_allowed = file_config && file_config->enabled &&
                             std::find(disabled.extensions.begin(), disabled.extensions.end(),
                                       kFileSearchExtension) == disabled.extensions.end();
  const bool include_files = request.include_files.value_or(false);
  const std::optional<std::string> typed = parse_typed_path(request.query, options_.home);

  if (typed && include_files && files_allowed && file_config->root_search_enabled) {
    if (auto exact = lookups_.find(*typed, options_.lookup_wait)) {
      std::optional<std::string> alias_id;
      if (merged->alias_match) alias_id = merged->alias_match->object_id;
      prepend_exact_row(rows, std::move(*exact), alias_id);
    }
  }
  // An exact row added above already counts here, and a full list skips the inline search.
  if (include_files && files_allowed && rows.size() < kRowLimit) {
    append_inline_file_results(rows, request.query, *services.files, now.value_or(0), typed);
  }
  if (rows.size() > kRowLimit) rows.resize(kRowLimit);

  const bool lists_application = std::any_of(
      rows.begin(), rows.end(), [](const Row& row) { return row.result_type == "application"; });
  if (lists_application && services.presence && running_) {
    const auto keys = running_->running_keys(services.presence);
    if (auto marked = services.search.mark_running(rows, *keys); !marked) {
      return Unexpected(std::move(marked).error());
    }
  }
  // If the alias's row was the first one past kRowLimit, the cut removed it, so the match is
  // cleared rather than naming an absent row. `id` refers into the match and dangles after the
  // reset.
  if (merged->alias_match) {
    const std::string& id = merged->alias_match->object_id;
    if (std::none_of(rows.begin(), rows.end(),
                     [&](const Row& row) { return row.object_id == id; })) {
      merged->alias_match.reset();
    }
  }
  return search::MergedSearchResponse{std::move(rows), std::move(merged->alias_match),
                                      std::move(merged->scope_hint)};
}

}  // namespace kelvo::search_engine
