#include "kelvo/calculator/calculator_state.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kelvo/base/guarded_work.h"
#include "pipeline.h"
#include "text.h"

namespace kelvo::calculator {
namespace detail {

// At most one refresh at a time, from hand-over to the runner until it has
// run or been dropped.
struct RefreshGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;  // handed to the runner and not yet ended
  bool running = false;  // inside the fetch and save, touching the state
  bool closed = false;   // the state is being destroyed

  void end() {
    {
      std::lock_guard lock(mutex);
      pending = running = false;
    }
    changed.notify_all();
  }
};

}  // namespace detail
namespace {

// Ends its refresh once: when the work has run, or when a runner destroys
// the work unrun, so a dropped task never blocks every later refresh.
class RefreshTicket {
 public:
  explicit RefreshTicket(std::shared_ptr<detail::RefreshGate> gate) : gate_(std::move(gate)) {}
  RefreshTicket(const RefreshTicket&) = delete;
  RefreshTicket& operator=(const RefreshTicket&) = delete;
  ~RefreshTicket() { end(); }

  // False when the state is gone; else its destructor waits until end().
  bool begin() {
    std::lock_guard lock(gate_->mutex);
    if (gate_->closed) return false;
    gate_->running = true;
    return true;
  }
  void end() {
    if (!ended_.exchange(true)) gate_->end();
  }

 private:
  std::shared_ptr<detail::RefreshGate> gate_;
  std::atomic<bool> ended_{false};
};

}  // namespace

CalculatorState::CalculatorState(CalculatorOptions options)
    : options_(std::move(options)), refresh_(std::make_shared<detail::RefreshGate>()) {
  if (!options_.environment) options_.environment = SystemEnvironment::host();
  if (!options_.fetcher) {
    options_.fetcher = [services = options_.services] { return fetch_rates(services); };
  }
  if (!options_.run_blocking) {
    // The work holds only the gate once it has ended, so the thread need not be joined.
    options_.run_blocking = [](std::function<void()> work) {
      kelvo::run_detached("calculator", "[calculator] rates refresh", std::move(work));
    };
  }
}

CalculatorState::~CalculatorState() {
  std::unique_lock lock(refresh_->mutex);
  refresh_->closed = true;
  refresh_->changed.wait(lock, [&] { return !refresh_->running; });
}

NumberFormat CalculatorState::number_format() const {
  {
    std::shared_lock lock(format_mutex_);
    if (format_preference_) return *format_preference_;
  }
  const auto tag =
      options_.environment->locale_tag ? options_.environment->locale_tag() : std::nullopt;
  return tag ? from_locale_tag(*tag) : NumberFormat::Point;
}

std::pair<std::optional<EngineRates>, std::optional<std::string>> CalculatorState::rates_snapshot()
    const {
  const auto now = options_.environment->clock->wall_now();
  std::shared_lock lock(rates_mutex_);
  if (!rates_) return {std::nullopt, std::nullopt};
  return {EngineRates(rates_->rates), rates_->age_human(now)};
}

std::string CalculatorState::preferred_currency() const {
  std::shared_lock lock(currency_mutex_);
  return preferred_currency_;
}

double CalculatorState::ttl_hours() const {
  std::shared_lock lock(ttl_mutex_);
  return ttl_hours_;
}

std::optional<std::filesystem::path> CalculatorState::rates_path() const {
  if (!options_.data_dir) return std::nullopt;
  return *options_.data_dir / "calculator" / "rates.json";
}

std::optional<CalcResult> CalculatorState::evaluate(std::string_view query) {
  ensure_rates_fresh();
  auto [rates, age] = rates_snapshot();
  const EvalContext context =
      EvalContext::current(std::move(rates), std::move(age), preferred_currency(), number_format(),
                           *options_.environment);
  return evaluate_query(query, context);
}

void CalculatorState::configure(std::optional<double> ttl_hours,
                                std::optional<std::string> preferred_currency,
                                std::optional<std::string> number_format) {
  if (ttl_hours) {
    std::unique_lock lock(ttl_mutex_);
    // NaN clamps to the floor rather than poisoning the staleness check.
    ttl_hours_ = *ttl_hours >= 1.0 ? std::min(*ttl_hours, 24.0) : 1.0;
  }
  if (preferred_currency) {
    const std::string code = text::ascii_upper(text::trim(*preferred_currency));
    if (code.size() == 3 &&
        std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      std::unique_lock lock(currency_mutex_);
      preferred_currency_ = code;
    }
  }
  if (number_format) {
    std::unique_lock lock(format_mutex_);
    format_preference_ = from_preference(*number_format);
  }
}

bool CalculatorState::is_rates_stale(std::chrono::system_clock::time_point now) const {
  const double hours = ttl_hours();
  const double ttl_secs = hours > 0 ? hours * 3600.0 : 21600.0;
  std::shared_lock lock(rates_mutex_);
  if (!rates_) return true;
  return static_cast<double>(rates_->age_secs(now)) > ttl_secs;
}

void CalculatorState::ensure_rates_fresh() {
  const auto path = rates_path();
  if (!path) return;
  // Callers wait for the first load, so none of them mistakes a file not yet read for no rates.
  std::call_once(rates_loaded_, [&] {
    if (auto cache = RatesCache::load(*path)) {
      std::unique_lock lock(rates_mutex_);
      if (!rates_) rates_ = std::move(cache);
    }
  });
  if (!is_rates_stale(options_.environment->clock->wall_now())) return;
  {
    std::lock_guard lock(refresh_->mutex);
    if (refresh_->pending) return;
    // A refresh may have ended between the first check and the lock: its table is in by now.
    if (!is_rates_stale(options_.environment->clock->wall_now())) return;
    refresh_->pending = true;
  }
  auto ticket = std::make_shared<RefreshTicket>(refresh_);
  try {
    options_.run_blocking([this, ticket, p = *path] {
      if (!ticket->begin()) return;
      run_refresh(p);
      ticket->end();
    });
  } catch (const std::exception&) {
    // Not handed over (no thread to be had): the ticket ends with the work.
  }
}

void CalculatorState::run_refresh(std::filesystem::path path) {
  try {
    auto map = options_.fetcher();
    if (map) {
      RatesCache cache(std::move(*map), options_.environment->clock->wall_now());
      (void)cache.save(path);  // a failed save keeps the table in memory only
      std::unique_lock lock(rates_mutex_);
      rates_ = std::move(cache);
    }
  } catch (const std::exception&) {
    // A failed refresh keeps the old table, as a failed fetch does.
  }
}

void CalculatorState::set_rates_for_testing(std::optional<RatesCache> cache) {
  std::unique_lock lock(rates_mutex_);
  rates_ = std::move(cache);
}

void CalculatorState::wait_for_refresh_for_testing() {
  std::unique_lock lock(refresh_->mutex);
  refresh_->changed.wait(lock, [&] { return !refresh_->pending; });
}

}  // namespace kelvo::calculator
