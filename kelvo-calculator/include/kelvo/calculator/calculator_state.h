#pragma once
// The calculator's managed state: its settings and its exchange-rate table,
// one instance per process, shared by the calculator commands and the rates
// refresh. Every setting has its own lock, held only to read or replace it;
// nothing is evaluated under a lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "kelvo/calculator/calc_result.h"
#include "kelvo/calculator/eval_context.h"
#include "kelvo/calculator/number_format.h"
#include "kelvo/calculator/rates.h"
#include "kelvo/calculator/rates_fetch.h"

namespace kelvo::calculator {

using RatesFetcher = std::function<kelvo::Expected<RatesMap, std::string>()>;
// Runs `work` where it may block for a whole network fetch, later or now, on
// another thread; it may also drop the work unrun (a pool shutting down).
using BlockingRunner = std::function<void(std::function<void()> work)>;

namespace detail {
struct RefreshGate;
}

struct CalculatorOptions {
  // The application data directory; none: rates are neither loaded nor fetched.
  std::optional<std::filesystem::path> data_dir;
  RatesServices services;
  // Replaces the network fetch of `services` (tests that need no server).
  RatesFetcher fetcher;
  std::shared_ptr<const SystemEnvironment> environment = SystemEnvironment::host();
  // Where the rates refresh runs: the application passes its runtime's
  // blocking pool. Unset: each refresh gets a thread of its own (tests, tools).
  // Never the caller's thread: an evaluation must not wait for the network.
  BlockingRunner run_blocking;
};

class CalculatorState {
 public:
  explicit CalculatorState(CalculatorOptions options = {});
  // Waits for a running refresh, which ends within the fetch time-out; a
  // refresh still queued in the runner then finds the state gone and does nothing.
  ~CalculatorState();
  CalculatorState(const CalculatorState&) = delete;
  CalculatorState& operator=(const CalculatorState&) = delete;

  // The stored convention, else the system locale's, else Point.
  NumberFormat number_format() const;
  std::pair<std::optional<EngineRates>, std::optional<std::string>> rates_snapshot() const;
  std::string preferred_currency() const;
  double ttl_hours() const;
  std::optional<std::filesystem::path> rates_path() const;

  // "calculator_evaluate": refresh if stale (never waiting), then evaluate.
  std::optional<CalcResult> evaluate(std::string_view query);
  // "calculator_configure": each present argument changes its setting.
  void configure(std::optional<double> ttl_hours, std::optional<std::string> preferred_currency,
                 std::optional<std::string> number_format);
  // "calculator_refresh_rates", and the first step of every evaluation: loads
  // the disk copy once, starts one background fetch when the table is stale.
  void ensure_rates_fresh();
  bool is_rates_stale(std::chrono::system_clock::time_point now) const;

  void set_rates_for_testing(std::optional<RatesCache> cache);
  // Until the refresh handed to the runner has run or been dropped.
  void wait_for_refresh_for_testing();

 private:
  void run_refresh(std::filesystem::path path);

  CalculatorOptions options_;

  mutable std::shared_mutex format_mutex_;
  std::optional<NumberFormat> format_preference_;
  mutable std::shared_mutex rates_mutex_;
  std::optional<RatesCache> rates_;
  mutable std::shared_mutex ttl_mutex_;
  double ttl_hours_ = 6.0;
  mutable std::shared_mutex currency_mutex_;
  std::string preferred_currency_ = "USD";
  std::once_flag rates_loaded_;
  // Shared with the refresh work, which may outlive this state in a queue.
  std::shared_ptr<detail::RefreshGate> refresh_;
};

}  // namespace kelvo::calculator
