/*
 * Tests the long-lived calculator state: its settings, the rates it holds, and the rule that at
 * most one refresh runs at a time. A fake fetcher, a manual clock and an optional runner replace
 * network, time and thread pool, so a test can stop a refresh midway or let hours pass at once.
 * Evaluations answer from what is in memory and only trigger a refresh, which later stores its
 * table in memory and on disk. Tests therefore call the wait function before checking results. The
 * last tests cover the evaluation context and the JSON form of an answer.
 */
#include <fstream>

#include "kelvo/calculator/calculator_state.h"
#include "pipeline.h"
#include "temp_dir.h"
#include "test_context.h"

namespace kelvo::calculator {
namespace {

using std::chrono::hours;

// A fetcher that counts its calls and answers when released.
struct FakeFetcher {
  // Atomic because the refresh increments it on another thread while the test reads it.
  std::atomic<int> calls{0};
  // Guards the released flag; the answer is also read under it, and tests set that before a
  // refresh starts.
  std::mutex mutex;
  std::condition_variable cv;
  // Open by default, so a test that does not call hold() gets its answer at once.
  bool released = true;
  kelvo::Expected<RatesMap, std::string> answer = RatesMap{{"USD", 1.0}, {"EUR", 0.5}};

  // The returned function keeps a pointer to this object, which therefore has to outlive any
  // refresh that may still call it.
  RatesFetcher fetcher() {
    return [this]() -> kelvo::Expected<RatesMap, std::string> {
      // Counted before the wait, so a fetch that is being held already shows up in the total.
      ++calls;
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return released; });
      return answer;
    };
  }
  // Must be called before the refresh begins, as it does not stop a fetch that has passed the
  // wait.
  void hold() {
    std::lock_guard lock(mutex);
    released = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    // Notifying after the lock is dropped lets the woken thread take the mutex straight away.
    cv.notify_all();
  }
};

class CalculatorStateTest : public ::testing::Test {
 protected:
  // Copies the fixture's current settings, so run_blocking_ has to be assigned before this call.
  // The fetcher is different: it refers to fetch_, so later changes there are seen.
  std::unique_ptr<CalculatorState> make(std::optional<std::string> locale = "en-US",
                                        bool with_dir = true) {
    CalculatorOptions options;
    if (with_dir) options.data_dir = dir_.path();
    options.fetcher = fetch_.fetcher();
    options.run_blocking = run_blocking_;
    // The clock is shared with the fixture, so advancing clock_ moves the state's time as well.
    // The zone is fixed to UTC to keep results independent of the machine.
    options.environment = std::make_shared<const SystemEnvironment>(SystemEnvironment{
        [locale] { return locale; }, [] { return std::optional<std::string>("UTC"); }, clock_});
    return std::make_unique<CalculatorState>(std::move(options));
  }
  std::filesystem::path rates_file() const { return dir_.rates_file(); }

  testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  FakeFetcher fetch_;
  BlockingRunner run_blocking_;  // unset: the state's own default
};

TEST_F(CalculatorStateTest, Defaults) {
  auto state = make();
  EXPECT_EQ(state->ttl_hours(), 6.0);
  EXPECT_EQ(state->preferred_currency(), "USD");
  EXPECT_EQ(state->number_format(), NumberFormat::Point);
  // Building the state reads no rates; they are loaded or fetched on first need.
  EXPECT_EQ(state->rates_snapshot().first, std::nullopt);
  EXPECT_EQ(state->rates_path(), dir_.rates_file());
}

