#pragma once
// The engine's grammar, evaluated while it is read:
//   text       := sum [ ("to" | "in" | "->") target ] end
//   sum        := product { ("+" | "-") product }
//   product    := implicit { ("*" | "/" | "mod") implicit }
//   implicit   := unary { operand }            "5 km", "2 pi", "3(4)"
//   unary      := ("-" | "+") unary | power
//   power      := postfix [ "^" unary ]        right-associative
//   postfix    := atom { "!" | "%" | "²" | "³" }
//   atom       := number | word | word "(" sum { "," sum } ")" | "(" sum ")"

#include <string>
#include <string_view>

#include "engine/quantity.h"

namespace kelvo::calculator::engine {

class Context;

std::string evaluate_text(const Context& context, std::string_view text,
                          const Interrupt& interrupt);
Quantity evaluate_expression(const Context& context, std::string_view text,
                             const Interrupt& interrupt);

}  // namespace kelvo::calculator::engine
