#include "kelvo/extension_manifest/walkthrough_decl.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json_text.h"
#include "record_fields.h"

namespace kelvo::extension_manifest {

namespace {

constexpr std::array<std::string_view, 4> kRuleTypes = {"launch", "count", "state", "manual"};
constexpr std::array<std::string_view, 5> kRuleKeys = {"target", "times", "distinctDays", "probe",
                                                       "atLeast"};

bool is_rule_key(std::string_view key) {
  return std::find(kRuleKeys.begin(), kRuleKeys.end(), key) != kRuleKeys.end();
}

// The members a rule knows, gathered before its "type" is known: it may come last.
using RuleMembers = std::map<std::string, kelvo::Json, std::less<>>;

std::string text_member(detail::Cursor& cursor, const RuleMembers& members, std::string_view key) {
  const auto found = members.find(key);
  if (found == members.end()) cursor.fail("missing field `" + std::string(key) + "`");
  if (!found->second.is_string())
    cursor.fail("invalid type for `" + std::string(key) + "`, expected a string");
  return found->second.get<std::string>();
}

// Counts are u32 written as plain integers: no sign, fraction or exponent.
std::optional<std::uint32_t> count_member(detail::Cursor& cursor, const RuleMembers& members,
                                          std::string_view key) {
  const auto found = members.find(key);
  if (found == members.end() || found->second.is_null()) return std::nullopt;
  const kelvo::Json& value = found->second;
  if (!value.is_number_unsigned() ||
      value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    cursor.fail("invalid value for `" + std::string(key) +
                "`, expected an integer from 0 to 4294967295");
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

}  // namespace

namespace detail {

CompletionRule read_completion(Cursor& cursor, const fields::Options&) {
  if (cursor.peek() != '{') cursor.fail_type("internally tagged enum CompletionRule");
  std::optional<std::string> type;
  RuleMembers members;
  cursor.each_member([&](const std::string& key) {
    if (key == "type") {
      if (type) cursor.fail("duplicate field `type`");
      type = cursor.read_string();
    } else if (is_rule_key(key)) {
      if (members.contains(key)) cursor.fail("duplicate field `" + key + "`");
      members.emplace(key, cursor.read_value(true));
    } else {
      cursor.skip_value();
    }
  });
  if (!type) cursor.fail("missing field `type`");
  if (*type == "launch") return LaunchRule{text_member(cursor, members, "target")};
  if (*type == "count") {
    return CountRule{text_member(cursor, members, "target"), count_member(cursor, members, "times"),
                     count_member(cursor, members, "distinctDays")};
  }
  if (*type == "state") {
    return StateRule{text_member(cursor, members, "probe"),
                     count_member(cursor, members, "atLeast")};
  }
  if (*type == "manual") return ManualRule{};
  cursor.fail("unknown variant `" + *type +
              "`, expected one of `launch`, `count`, `state`, `manual`");
}

}  // namespace detail

const std::string* rule_target(const CompletionRule& rule) {
  if (const auto* launch = std::get_if<LaunchRule>(&rule)) return &launch->target;
  if (const auto* count = std::get_if<CountRule>(&rule)) return &count->target;
  return nullptr;
}

Expected<std::vector<WalkthroughContribution>, ReadError> read_contributions(
    const kelvo::Json& value) {
  return detail::read_document(kelvo::dump_sorted_lossy(value), false,
                               detail::read_fields<std::vector<WalkthroughContribution>>);
}

Expected<WalkthroughContribution, ReadError> read_contribution(const kelvo::Json& value) {
  return detail::read_document(kelvo::dump_sorted_lossy(value), false,
                               detail::read_fields<WalkthroughContribution>);
}

Expected<CompletionRule, ReadError> read_completion_rule_text(std::string_view text) {
  return detail::read_document(text, true, [](detail::Cursor& cursor) {
    return detail::read_completion(cursor, detail::kRecordOptions);
  });
}

Expected<WalkthroughTaskDecl, ReadError> read_task_decl_text(std::string_view text) {
  return detail::read_document(text, true, detail::read_fields<WalkthroughTaskDecl>);
}

kelvo::Json completion_rule_json(const CompletionRule& rule) {
  const auto count = [](const std::optional<std::uint32_t>& n) {
    return n ? kelvo::Json(*n) : kelvo::Json(nullptr);
  };
  kelvo::Json out = kelvo::Json::object();
  out["type"] = kRuleTypes[rule.index()];
  if (const auto* launch = std::get_if<LaunchRule>(&rule)) {
    out["target"] = launch->target;
  } else if (const auto* counted = std::get_if<CountRule>(&rule)) {
    out["target"] = counted->target;
    out["times"] = count(counted->times);
    out["distinctDays"] = count(counted->distinct_days);
  } else if (const auto* state = std::get_if<StateRule>(&rule)) {
    out["probe"] = state->probe;
    out["atLeast"] = count(state->at_least);
  }
  return out;
}

void to_json(kelvo::Json& out, const CompletionRule& rule) { out = completion_rule_json(rule); }

KELVO_FIELDS_TO_JSON(WalkthroughTaskDecl);

}  // namespace kelvo::extension_manifest