TEST_F(CalculatorStateTest, ConfigureClampsValidatesAndResets) {
  // A German locale makes Comma the automatic choice, so the later "point" override and the return
  // to it are both visible.
  auto state = make("de-DE");
  state->configure(0.25, std::nullopt, std::nullopt);
  EXPECT_EQ(state->ttl_hours(), 1.0);
  state->configure(100.0, std::nullopt, std::nullopt);
  EXPECT_EQ(state->ttl_hours(), 24.0);
  // NaN fails every comparison, so a plain clamp could let it through; it has to end up at the
  // lower bound of 1 hour.
  state->configure(std::nan(""), std::nullopt, std::nullopt);
  EXPECT_EQ(state->ttl_hours(), 1.0);

  state->configure(std::nullopt, " eur ", std::nullopt);
  EXPECT_EQ(state->preferred_currency(), "EUR");
  // Too long, not all letters, empty, and a letter outside ASCII: each is ignored and the earlier
  // EUR stays.
  for (const char* bad : {"EURO", "E1R", "", "\u00E9ur"}) {
    state->configure(std::nullopt, bad, std::nullopt);
    EXPECT_EQ(state->preferred_currency(), "EUR") << bad;
  }

  EXPECT_EQ(state->number_format(), NumberFormat::Comma);  // the locale's
  state->configure(std::nullopt, std::nullopt, "point");
  EXPECT_EQ(state->number_format(), NumberFormat::Point);
  // "auto" removes the override, unlike a missing argument, which leaves the setting alone.
  state->configure(std::nullopt, std::nullopt, "auto");
  EXPECT_EQ(state->number_format(), NumberFormat::Comma);

  // With no arguments given, both the hours and the currency keep their last values.
  state->configure(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(state->ttl_hours(), 1.0);
  EXPECT_EQ(state->preferred_currency(), "EUR");
}

TEST_F(CalculatorStateTest, NoLocaleMeansPoint) {
  EXPECT_EQ(make(std::nullopt)->number_format(), NumberFormat::Point);
}

TEST_F(CalculatorStateTest, StalenessFollowsTheTtl) {
  auto state = make();
  const auto now = clock_->wall_now();
  // Having no table at all counts as stale, whatever the time.
  EXPECT_TRUE(state->is_rates_stale(now));
  state->set_rates_for_testing(RatesCache({{"EUR", 1.0}}, now));
  // The default of 6 hours is 21600 s, and the limit itself is still fresh; one second more is
  // stale.
  EXPECT_FALSE(state->is_rates_stale(now + std::chrono::seconds(21600)));
  EXPECT_TRUE(state->is_rates_stale(now + std::chrono::seconds(21601)));
  EXPECT_FALSE(state->is_rates_stale(now - hours(5)));  // a future fetch time is age 0
  // A shorter time-to-live applies at once to the table already held, so 3601 s is now too old.
  state->configure(1.0, std::nullopt, std::nullopt);
  EXPECT_TRUE(state->is_rates_stale(now + std::chrono::seconds(3601)));
}

TEST_F(CalculatorStateTest, EvaluateWithoutRatesStillAnswersArithmetic) {
  fetch_.answer = kelvo::Unexpected(std::string("offline"));
  auto state = make();
  EXPECT_EQ(state->evaluate("2 * 21"), (CalcResult{"42", "2 * 21", CalcKind::Math}));
  // Lets the failed attempt end, so the next evaluation is known to run without rates and may
  // start another attempt.
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(state->evaluate("100 EUR to USD"), std::nullopt);
  state->wait_for_refresh_for_testing();
  // A failed fetch must not leave an empty or partial file, which a later start would try to load.
  EXPECT_FALSE(std::filesystem::exists(rates_file()));
  EXPECT_EQ(state->rates_snapshot().first, std::nullopt);
}

TEST_F(CalculatorStateTest, ARefreshStoresTheTableInMemoryAndOnDisk) {
  auto state = make();
  state->ensure_rates_fresh();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 1);
  const auto [rates, age] = state->rates_snapshot();
  ASSERT_TRUE(rates);
  EXPECT_EQ(rates->map().at("EUR"), 0.5);
  EXPECT_EQ(age, "just now");
  // Compares the file with the table in memory, so the two copies cannot drift apart unnoticed.
  EXPECT_EQ(RatesCache::load(rates_file())->rates, rates->map());
  // Fresh now: no further fetch.
  state->ensure_rates_fresh();
  EXPECT_EQ(state->evaluate("100 EUR"),
            (CalcResult{"200 USD", "100 EUR to USD · rates just now old", CalcKind::Currency}));
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 1);
  // Seven hours is past the 6-hour default, so exactly one more fetch is due.
  clock_->advance(hours(7));
  state->ensure_rates_fresh();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 2);
}

