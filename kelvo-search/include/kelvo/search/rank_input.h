#pragma once
// Items that the front end sends to be classified ("classify_items") or
// ranked ("rank_items"), and the id ranking itself.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/search/tier.h"

namespace kelvo::search {

struct RankInput {
  std::string id;  // opaque, returned verbatim
  std::string title;
  std::optional<std::string> subtitle;
  std::vector<std::string> keywords;
};

struct TierResult {
  std::string id;
  Tier tier = Tier::FrecencyOnly;
};

// Object form {"id", "title", "subtitle"?, "keywords"?} or positional array
// [id, title, subtitle?, keywords?]; the error text says what is wrong.
Expected<RankInput, std::string> rank_input_from_json(const kelvo::Json& value);
KELVO_VALUE_READER(RankInput, rank_input_from_json);
void to_json(kelvo::Json& out, const TierResult& result);

std::vector<TierResult> classify_many(std::string_view query, std::span<const RankInput> items);
// Ids of the matching items, best first; every id in input order for a blank query.
std::vector<std::string> rank_ids(std::string_view query, std::span<const RankInput> items);

}  // namespace kelvo::search
