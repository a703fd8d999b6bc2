#include "kelvo/commands/search.h"

#include "kelvo/ipc/call.h"
#include "kelvo/ipc/router.h"
#include "kelvo/search/rank_input.h"

namespace kelvo::commands {

namespace {

using kelvo::ipc::Call;
using kelvo::ipc::CommandResult;
using kelvo::search::RankInput;

struct RankRequest {
  std::string query;
  std::vector<RankInput> items;
};

kelvo::Expected<RankRequest, kelvo::ipc::ErrorValue> decode_request(Call& call) {
  auto query = call.required<std::string>("query");
  if (!query) return kelvo::Unexpected(std::move(query).error());
  auto items = call.required<std::vector<RankInput>>("items");
  if (!items) return kelvo::Unexpected(std::move(items).error());
  return RankRequest{std::move(*query), std::move(*items)};
}

CommandResult classify_items(Call& call) {
  auto request = decode_request(call);
  if (!request) return kelvo::Unexpected(std::move(request).error());
  return nlohmann::json(kelvo::search::classify_many(request->query, request->items));
}

CommandResult rank_items(Call& call) {
  auto request = decode_request(call);
  if (!request) return kelvo::Unexpected(std::move(request).error());
  return nlohmann::json(kelvo::search::rank_ids(request->query, request->items));
}

}  // namespace

void register_search_commands(kelvo::ipc::Router& router) {
  router.add_async("classify_items", classify_items);
  router.add_async("rank_items", rank_items);
}

}  // namespace kelvo::commands