TEST_F(CalculatorStateTest, ManyStaleEvaluationsStartOneFetch) {
  // The fetch is held until all threads have finished, so none of them can see fresh rates. A
  // count of one then proves that the running refresh kept the others from starting.
  fetch_.hold();
  auto state = make();
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) (void)state->evaluate("1 + " + std::to_string(j));
      state->ensure_rates_fresh();
    });
  }
  for (auto& t : threads) t.join();
  // Has to come before the wait below, which would otherwise block for good on the held fetch.
  fetch_.release();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 1);
}

TEST_F(CalculatorStateTest, AFailedFetchChangesNothingAndTheNextCallTriesAgain) {
  // Ten hours is older than the 6-hour limit, so this file is loaded and a fetch is still
  // attempted.
  RatesCache({{"EUR", 0.25}}, clock_->wall_now() - hours(10)).save(rates_file()).value();
  fetch_.answer = kelvo::Unexpected(std::string("empty rates response"));
  auto state = make();
  state->ensure_rates_fresh();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 1);
  EXPECT_EQ(state->rates_snapshot().first->map().at("EUR"), 0.25);
  EXPECT_EQ(state->rates_snapshot().second, "10 h");
  EXPECT_EQ(RatesCache::load(rates_file())->rates.at("EUR"), 0.25);
  // A failure does not start a pause: the table is still stale, so the next call fetches again.
  state->ensure_rates_fresh();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 2);
}

TEST_F(CalculatorStateTest, AFreshFileIsUsedWithoutAnyFetchAndReadOnce) {
  RatesCache({{"EUR", 0.5}}, clock_->wall_now() - hours(1)).save(rates_file()).value();
  auto state = make();
  state->ensure_rates_fresh();
  // With the file gone, a second read would find nothing and lead to a fetch. The count of zero
  // shows that the table from the first call is used.
  std::filesystem::remove(rates_file());
  state->ensure_rates_fresh();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 0);
  EXPECT_EQ(state->rates_snapshot().second, "1 h");
}

TEST_F(CalculatorStateTest, ATableInMemoryWinsOverTheDiskCopy) {
  RatesCache({{"EUR", 0.25}}, clock_->wall_now()).save(rates_file()).value();
  auto state = make();
  // The two tables differ only in the rate, 0.75 against 0.25, which tells the sources apart.
  // Loading must not overwrite a table already in memory.
  state->set_rates_for_testing(RatesCache({{"EUR", 0.75}}, clock_->wall_now()));
  state->ensure_rates_fresh();
  EXPECT_EQ(state->rates_snapshot().first->map().at("EUR"), 0.75);
}

TEST_F(CalculatorStateTest, NoDataDirectoryMeansNoLoadAndNoFetch) {
  // Without a directory there is nowhere to keep a table, so the refresh is skipped and arithmetic
  // still answers.
  auto state = make("en-US", false);
  state->ensure_rates_fresh();
  EXPECT_EQ(state->evaluate("3 + 4"), (CalcResult{"7", "3 + 4", CalcKind::Math}));
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 0);
}

// The refresh goes to the runner the application gives (its blocking pool).
TEST_F(CalculatorStateTest, TheRefreshRunsOnTheGivenRunnerNotInTheEvaluation) {
  std::vector<std::function<void()>> queued;
  // The runner only stores the work, so nothing is fetched until the test calls it. It refers to
  // the local vector, which is declared before the state and so is destroyed after it.
  run_blocking_ = [&](std::function<void()> work) { queued.push_back(std::move(work)); };
  auto state = make();
  EXPECT_EQ(state->evaluate("1 + 1"), (CalcResult{"2", "1 + 1", CalcKind::Math}));
  // The evaluation above has already queued a refresh, so this call must not add a second one
  // although the first has not begun.
  state->ensure_rates_fresh();
  ASSERT_EQ(queued.size(), 1u) << "one refresh at a time";
  EXPECT_EQ(fetch_.calls, 0);
  // Runs the refresh on the test's own thread, standing in for the pool.
  queued.front()();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(fetch_.calls, 1);
  EXPECT_EQ(state->rates_snapshot().first->map().at("EUR"), 0.5);
}

