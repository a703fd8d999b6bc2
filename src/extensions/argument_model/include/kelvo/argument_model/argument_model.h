#pragma once
// A command's argument form, resolved: from the declared arguments, the
// remembered values and what the form holds now, the initial value of every
// field, which values count as the user's, which required fields are still
// missing (as shown, as supplied, as passed through), whether the "at least
// one of" group is met, and the typed payload to run the command with.
// Pure: no state, no storage, safe on any thread.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/extension_manifest/declarations.h"

namespace kelvo::argument_model {

using extension_manifest::CommandArgument;
using NamedValues = std::map<std::string, std::string, std::less<>>;

struct ResolveArgumentModelRequest {
  std::vector<CommandArgument> args;
  NamedValues persisted;  // remembered last-used values
  NamedValues values;     // what the form holds now
  std::vector<std::string> edited;
  std::vector<std::string> confirmed;
  std::optional<std::vector<std::string>> require_any_of;
};

// A text, or a number (written as null when not finite).
using ArgumentPayloadValue = std::variant<std::string, double>;

struct ArgumentModelResolution {
  NamedValues seeds;
  std::vector<std::string> seeded_from_user;
  std::vector<std::string> last_used_fields;
  NamedValues user_supplied;
  NamedValues acknowledged;
  std::vector<std::string> unfilled_required_visible;
  std::vector<std::string> unfilled_required;
  std::vector<std::string> unfilled_required_acknowledged;
  bool require_any_of_unsatisfied = false;
  std::map<std::string, ArgumentPayloadValue, std::less<>> payload;
};

ArgumentModelResolution resolve(const ResolveArgumentModelRequest& request);

// A text default as itself, any other as compact JSON (2.0 stays "2.0");
// no default: "".
std::string default_as_string(const CommandArgument& declaration);
// Not a password, seeded from the last-used value, and that value not blank.
bool seed_is_user_supplied(const CommandArgument& declaration, const NamedValues& persisted);
// Required declarations whose value in `values` is missing or blank, in order.
std::vector<std::string> unfilled_required_args(const std::vector<CommandArgument>& declarations,
                                                const NamedValues& values);

// The request as an object of its six keys or an array of their values in
// order; a malformed one is refused naming the fault.
Expected<ResolveArgumentModelRequest, std::string> read_resolve_request(const kelvo::Json& json);
KELVO_VALUE_READER(ResolveArgumentModelRequest, read_resolve_request);
void to_json(kelvo::Json& json, const ArgumentModelResolution& resolution);

}  // namespace kelvo::argument_model
