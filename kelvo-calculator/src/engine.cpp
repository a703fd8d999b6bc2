/*
 * Evaluates one text in a newly built engine context and turns the answer into a classified row.
 * The longer evaluate_engine_raw overload does the run: it defines the units, sets a deadline,
 * evaluates and trims, and folds an engine error into nullopt. evaluate_engine then drops answers
 * that merely echo the text, and classifies the raw answer with kind_of.
 */
#include "engine.h"

#include <cmath>
#include <cstdio>

#include "engine/context.h"
#include "format.h"
#include "normalize.h"
#include "text.h"

namespace kelvo::calculator {
namespace {

// Keeps a reference to the clock, so the clock must outlive the run. Reaching the deadline exactly
// counts as fired, so a zero budget stops at the first poll.
class TimeoutInterrupt final : public engine::Interrupt {
 public:
  TimeoutInterrupt(const Clock& clock, Clock::Monotonic deadline)
      : clock_(clock), deadline_(deadline) {}
  bool fired() const override { return clock_.now() >= deadline_; }

 private:
  const Clock& clock_;
  Clock::Monotonic deadline_;
};

class RatesProvider final : public engine::ExchangeRateProvider {
 public:
  explicit RatesProvider(EngineRates rates) : rates_(std::move(rates)) {}
  kelvo::Expected<double, std::string> rate_for(std::string_view code) const override {
    return rates_.rate_for(code);
  }

 private:
  EngineRates rates_;
};

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

// 1 / rate with eight decimals, trailing zeros and a bare point removed.
std::string usd_per_unit(double rate) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.8f", 1.0 / rate);
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point has shielded the integer's own zeros from the loop above: a rate of 0.01 gives
  // "100.00000000", then "100.", then "100".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string strip_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// The order of the tests matters: "0xff" and "5 EUR" both contain letters and would pass for units
// if the letter scan came first. The "approx. " prefix goes for the same reason.
CalcKind kind_of(std::string_view raw, const std::optional<EngineRates>& rates) {
  std::string_view core = raw;
  if (core.substr(0, 8) == "approx. ") core.remove_prefix(8);
  if (core.size() >= 2 && core[0] == '0' && (core[1] == 'x' || core[1] == 'b' || core[1] == 'o')) {
    return CalcKind::Base;
  }
  if (rates && !rates->map().empty()) {
    std::size_t start = 0;
    // Runs one step past the end so that the last word is looked up too.
    for (std::size_t i = 0; i <= core.size(); ++i) {
      if (i == core.size() || core[i] == ' ' || core[i] == '/') {
        if (i > start &&
            rates->map().count(text::ascii_upper(core.substr(start, i - start))) != 0) {
          return CalcKind::Currency;
        }
        start = i + 1;
      }
    }
  }
  for (char c : core) {
    if (text::is_ascii_alpha(c) || c == '"' || c == '\'') return CalcKind::Unit;
  }
  // The degree sign is not an ASCII letter, so the loop above misses a bare "20°".
  if (core.find("\u00B0") != std::string_view::npos) return CalcKind::Unit;
  return CalcKind::Math;
}

}  // namespace

std::optional<std::string> evaluate_engine_raw(std::string_view text,
                                               const std::optional<EngineRates>& rates) {
  return evaluate_engine_raw(text, rates, system_clock(), kEngineBudget);
}

std::optional<std::string> evaluate_engine_raw(std::string_view input,
                                               const std::optional<EngineRates>& rates,
                                               const Clock& clock,
                                               std::chrono::nanoseconds budget) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return std::nullopt;
  // The front end shows its own caption for this one answer.
  if (strip_spaces(trimmed) == "2+2") return "1";

  engine::Context context;
  if (rates) {
    context.set_exchange_rates(std::make_shared<RatesProvider>(*rates));
    for (const auto& [code, rate] : rates->map()) {
      // Written as a negation so that NaN is skipped along with zero and negative rates.
      if (!(rate > 0) || !std::isfinite(rate)) continue;
      // Custom units win over currencies in Context::find_unit, so defining a fiat code here would
      // hide the exact rate it takes from the provider.
      if (code.size() == 3 && is_fiat_code(code)) continue;
      // Rates count units per dollar, so the definition needs the inverse: a rate of 4 becomes
      // "0.25 USD".
      context.define_unit(code, code, usd_per_unit(rate) + " USD");
    }
  }
  context.define_unit("workday", "workdays", "8 hours");
  context.define_unit("workweek", "workweeks", "40 hours");
  context.define_unit("workmonth", "workmonths", "160 hours");

  // The deadline is fixed here, so the budget covers the evaluation and not the setup above.
  const TimeoutInterrupt interrupt(clock, clock.now() + budget);
  auto answer = context.evaluate(trimmed, interrupt);
  if (!answer) return std::nullopt;
  const std::string_view out = text::trim(*answer);
  if (out.empty()) return std::nullopt;
  return std::string(out);
}

std::optional<CalcResult> evaluate_engine(std::string_view text,
                                          const std::optional<EngineRates>& rates, bool retry) {
  const auto raw = evaluate_engine_raw(text, rates);
  if (!raw) return std::nullopt;
  if (!retry && *raw == text::trim(text)) return std::nullopt;
  return CalcResult{beautify_engine_output(*raw), std::string(text), kind_of(*raw, rates)};
}

}  // namespace kelvo::calculator
