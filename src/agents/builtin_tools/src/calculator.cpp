#include <cmath>

#include "expression.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "schema.h"

namespace kelvo::builtin_tools {
namespace {

class CalculatorTool final : public BuiltinTool {
 public:
  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "calculator", "Calculator", "Evaluate a mathematical expression.",
        object_schema({{"expression", "string", "Math expression to evaluate, e.g. '2 + 2 * 3'"}},
                      {"expression"}));
  }

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    co_return calculate(arguments);
  }

 private:
  static ToolOutcome calculate(const kelvo::Json& arguments) {
    const auto* expression = string_argument(arguments, "expression");
    if (!expression) return Unexpected(missing_string_argument("expression"));
    auto evaluated = evaluate_expression(*expression);
    if (!evaluated)
      return Unexpected(AppError::validation("invalid expression: " + evaluated.error()));
    const auto& value = evaluated->value;
    if (const auto* text = std::get_if<std::string>(&value)) return kelvo::Json(*text);
    if (const auto* number = std::get_if<double>(&value))
      return std::isfinite(*number) ? kelvo::Json(*number) : kelvo::Json(nullptr);
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return kelvo::Json(*integer);
    if (const auto* boolean = std::get_if<bool>(&value)) return kelvo::Json(*boolean);
    return Unexpected(AppError::validation("expression returned an unsupported type"));
  }
};

}  // namespace

std::shared_ptr<BuiltinTool> make_calculator_tool() { return std::make_shared<CalculatorTool>(); }

}  // namespace kelvo::builtin_tools
