/*
 * Derives test arguments from a command's schema. valid_args() fills the required keys through
 * plain_value() and lays the overrides on top; variations() then changes a fresh copy of such
 * arguments for each entry it returns. Left out keys and wrong types expect a refusal, edge values
 * and an unknown key accept any reply. vary_members() carries the first two into described
 * structs. Without a schema, only the overrides and the unknown key variation remain.
 */
#include "requests.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace kelvo::contract {
namespace {

using ipc::ValueKind;
using ipc::ValueSchema;

// Builds the least value that fits: lists and maps stay empty, and a struct gets its required
// fields only, each built by the same method. The descent has no depth limit, so required fields
// must not lead back to their own struct.
kelvo::Json plain_value(const ValueSchema* schema) {
  if (!schema) return kelvo::Json::object();
  switch (schema->kind) {
    case ValueKind::Boolean:
      return false;
    case ValueKind::Integer:
      // A described maximum of 0 gives 0, one of 10 gives 1.
      return schema->max >= 1 ? 1 : 0;
    case ValueKind::Number:
      return 1.0;
    case ValueKind::String:
      return "contract";
    case ValueKind::Array:
      return kelvo::Json::array();
    case ValueKind::Map:
    case ValueKind::Any:
      return kelvo::Json::object();
    case ValueKind::Object: {
      auto object = kelvo::Json::object();
      for (const auto& field : schema->fields)
        if (field.required) object[std::string(field.key)] = plain_value(field.value);
      return object;
    }
  }
  return nullptr;
}

// A value no decoder of that kind may take; none for a value of any kind.
std::optional<kelvo::Json> wrong_type(ValueKind kind) {
  // The texts "true" and "1" look like the value wanted, so a decoder that quietly converts texts
  // is caught as well.
  switch (kind) {
    case ValueKind::Boolean:
      return "true";
    case ValueKind::Integer:
    case ValueKind::Number:
      return "1";
    case ValueKind::String:
      return 1;
    case ValueKind::Array:
      return kelvo::Json::object({{"contract", 1}});
    case ValueKind::Map:
    case ValueKind::Object:
      return kelvo::Json::array({1});
    case ValueKind::Any:
      return std::nullopt;
  }
  return std::nullopt;
}

// Built on first use and kept until the program ends, which lets edges_of() hand out a pointer to
// it.
const std::vector<std::pair<std::string, kelvo::Json>>& edge_strings() {
  static const std::vector<std::pair<std::string, kelvo::Json>> strings = {
      {"empty string", ""},
      {"64 KiB string", std::string(64 * 1024, 'a')},
      {"path traversal", "../../etc/passwd"},
      {"right-to-left marks", "\u202Eabc\u200F.txt"},
      {"combining marks", "e\u0301\u0302\u0303"},
      {"emoji", "\U0001F600\U0001F469\u200D\U0001F4BB"},
  };
  return strings;
}

// 2^31 is 2147483648, one more than a signed 32-bit integer holds. The 1 is widened before the
// shift, as a 32-bit one would not have room for the result.
const std::vector<std::pair<std::string, kelvo::Json>>& edge_integers() {
  static const std::vector<std::pair<std::string, kelvo::Json>> integers = {
      {"-1", -1},
      {"0", 0},
      {"2^31", std::int64_t{1} << 31},
      {"2^63-1", std::numeric_limits<std::int64_t>::max()},
  };
  return integers;
}

// Null means the kind has no edge list, and callers test for that before they loop.
const std::vector<std::pair<std::string, kelvo::Json>>* edges_of(ValueKind kind) {
  switch (kind) {
    case ValueKind::String:
      return &edge_strings();
    case ValueKind::Integer:
    case ValueKind::Number:
      return &edge_integers();
    default:
      return nullptr;
  }
}

// How deep the variations follow described structs inside described structs.
constexpr int kNestedDepth = 3;

// Each key of the described struct at `at` in `args` missing or of the wrong
// type, and so on into the structs it holds.
void vary_members(const ValueSchema& schema, const kelvo::Json& args,
                  const kelvo::Json::json_pointer& at, const std::string& label, int depth,
                  std::vector<Variation>& out) {
  for (const auto& member : schema.fields) {
    const std::string inner(member.key);
    const std::string inner_label = label + "." + inner;
    // A member without a described value counts as Any: it can be missing, but has no wrong type.
    const ValueKind kind = member.value ? member.value->kind : ValueKind::Any;
    if (member.required) {
      // The copy is of the whole arguments, not just the struct, because `at` is a pointer from
      // their root.
      auto varied = args;
      varied[at].erase(inner);
      out.push_back({inner_label + ": missing", std::move(varied), Expect::Refusal});
    }
    if (auto wrong = wrong_type(kind)) {
      auto varied = args;
      varied[at / inner] = std::move(*wrong);
      out.push_back({inner_label + ": wrong type", std::move(varied), Expect::Refusal});
    }
    // Callers start at depth 1, so with a limit of 3 the keys of a, a.b and a.b.c are varied,
    // while a.b.c.d is itself dropped or mistyped but not entered. The limit also ends the descent
    // for a struct that can contain itself.
    if (kind == ValueKind::Object && depth < kNestedDepth) {
      auto given = args;
      // An optional struct that was left out is put in first, so that there is something to take
      // keys from.
      if (!given[at].contains(inner) || !given[at][inner].is_object())
        given[at / inner] = plain_value(member.value);
      vary_members(*member.value, given, at / inner, inner_label, depth + 1, out);
    }
  }
}

}  // namespace

