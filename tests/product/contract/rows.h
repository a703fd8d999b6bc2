#pragma once
// What a command's schema cannot tell the contract test: arguments that make
// a valid call useful (a real path in the throw-away home, a value a command
// restricts), the commands whose accepted calls would act on the machine,
// the key orders a reply must keep, and the refusals a command's own checks give.

#include <span>
#include <string_view>
#include <vector>

namespace kelvo::contract {

enum class Handling {
  Call,          // the valid call, twice, then every variation
  RefusalsOnly,  // acts on the machine or ends kelvo: only calls that must be refused
  Once,          // a long poll: one valid call, answered by what is queued; a second would wait
};

struct Before {
  std::string_view command;
  std::string_view args;
};

// A call that must be refused with an answer naming `text`.
struct Refusal {
  std::string_view args;  // whole, not laid over the valid call's; "$HOME" as below
  std::string_view text;
};

// An object deeper in a reply, which the row's keys do not reach.
struct Nested {
  std::string_view at;  // a JSON pointer into the result, e.g. "/0/children/0"
  std::vector<std::string_view> keys;
};

struct Row {
  std::string_view command;
  Handling handling = Handling::Call;
  // JSON laid over the schema's plain values; "$HOME" stands for the throw-away home.
  std::string_view args = "{}";
  // The first valid call's reply keys in order (of its first element, for an
  // array); that call must succeed. A reply whose type is described needs none:
  // every reply is held against its description.
  std::vector<std::string_view> keys = {};
  // Calls made once before the row's own, e.g. to create what it reads; each must succeed.
  std::vector<Before> before = {};
  // Calls the command's own checks must refuse, made after the variations.
  std::vector<Refusal> refusals = {};
  // Objects inside that first reply, their keys in order; each must be there and not null.
  std::vector<Nested> nested = {};
};

std::span<const Row> rows();

}  // namespace kelvo::contract
