// "send_notification" with two buttons through the application's router
// (argument decoding, the checks, the button registry, the post), each call
// timed on its own; and the freedesktop backend posting 10,000 notifications
// with two buttons to a notification server on a private bus, with the
// process's threads and resident memory before and after.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_app.h"
#include "fake_bus_service.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/notification_backend.h"
#include "private_dbus.h"

namespace {

using json = kelvo::Json;
using SendClock = std::chrono::steady_clock;

// Counts the CPU time of the whole process, so work a call hands to another thread is included.
// Two seconds and 500,000 ns become 2,000,500 microseconds.
double process_cpu_us() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// Linux lists one directory per live thread under /proc/self/task, so counting the entries counts
// the threads.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

double resident_kib() {
  std::ifstream status("/proc/self/status");
  // "VmRSS:" is six characters long; std::stod skips the blanks after it and stops at the unit.
  // With no such line the result is 0.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  return 0;
}

// Sorts its own copy, which the callers move in, so anything they still need from the vector must
// be read before this call.
void report_percentiles(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double p) {
    // Nearest-rank pick: with 10,000 samples p50 is index 5,000 and p99 is index 9,900. The min
    // keeps an index of p = 1 inside the vector.
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void BM_SendNotificationWithTwoButtons(benchmark::State& state) {
  kelvo::bench::BenchApp app("kelvo-notifications-bench");
  // Built once and shared as const, so building the JSON is in none of the timed calls. One button
  // carries arguments for its command, the other has none.
  const auto args = std::make_shared<const json>(
      json{{"title", "Build finished"},
           {"body", "All 214 tests passed"},
           {"actions",
            json::array({{{"id", "open"},
                          {"title", "Open"},
                          {"commandId", "open-run"},
                          {"args", {{"run", 42}, {"tab", "log"}}}},
                         {{"id", "dismiss"}, {"title", "Dismiss"}, {"commandId", "noop"}}})}});
  std::vector<double> micros;
  const double cpu = process_cpu_us();
  const std::size_t threads = thread_count();
  for (auto _ : state) {
    const auto start = SendClock::now();
    benchmark::DoNotOptimize(app.invoke("send_notification", args));
    micros.push_back(std::chrono::duration<double, std::micro>(SendClock::now() - start).count());
  }
  state.counters["cpu_us_per_call"] = (process_cpu_us() - cpu) / static_cast<double>(micros.size());
  // Both counts are converted before subtracting: they are unsigned, and a drop in threads would
  // otherwise wrap to a huge number.
  state.counters["threads_added"] =
      static_cast<double>(thread_count()) - static_cast<double>(threads);
  report_percentiles(state, std::move(micros));
}

// Answers every Notify with the next id, as a server that shows them would.
class CountingNotificationServer final : public kelvo::testing::FakeBusService {
 public:
  // Serving starts in the body, once next_id_ is initialised and virtual calls reach this class's
  // answer().
  explicit CountingNotificationServer(const std::string& address)
      : FakeBusService(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications") {
    serve();
  }
  // Stops while answer() and next_id_ still exist; the base destructor runs only after both are
  // gone.
  ~CountingNotificationServer() override { stop(); }

 private:
  int answer(const kelvo::testing::BusCall&, sd_bus_message* message) override {
    // The call is not inspected: whatever arrives gets the next number. "u" makes sd-bus read a
    // 32-bit unsigned argument, which is why next_id_ has that type. The first id is 1.
    return sd_bus_reply_method_return(message, "u", ++next_id_);
  }
  std::uint32_t next_id_ = 0;
};

void BM_DbusPostsWithTwoButtons(benchmark::State& state) {
  kelvo::testing::PrivateDbus bus;
  if (bus.address().empty()) {
    state.SkipWithError("no dbus-daemon");
    return;
  }
  // Declared after the bus and before the backend, so destruction runs backend, server, bus and
  // neither end outlives the bus it talks over.
  CountingNotificationServer server(bus.address());
  auto backend = kelvo::platform::make_dbus_notification_backend(bus.address());
  backend->on_click([](const std::string&, const std::string&) {});
  const kelvo::platform::Notification first{"notif_warm", "T", "B", {{"a", "A"}, {"b", "B"}}};
  // This warm-up post comes before the baselines below, so one-time work done by a first post is
  // not counted as growth.
  if (!server.ready() || !backend->post(first)) {
    state.SkipWithError("the private notification server did not answer");
    return;
  }
  const std::size_t threads = thread_count();
  const double resident = resident_kib();
  const double cpu = process_cpu_us();
  std::vector<double> micros;
  std::size_t posted = 0;
  for (auto _ : state) {
    // Each post has its own id, "notif_0" onwards, and is built before the clock starts.
    const kelvo::platform::Notification notification{"notif_" + std::to_string(posted++),
                                                     "Build finished",
                                                     "All tests passed",
                                                     {{"open", "Open"}, {"dismiss", "Dismiss"}}};
    const auto start = SendClock::now();
    if (!backend->post(notification)) {
      state.SkipWithError("a post failed");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(SendClock::now() - start).count());
  }
  state.counters["cpu_us_per_post"] = (process_cpu_us() - cpu) / static_cast<double>(posted);
  state.counters["threads_added"] =
      static_cast<double>(thread_count()) - static_cast<double>(threads);
  // The samples in micros are part of this growth: 10,000 doubles are about 78 KiB.
  state.counters["rss_added_kib"] = resident_kib() - resident;
  report_percentiles(state, std::move(micros));
}

// A fixed count gives the percentiles the same number of samples in every run.
BENCHMARK(BM_SendNotificationWithTwoButtons)->Iterations(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DbusPostsWithTwoButtons)->Iterations(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