TEST_F(CalculatorStateTest, RefreshWorkThatOutlivesTheStateDoesNothing) {
  std::vector<std::function<void()>> queued;
  run_blocking_ = [&](std::function<void()> work) { queued.push_back(std::move(work)); };
  auto state = make();
  state->ensure_rates_fresh();
  // Destroys the state while its work is still queued, and must return without waiting for work
  // that has not begun.
  state.reset();
  ASSERT_EQ(queued.size(), 1u);
  // The work has to notice that its state is gone before it fetches or writes; touching the state
  // here would be use after free.
  queued.front()();
  EXPECT_EQ(fetch_.calls, 0);
  EXPECT_FALSE(std::filesystem::exists(rates_file()));
}

TEST_F(CalculatorStateTest, ARefreshTheRunnerDropsEndsAndTheNextCallTriesAgain) {
  int handed = 0;
  // Calls 1 and 3 drop the work by letting the function object die, and call 2 throws. In both
  // cases the refresh must count as ended, otherwise the wait would hang and later calls would
  // find one still running.
  run_blocking_ = [&](std::function<void()>) {
    ++handed;
    if (handed == 2) throw std::runtime_error("no thread");
    // Any other: dropped unrun, as a pool that shuts down does.
  };
  auto state = make();
  for (int expected = 1; expected <= 3; ++expected) {
    state->ensure_rates_fresh();
    state->wait_for_refresh_for_testing();
    EXPECT_EQ(handed, expected);
  }
  EXPECT_EQ(fetch_.calls, 0);
}

TEST(EvalContextCurrent, UnknownZoneFallsBackToUtc) {
  auto clock = std::make_shared<ManualClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  // An unknown zone name and a missing one are separate paths that have to end in the same
  // fallback.
  for (std::optional<std::string> zone :
       {std::optional<std::string>("Mars/Olympus"), std::optional<std::string>()}) {
    const SystemEnvironment env{[] { return std::optional<std::string>(); },
                                [zone] { return zone; }, clock};
    const auto ctx =
        EvalContext::current(std::nullopt, std::nullopt, "USD", NumberFormat::Point, env);
    ASSERT_NE(ctx.local_zone, nullptr);
    // The local time holds wall-clock time, so equal counts since the epoch mean an offset of
    // zero.
    EXPECT_EQ(ctx.local_now.time_since_epoch(), ctx.utc_now.time_since_epoch());
  }
  const SystemEnvironment berlin{[] { return std::optional<std::string>(); },
                                 [] { return std::optional<std::string>("Europe/Berlin"); }, clock};
  const auto ctx =
      EvalContext::current(std::nullopt, std::nullopt, "USD", NumberFormat::Point, berlin);
  // November: Berlin is one hour ahead of UTC.
  EXPECT_EQ(ctx.local_now.time_since_epoch() - ctx.utc_now.time_since_epoch(), hours(1));
  EXPECT_EQ(ctx.utc_now.time_since_epoch(), std::chrono::seconds(1700000000));
}

TEST(CalcResultWire, AlwaysAnArrayInFieldOrder) {
  // No answer is an empty array, not null, so a reader can treat both outcomes as a list.
  EXPECT_EQ(results_to_wire(std::nullopt), "[]");
  // The quotes inside the value must be escaped, or the answer would break the JSON around it.
  EXPECT_EQ(results_to_wire(CalcResult{"1 \"x\"", "d", CalcKind::Currency}),
            R"([{"value":"1 \"x\"","detail":"d","kind":"currency"}])");
  EXPECT_EQ(
      results_to_wire(CalcResult{"caf\xe9", "\xc0\xaf", CalcKind::Math}),
      "[{\"value\":\"caf\xEF\xBF\xBD\",\"detail\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"kind\":\"math\"}]")
      << "text quoted from the query may hold any bytes";
  // Listed in enumerator order, because the loop casts the index 0 to 8 to a kind. Inserting a
  // kind in the middle shifts the later ones and fails here, as does a name that does not convert
  // back.
  const char* names[] = {"math", "unit",  "currency", "date", "time",
                         "base", "color", "percent",  "ratio"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(to_string(static_cast<CalcKind>(i)), names[i]);
    EXPECT_EQ(calc_kind_from_string(names[i]), static_cast<CalcKind>(i));
  }
}

}  // namespace
}  // namespace kelvo::calculator
