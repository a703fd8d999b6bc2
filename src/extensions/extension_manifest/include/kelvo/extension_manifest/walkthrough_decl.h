#pragma once
// The walkthrough tasks a manifest declares: each task with the rule that
// completes it, tagged by "type" ("launch", "count", "state", "manual"), and
// the per-extension lists the front end hands back. A rule ignores keys its
// variant does not know; a task refuses them. Both are written back with
// every key present, absent values as null, so the written form reads back
// the same.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_manifest/declarations.h"

namespace kelvo::extension_manifest {

// Complete after one launch of an item whose id matches the glob `target`.
struct LaunchRule {
  std::string target;
  bool operator==(const LaunchRule&) const = default;
};

// Complete after `times` matching launches on `distinct_days` days.
struct CountRule {
  std::string target;
  std::optional<std::uint32_t> times;
  std::optional<std::uint32_t> distinct_days;
  bool operator==(const CountRule&) const = default;
};

// Complete once the named probe value reaches `at_least`.
struct StateRule {
  std::string probe;
  std::optional<std::uint32_t> at_least;
  bool operator==(const StateRule&) const = default;
};

// Completed by the user only.
struct ManualRule {
  bool operator==(const ManualRule&) const = default;
};

using CompletionRule = std::variant<LaunchRule, CountRule, StateRule, ManualRule>;

struct WalkthroughTaskDecl {
  std::string id;
  std::string title;
  std::string summary;
  std::string body;
  std::optional<std::string> icon;
  std::optional<std::string> image;
  std::int32_t order = 0;
  CompletionRule completion;
  bool operator==(const WalkthroughTaskDecl&) const = default;
};

struct WalkthroughContribution {
  std::string extension_id;
  std::vector<WalkthroughTaskDecl> tasks;
};

// The glob a launch or count rule matches launched items against.
const std::string* rule_target(const CompletionRule& rule);

// One contribution as the IPC layer parsed it, by the manifest's reader: its
// completion rule is a union tagged by "type", which no description states.
Expected<WalkthroughContribution, ReadError> read_contribution(const kelvo::Json& value);
KELVO_VALUE_READER(WalkthroughContribution, read_contribution);
// The contributions as the IPC layer parsed them.
Expected<std::vector<WalkthroughContribution>, ReadError> read_contributions(
    const kelvo::Json& value);
// One rule or one declaration as text, with nothing but white space after it.
Expected<CompletionRule, ReadError> read_completion_rule_text(std::string_view text);
Expected<WalkthroughTaskDecl, ReadError> read_task_decl_text(std::string_view text);

kelvo::Json completion_rule_json(const CompletionRule& rule);
// By hand, as completion_rule_json: a tagged union whose "type" names the rule.
void to_json(kelvo::Json& out, const CompletionRule& rule);
void to_json(kelvo::Json& out, const WalkthroughTaskDecl& task);

}  // namespace kelvo::extension_manifest
