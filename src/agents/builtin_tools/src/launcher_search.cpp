/*
 * Provides the "search" tool, which queries the launcher's index and returns the leading rows as
 * JSON. The query and limit are checked first; then a job on the blocking executor runs the search
 * and builds the reply. The job holds shared ownership of the index state and the clock, while the
 * executor is only referenced and has to outlive the tool.
 */
#include <cmath>

#include "kelvo/base/clock.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/search/frecency.h"
#include "kelvo/search_engine/search_state.h"
#include "notes_tools.h"
#include "schema.h"
#include "search_tool.h"

namespace kelvo::builtin_tools {
namespace {

class SearchTool final : public BuiltinTool {
 public:
  SearchTool(std::shared_ptr<search_engine::SearchState> state, std::shared_ptr<const Clock> clock,
             host::TaskExecutor& blocking)
      : state_(std::move(state)), clock_(std::move(clock)), blocking_(blocking) {}

  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "search", "Search Launcher Index",
        "Search the launcher's index of installed apps and commands.",
        object_schema({{"query", "string", "Search query."},
                       {"limit", "number", "Max results to return (default 10)."}},
                      {"query"}));
  }

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    const auto* query = string_argument(arguments, "query");
    if (!query) co_return Unexpected(missing_string_argument("query"));
    // A missing limit means 10, but a malformed one fails the call and does not fall back to the
    // default.
    auto limit = optional_limit(arguments, 10);
    if (!limit) co_return Unexpected(std::move(limit.error()));
    // The search waits on the index's read locks, which a save may hold.
    auto job = host::await_blocking(
        blocking_,
        [state = state_, clock = clock_, query = *query, limit = *limit]() -> ToolOutcome {
          // The clock is read inside the job, so the search gets the time at which it runs and not
          // the time at which it was queued.
          auto rows = state->search(query, search::wall_seconds(*clock));
          if (!rows) return Unexpected(AppError::other("search failed: " + rows.error().text()));
          auto results = kelvo::Json::array();
          // The limit is not passed to the search; it just cuts the reply. Rows keep the order the
          // search gave them, so with 25 rows and a limit of 10 the first 10 are returned, and a
          // limit of 0 gives an empty list.
          for (std::size_t i = 0; i < rows->size() && i < limit; ++i) {
            const auto& row = (*rows)[i];
            results.push_back(kelvo::Json::object(
                {{"id", row.object_id},
                 {"name", row.name},
                 {"score", std::isfinite(row.score) ? kelvo::Json(static_cast<double>(row.score))
                                                    : kelvo::Json(nullptr)},
                 {"type", row.result_type}}));
          }
          return kelvo::Json::object({{"results", std::move(results)}});
        });
    auto outcome = co_await std::move(job);
    co_return outcome;
  }

 private:
  std::shared_ptr<search_engine::SearchState> state_;
  std::shared_ptr<const Clock> clock_;
  host::TaskExecutor& blocking_;
};

}  // namespace

std::shared_ptr<BuiltinTool> make_search_tool(std::shared_ptr<search_engine::SearchState> state,
                                              std::shared_ptr<const Clock> clock,
                                              host::TaskExecutor& blocking) {
  return std::make_shared<SearchTool>(std::move(state), std::move(clock), blocking);
}

}  // namespace kelvo::builtin_tools
