/*
 * Looks up unit names for the evaluator and is the boundary where engine exceptions become error
 * values. Custom units are stored as text and evaluated on first use by the same engine, with the
 * result cached in the unit. An unknown word yields nullopt, while a listed currency without a
 * usable rate throws and ends the run.
 */
#include "engine/context.h"

#include <cmath>
#include <new>

#include "currency_codes.h"
#include "engine/parser.h"
#include "text.h"

namespace kelvo::calculator::engine {
namespace {

constexpr std::size_t kMaxTextBytes = 10000;

// Used for unit definitions, because find_unit has no interrupt to pass on.
struct NeverFires final : Interrupt {
  bool fired() const override { return false; }
};

// The rate as the service wrote it: 0.92 is 92/100, not the binary double
// nearest to it, so that 100 USD is exactly 92 EUR.
Number exact_decimal(double value) {
  std::string digits = text::shortest_decimal(value);
  const auto dot = digits.find('.');
  std::size_t places = 0;
  if (dot != std::string::npos) {
    places = digits.size() - dot - 1;
    digits.erase(dot, 1);
  }
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, places);
  // Base 10 is explicit because the digits can start with a zero: 0.92 arrives as "092" over 100,
  // and a leading zero would otherwise mean octal.
  return Number(mpq_class(mpz_class(digits, 10), scale));
}

}  // namespace

void Context::set_exchange_rates(std::shared_ptr<const ExchangeRateProvider> provider) {
  rates_ = std::move(provider);
}

void Context::define_unit(std::string singular, std::string plural, std::string definition) {
  custom_.push_back(
      {std::move(singular), std::move(plural), std::move(definition), std::nullopt, false});
}

std::optional<UnitDef> Context::resolve(const CustomUnit& unit, std::string_view written) const {
  if (!unit.value) {
    // Without this guard two units defined by each other would recurse until the stack ran out.
    if (unit.resolving) return std::nullopt;  // defined in terms of itself
    unit.resolving = true;
    try {
      const NeverFires never;
      const Quantity q = evaluate_expression(*this, unit.definition, never);
      unit.value.emplace(q.value, q.dimension);
    } catch (const EngineError&) {
      // Cleared on failure as well, or the flag would outlast the attempt. The failure itself is
      // not cached, so the next use evaluates the definition again.
      unit.resolving = false;
      return std::nullopt;
    }
    unit.resolving = false;
  }
  // Carries the name as the user wrote it, so singular and plural share one cached value but keep
  // their own spelling.
  return UnitDef{std::string(written), unit.value->first, Number(), unit.value->second};
}

std::optional<UnitDef> Context::find_unit(std::string_view word) const {
  // The first match wins, so an earlier definition hides a later one of the same name.
  for (const CustomUnit& u : custom_) {
    if (u.singular == word || u.plural == word) return resolve(u, word);
  }
  if (auto unit = find_catalogue_unit(word)) return unit;
  // Currencies only in upper case: "cup" is the measure, "CUP" the peso.
  if (!rates_ || !listed_fiat(word)) return std::nullopt;
  const auto currency = Dimension::of(BaseDimension::Currency);
  if (word == "USD") return UnitDef{"USD", Number::integer(1), Number(), currency};
  const auto rate = rates_->rate_for(word);
  if (!rate) fail(rate.error());
  if (!(*rate > 0) || !std::isfinite(*rate)) fail("no exchange rate for " + std::string(word));
  // The factor is dollars per unit: a rate of 0.92 EUR gives 25/23, and 100 USD divided by that is
  // exactly 92 EUR.
  return UnitDef{std::string(word), Number::integer(1) / exact_decimal(*rate), Number(), currency};
}

kelvo::Expected<std::string, std::string> Context::evaluate(std::string_view text,
                                                            const Interrupt& interrupt) const {
  if (text.size() > kMaxTextBytes) return kelvo::Unexpected(std::string("text too long"));
  try {
    return evaluate_text(*this, text, interrupt);
  } catch (const EngineError& e) {
    // bad_alloc and EngineError both derive from std::exception, so the general handler has to
    // stay last.
    return kelvo::Unexpected(std::string(e.what()));
  } catch (const std::bad_alloc&) {
    return kelvo::Unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    return kelvo::Unexpected(std::string(e.what()));
  }
}

}  // namespace kelvo::calculator::engine
