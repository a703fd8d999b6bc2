#pragma once
// One run's engine: the exchange-rate provider, the custom units of the run,
// and evaluation under an interrupt. A context is built per run and dropped
// after it; nothing is shared between runs but the provider.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/units.h"
#include "kelvo/base/expected.h"

namespace kelvo::calculator::engine {

// Units of a currency worth one US dollar, or why there is no such rate.
class ExchangeRateProvider {
 public:
  virtual ~ExchangeRateProvider() = default;
  virtual kelvo::Expected<double, std::string> rate_for(std::string_view code) const = 0;
};

class Context {
 public:
  void set_exchange_rates(std::shared_ptr<const ExchangeRateProvider> provider);
  // `definition` is an engine text such as "8 hours", evaluated when the unit
  // is first used; a definition that does not evaluate makes the unit unknown.
  void define_unit(std::string singular, std::string plural, std::string definition);

  // The answer's text ("1.5 km", "approx. 0.3333333333", "0xff") or the error's.
  kelvo::Expected<std::string, std::string> evaluate(std::string_view text,
                                                     const Interrupt& interrupt) const;

  // Custom units first, then the catalogue, then currencies from the provider.
  std::optional<UnitDef> find_unit(std::string_view word) const;

 private:
  struct CustomUnit {
    std::string singular, plural, definition;
    // Filled on first use; a context belongs to one run on one thread.
    mutable std::optional<std::pair<Number, Dimension>> value;
    mutable bool resolving = false;
  };
  std::optional<UnitDef> resolve(const CustomUnit& unit, std::string_view written) const;

  std::shared_ptr<const ExchangeRateProvider> rates_;
  std::vector<CustomUnit> custom_;
};

}  // namespace kelvo::calculator::engine
