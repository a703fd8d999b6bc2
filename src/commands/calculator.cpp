/*
 * Answers the calculator commands by passing them to the shared CalculatorState. Each handler
 * reads its arguments first, then fetches the state, and returns the first error it meets, so
 * nothing is changed by a call that is refused.
 */
#include "kelvo/commands/calculator.h"

#include "kelvo/calculator/calculator_state.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/router.h"

namespace kelvo::commands {

namespace {

using kelvo::calculator::CalculatorState;
using kelvo::ipc::Call;
using kelvo::ipc::CommandResult;

CommandResult calculator_evaluate(Call& call) {
  auto query = call.required<std::string>("query");
  if (!query) return kelvo::Unexpected(std::move(query).error());
  auto state = call.state<CalculatorState>("state");
  if (!state) return kelvo::Unexpected(std::move(state).error());
  // The answer is a list of none or one: a query the calculator has no answer for gives [], not an
  // error.
  nlohmann::json answers = nlohmann::json::array();
  if (auto answer = (*state)->evaluate(*query)) answers.push_back(*answer);
  return answers;
}

CommandResult calculator_configure(Call& call) {
  auto ttl_hours = call.optional<double>("ttlHours");
  // This catches an argument that could not be read. What was read goes to configure as it is, and
  // only after all three have passed, so a faulty one leaves the settings untouched.
  if (!ttl_hours) return kelvo::Unexpected(std::move(ttl_hours).error());
  auto preferred_currency = call.optional<std::string>("preferredCurrency");
  if (!preferred_currency) return kelvo::Unexpected(std::move(preferred_currency).error());
  auto number_format = call.optional<std::string>("numberFormat");
  if (!number_format) return kelvo::Unexpected(std::move(number_format).error());
  auto state = call.state<CalculatorState>("state");
  if (!state) return kelvo::Unexpected(std::move(state).error());
  (*state)->configure(*ttl_hours, std::move(*preferred_currency), std::move(*number_format));
  // A null reply means success without a value.
  return nullptr;
}

CommandResult calculator_refresh_rates(Call& call) {
  auto state = call.state<CalculatorState>("state");
  if (!state) return kelvo::Unexpected(std::move(state).error());
  (*state)->ensure_rates_fresh();
  return nullptr;
}

}  // namespace

// The names are the ones callers use, and all three handlers are added as async commands.
void register_calculator_commands(kelvo::ipc::Router& router) {
  router.add_async("calculator_evaluate", calculator_evaluate);
  router.add_async("calculator_configure", calculator_configure);
  router.add_async("calculator_refresh_rates", calculator_refresh_rates);
}

}  // namespace kelvo::commands
