#pragma once
// Requests derived from a command's argument schema: one that decodes, and
// variations of it, each key in turn taken to the edges of its kind, given
// the wrong type or left out.

#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/ipc/args_schema.h"

namespace kelvo::contract {

// What a variation must get back: any well-formed reply, or a refusal.
enum class Expect { AnyReply, Refusal };

struct Variation {
  std::string label;  // e.g. "path: 64 KiB string"
  kelvo::Json args;
  Expect expect = Expect::AnyReply;
  std::string refusal_text{};  // set: the refusal must name it
};

// Every required key with a plain value of its kind, then `overrides` laid
// over it key by key.
kelvo::Json valid_args(const ipc::ArgsSchema* schema, const kelvo::Json& overrides);

// Variations of `valid` over every top-level key the schema names and the
// keys of the described structs it holds, alone or in lists and maps, and one
// unknown key. `refusals_only` keeps the ones that must be refused, for
// commands whose accepted calls would act on the machine.
std::vector<Variation> variations(const ipc::ArgsSchema* schema, const kelvo::Json& valid,
                                  bool refusals_only);

}  // namespace kelvo::contract