kelvo::Json valid_args(const ipc::ArgsSchema* schema, const kelvo::Json& overrides) {
  auto args = kelvo::Json::object();
  if (schema)
    for (const auto& field : schema->fields)
      if (field.required) args[std::string(field.key)] = plain_value(field.value);
  // An override replaces the whole value under its key; a struct given here is not merged with the
  // plain one. Keys the schema does not name are added too.
  for (const auto& [key, value] : overrides.items()) args[key] = value;
  return args;
}

std::vector<Variation> variations(const ipc::ArgsSchema* schema, const kelvo::Json& valid,
                                  bool refusals_only) {
  std::vector<Variation> out;
  if (schema) {
    for (const auto& field : schema->fields) {
      const std::string key(field.key);
      const ValueKind kind = field.value ? field.value->kind : ValueKind::Any;
      if (field.required) {
        auto args = valid;
        args.erase(key);
        out.push_back({key + ": missing", std::move(args), Expect::Refusal});
      }
      if (auto wrong = wrong_type(kind)) {
        auto args = valid;
        args[key] = std::move(*wrong);
        out.push_back({key + ": wrong type", std::move(args), Expect::Refusal});
      }
      // A described struct, given or not, and one as the only element of a
      // list or the only value of a map: each of its keys missing or of the
      // wrong type, at every depth.
      const kelvo::Json::json_pointer at("/" + key);
      if (kind == ValueKind::Object) {
        auto given = valid;
        if (!given.contains(key) || !given[key].is_object()) given[key] = plain_value(field.value);
        vary_members(*field.value, given, at, key, 1, out);
      }
      const ValueSchema* element = field.value ? field.value->element : nullptr;
      if ((kind == ValueKind::Array || kind == ValueKind::Map) && element &&
          element->kind == ValueKind::Object) {
        auto given = valid;
        // The step below the key: index 0 in a list, the key "contract" in a map. For a list
        // "items" the pointer is /items/0 and the label "items[0]"; for a map they are
        // /items/contract and "items.contract".
        const std::string slot = kind == ValueKind::Array ? "0" : "contract";
        given[key] = kind == ValueKind::Array ? kelvo::Json::array({plain_value(element)})
                                              : kelvo::Json::object({{slot, plain_value(element)}});
        const std::string label = kind == ValueKind::Array ? key + "[0]" : key + "." + slot;
        vary_members(*element, given, at / slot, label, 1, out);
      }
      // What comes before this line must be refused, what comes after may be accepted. A new
      // variation that a command could carry out belongs below it.
      if (refusals_only) continue;
      if (const auto* edges = edges_of(kind)) {
        for (const auto& [label, value] : *edges) {
          auto args = valid;
          args[key] = value;
          out.push_back({key + ": " + label, std::move(args), Expect::AnyReply});
        }
      }
      // A list of plain values: each edge as its one element.
      if (kind == ValueKind::Array && field.value->element) {
        // For a list "names" of texts this gives labels such as "names: [empty string]".
        if (const auto* edges = edges_of(field.value->element->kind)) {
          for (const auto& [label, value] : *edges) {
            auto args = valid;
            args[key] = kelvo::Json::array({value});
            out.push_back({key + ": [" + label + "]", std::move(args), Expect::AnyReply});
          }
        }
      }
    }
  }
  // Stands outside the schema test, so a command without a schema gets this variation too.
  if (!refusals_only) {
    auto args = valid;
    args["contractUnknownKey"] = 1;
    out.push_back({"one unknown key", std::move(args), Expect::AnyReply});
  }
  return out;
}

}  // namespace kelvo::contract
