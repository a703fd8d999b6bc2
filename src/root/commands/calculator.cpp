// Commands of the calculator: evaluate a query, configure, refresh the rates.

#include "command_sets.h"
#include "kelvo/calculator/calculator_state.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::commands {

namespace {

using calculator::CalculatorState;

struct EvaluateArgs {
  std::string query;
};
KELVO_FIELDS(EvaluateArgs, query);

struct ConfigureArgs {
  std::optional<double> ttl_hours;
  std::optional<std::string> preferred_currency;
  std::optional<std::string> number_format;
};
KELVO_FIELDS(ConfigureArgs, ttl_hours, preferred_currency, number_format);

kelvo::Json calculator_evaluate(const EvaluateArgs& args, CalculatorState& state) {
  kelvo::Json answers = kelvo::Json::array();
  if (auto answer = state.evaluate(args.query)) answers.push_back(*answer);
  return answers;
}

void calculator_configure(ConfigureArgs args, CalculatorState& state) {
  state.configure(args.ttl_hours, std::move(args.preferred_currency),
                  std::move(args.number_format));
}

void calculator_refresh_rates(CalculatorState& state) { state.ensure_rates_fresh(); }

}  // namespace

const ipc::CommandSet kCalculatorCommands = {
    {"calculator_evaluate", ipc::Async, ipc::bind<&calculator_evaluate>},
    {"calculator_configure", ipc::Async, ipc::bind<&calculator_configure>},
    {"calculator_refresh_rates", ipc::Async, ipc::bind<&calculator_refresh_rates>},
};

}  // namespace kelvo::commands
