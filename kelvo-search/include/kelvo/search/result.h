#pragma once
// The rows and replies of the launcher's searches on the wire. Optional
// fields without a value are left out; scores are written in the shortest
// form that reads back as the same single-precision value, null when not finite.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/search/icon.h"

namespace kelvo::search {

struct SearchResult {
  std::string object_id;
  std::string name;
  std::string result_type;  // "application", "command", "file", or an external row's kind
  float score = 0.0f;
  std::optional<std::string> path;
  std::optional<ResolvedIcon> icon;
  std::optional<std::string> extension_id;
  std::optional<std::string> description;
  std::optional<std::string> type_label;
  bool has_arguments = false;
  bool favorite = false;
  std::optional<std::string> style;
  std::optional<std::string> alias;
  std::uint8_t tier = 6;
  bool is_running = false;
};

enum class ResultPriority { Top };
std::string_view to_string(ResultPriority priority);

// A row that a front-end feature or an extension contributes; read only.
struct ExternalSearchResult {
  std::string object_id;
  std::string name;
  std::optional<std::string> description;
  std::string result_type;
  float score = 0.0f;
  std::optional<std::string> icon;
  std::optional<std::string> extension_id;
  std::optional<std::string> category;
  std::optional<std::string> style;
  std::optional<ResultPriority> priority;
};

struct AliasMatch {
  std::string object_id;
  std::string item_type;
  bool auto_execute = false;
};
KELVO_FIELDS(AliasMatch, object_id, item_type, auto_execute);

struct ScopeHint {
  std::string extension_id;
  std::string extension_name;
};
KELVO_FIELDS(ScopeHint, extension_id, extension_name);

struct MergedSearchResponse {
  std::vector<SearchResult> results;
  std::optional<AliasMatch> alias_match;
  std::optional<ScopeHint> scope_hint;
};
KELVO_FIELDS(MergedSearchResponse, results, alias_match, scope_hint);
KELVO_FIELD_OMITTED_WHEN_ABSENT(MergedSearchResponse, alias_match);
KELVO_FIELD_OMITTED_WHEN_ABSENT(MergedSearchResponse, scope_hint);

void to_json(kelvo::Json& out, const SearchResult& row);
void to_json(kelvo::Json& out, const AliasMatch& match);
void to_json(kelvo::Json& out, const ScopeHint& hint);
void to_json(kelvo::Json& out, const MergedSearchResponse& response);
// The reply's compact JSON text appended to `out`, byte for byte what
// to_json_text writes of its to_json tree, without building the tree.
void append_json_text(std::string& out, const MergedSearchResponse& response);

// Object form, or positional array of 5 to 10 values in field order.
Expected<ExternalSearchResult, std::string> external_result_from_json(const kelvo::Json& value);
KELVO_VALUE_READER(ExternalSearchResult, external_result_from_json);

// The shortest decimal text that reads back as the same float; "null" when
// the value is not finite.
std::string format_score(float score);

}  // namespace kelvo::search
