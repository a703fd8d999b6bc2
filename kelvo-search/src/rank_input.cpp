/*
 * Reads rank inputs from JSON and answers single queries straight from them, with nothing
 * prepared. rank_input_from_json accepts an object or a positional array, reduces both to four
 * pointers into the JSON value, then checks and copies the fields in one shared path.
 * classify_many and rank_ids each build one Classifier for the query and pass every item's raw
 * texts through it.
 */
#include "kelvo/search/rank_input.h"

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/search/text.h"

namespace kelvo::search {

namespace {

using Json = kelvo::Json;

Expected<std::string, std::string> read_text(const Json& value, std::string_view key) {
  if (!value.is_string()) {
    std::string message = "`";
    message.append(key).append("` must be a string");
    return Unexpected(std::move(message));
  }
  return value.get<std::string>();
}

// A null pointer stands for an absent field. A JSON null is also accepted for the subtitle, but
// for keywords it fails the array check.
Expected<void, std::string> read_optional_fields(const Json* subtitle, const Json* keywords,
                                                 RankInput& out) {
  if (subtitle != nullptr && !subtitle->is_null()) {
    auto text = read_text(*subtitle, "subtitle");
    if (!text) return Unexpected(std::move(text).error());
    out.subtitle = std::move(*text);
  }
  if (keywords != nullptr) {
    if (!keywords->is_array())
      return Unexpected(std::string("`keywords` must be an array of strings"));
    out.keywords.reserve(keywords->size());
    for (const Json& keyword : *keywords) {
      if (!keyword.is_string()) {
        return Unexpected(std::string("`keywords` must be an array of strings"));
      }
      out.keywords.push_back(keyword.get<std::string>());
    }
  }
  return {};
}

}  // namespace

Expected<RankInput, std::string> rank_input_from_json(const Json& value) {
  RankInput out;
  const Json* id = nullptr;
  const Json* title = nullptr;
  const Json* subtitle = nullptr;
  const Json* keywords = nullptr;
  if (value.is_object()) {
    // The pointers found here refer into `value`, so they hold only while it is unchanged. Other
    // members of the object are ignored.
    auto find = [&value](const char* key) -> const Json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    id = find("id");
    title = find("title");
    subtitle = find("subtitle");
    keywords = find("keywords");
    // Only presence is tested here, so that the dereferences further down are valid; an id of JSON
    // null passes this and is refused by read_text.
    if (id == nullptr) return Unexpected(std::string("missing field `id`"));
    if (title == nullptr) return Unexpected(std::string("missing field `title`"));
  } else if (value.is_array()) {
    // Positions are id, title, subtitle, keywords. To give keywords without a subtitle, a caller
    // puts null in third place: ["a", "Title", null, ["k"]].
    if (value.size() < 2 || value.size() > 4) {
      return Unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected an array of 2 to 4 elements");
    }
    id = &value[0];
    title = &value[1];
    if (value.size() > 2) subtitle = &value[2];
    if (value.size() > 3) keywords = &value[3];
  } else {
    return Unexpected(std::string("an item must be an object or an array"));
  }
  auto id_text = read_text(*id, "id");
  if (!id_text) return Unexpected(std::move(id_text).error());
  auto title_text = read_text(*title, "title");
  if (!title_text) return Unexpected(std::move(title_text).error());
  out.id = std::move(*id_text);
  out.title = std::move(*title_text);
  if (auto rest = read_optional_fields(subtitle, keywords, out); !rest) {
    return Unexpected(std::move(rest).error());
  }
  return out;
}

// By hand: the tier is written as its ordinal.
void to_json(Json& out, const TierResult& result) {
  out = Json{{"id", result.id}, {"tier", ordinal(result.tier)}};
}

// Gives one result per item in input order, FrecencyOnly items included.
std::vector<TierResult> classify_many(std::string_view query, std::span<const RankInput> items) {
  std::vector<TierResult> results;
  results.reserve(items.size());
  Classifier classifier(query);
  for (const RankInput& item : items) {
    results.push_back({item.id, classifier.tier({item.title, item.subtitle, item.keywords})});
  }
  return results;
}

std::vector<std::string> rank_ids(std::string_view query, std::span<const RankInput> items) {
  std::vector<std::string> ids;
  Classifier classifier(query);
  if (classifier.query_is_blank()) {
    ids.reserve(items.size());
    for (const RankInput& item : items) ids.push_back(item.id);
    return ids;
  }
  // The lower-cased titles of the kept items share one buffer.
  struct Ranked {
    Tier tier;
    std::int64_t score;
    // Offsets rather than views, because `titles` may reallocate while later items are appended.
    std::size_t title_begin, title_end;
    // Points into the caller's span, whose items must stay in place until the ids are copied out.
    const RankInput* item;
  };
  std::vector<Ranked> ranked;
  std::string titles;
  for (const RankInput& item : items) {
    const auto [tier, score] =
        classifier.tier_and_score({item.title, item.subtitle, item.keywords});
    if (tier == Tier::FrecencyOnly) continue;
    const std::size_t begin = titles.size();
    append_lower(item.title, titles);
    ranked.push_back({tier, score, begin, titles.size(), &item});
  }
  // Views are made only once the buffer has stopped growing, and the sort never changes it.
  auto title = [&titles](const Ranked& r) {
    return std::string_view(titles).substr(r.title_begin, r.title_end - r.title_begin);
  };
  // Stability is the last tie-break: items equal in tier, score and lower-cased title keep their
  // input order.
  std::stable_sort(ranked.begin(), ranked.end(), [&title](const Ranked& a, const Ranked& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    if (a.score != b.score) return a.score > b.score;
    return title(a) < title(b);  // byte order: char_traits<char> compares as unsigned
  });
  ids.reserve(ranked.size());
  for (const Ranked& entry : ranked) ids.push_back(entry.item->id);
  return ids;
}

}  // namespace kelvo::search
