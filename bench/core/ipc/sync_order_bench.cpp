// What running the synchronous commands one at a time on the main thread
// costs, measured on the real `kelvo` over its socket as a page calls it:
// - a clipboard capture, each awaited, into a history filled to its 50,000
//   rows (so every capture also evicts the oldest);
// - a note save of one of 1,000 notes, each awaited: argument 0
//   "note_update" with the new body, 1 "note_upsert" of the whole note;
// - a call on a second connection while a first pipelines 10,000 captures,
//   64 unanswered: argument 0 "get_system_locale" (synchronous, it only
//   answers), 1 "clipboard_strip_html" of a short text (asynchronous, as
//   cheap). Reports the second connection's round trips and the first's
//   capture rate.
// Round trips are reported as p50, p99 and max in microseconds.
//
// kelvo runs in a throw-away home, in PID and network namespaces of its own
// when they can be made (as root), without the desktop's variables. Runs
// from the build tree (KELVO_BINARY_DIR defaults to it; point it at another
// build's directory to measure that build's kelvo).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "kelvo/base/json.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kelvo::Json;
using kelvo::host::IpcSocketClient;
using kelvo::process_testing::Child;
using kelvo::process_testing::KelvoHome;
using kelvo::process_testing::PipelinedCall;

constexpr int kHistoryRows = 50'000;  // the history's cap
constexpr int kTimedCaptures = 2'000;
constexpr int kNotes = 1'000;
constexpr int kTimedSaves = 1'000;
constexpr int kPipelinedCaptures = 10'000;
constexpr std::size_t kDepth = 64;

// A running kelvo in its own home, asked to quit at the end.
class SandboxedKelvo {
 public:
  SandboxedKelvo() {
    if (!::getenv("KELVO_BINARY_DIR")) ::setenv("KELVO_BINARY_DIR", KELVO_BUILD_DIR, 1);
    // Its log goes to a file: a pipe nobody drains would stop it.
    child_ = home_.start_sandboxed_kelvo(home_.root() / "kelvo-errors.log");
    if (!home_.wait_for_socket()) throw std::runtime_error("kelvo did not open its socket");
    std::this_thread::sleep_for(1s);  // start-up's own work done
  }
  ~SandboxedKelvo() {
    if (auto client = IpcSocketClient::connect(home_.socket()))
      static_cast<void>(client->call("main", "quit_app", Json::object()));
    child_->wait(30s);
  }

  IpcSocketClient connect() const {
    auto client = IpcSocketClient::connect(home_.socket());
    if (!client) throw std::runtime_error(client.error());
    return std::move(client).value();
  }

 private:
  KelvoHome home_;
  std::unique_ptr<Child> child_;
};

// The call's result.
Json call(IpcSocketClient& client, const std::string& command, const Json& args) {
  auto reply = client.call("main", command, args);
  if (!reply || (*reply)["ok"] != true)
    throw std::runtime_error(command + " failed: " + (reply ? reply->dump() : reply.error()));
  return std::move((*reply)["result"]);
}

void call_all(IpcSocketClient& client, const std::vector<PipelinedCall>& calls) {
  auto replies = kelvo::process_testing::call_pipelined(client, calls, kDepth);
  if (!replies) throw std::runtime_error(replies.error());
  for (const auto& reply : *replies)
    if (reply["ok"] != true) throw std::runtime_error("a pipelined call failed: " + reply.dump());
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each capture new content, so none replaces an earlier one.
PipelinedCall capture(const std::string& tag, int n, double created_at) {
  const std::string text = "copied " + tag + " text number " + std::to_string(n);
  return {"clipboard_record_capture",
          {{"item",
            {{"id", tag + "-" + std::to_string(n)},
             {"type", "text"},
             {"content", text},
             {"preview", text},
             {"createdAt", created_at},
             {"favorite", false}}}}};
}

std::vector<PipelinedCall> captures(const std::string& tag, int count) {
  const double start = now_ms() - count;
  std::vector<PipelinedCall> calls;
  calls.reserve(count);
  for (int n = 0; n < count; ++n) calls.push_back(capture(tag, n, start + n));
  return calls;
}

double microseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The round trip of each call, made one after the other, in microseconds.
std::vector<double> round_trips(IpcSocketClient& client, const std::vector<PipelinedCall>& calls) {
  std::vector<double> us;
  us.reserve(calls.size());
  for (const auto& [command, args] : calls) {
    const auto start = Clock::now();
    call(client, command, args);
    us.push_back(microseconds_since(start));
  }
  return us;
}

void report(benchmark::State& state, const std::string& prefix, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[std::size_t(q * double(us.size() - 1))]; };
  state.counters[prefix + "p50_us"] = at(0.50);
  state.counters[prefix + "p99_us"] = at(0.99);
  state.counters[prefix + "max_us"] = us.back();
}

void BM_CaptureIntoFullHistory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SandboxedKelvo kelvo;
    auto client = kelvo.connect();
    call_all(client, captures("fill", kHistoryRows));
    const auto timed = captures("timed", kTimedCaptures);
    state.ResumeTiming();
    auto us = round_trips(client, timed);
    state.PauseTiming();
    report(state, "", std::move(us));
    state.counters["rows"] = call(client, "clipboard_count", Json::object())["total"].get<double>();
    state.ResumeTiming();
  }
  state.SetLabel("50,000 rows, each capture awaited");
}
BENCHMARK(BM_CaptureIntoFullHistory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string note_id(int n) { return "note-" + std::to_string(n); }

// A page of text, as a note an editor saves whole.
std::string note_body(int n, int revision) {
  std::string body = "# Note " + std::to_string(n) + "\n\n";
  for (int line = 0; line < 30; ++line)
    body += "line " + std::to_string(line) + " of a note kept for the meeting on Tuesday\n";
  return body + "revision " + std::to_string(revision) + "\n";
}

Json note(int n, int revision, double created_at, double updated_at) {
  return {{"id", note_id(n)},
          {"title", "Note " + std::to_string(n)},
          {"body", note_body(n, revision)},
          {"createdAt", created_at},
          {"updatedAt", updated_at}};
}

void BM_NoteSave(benchmark::State& state) {
  const bool whole_note = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    SandboxedKelvo kelvo;
    auto client = kelvo.connect();
    const double created_at = now_ms();
    std::vector<PipelinedCall> fill;
    for (int n = 0; n < kNotes; ++n)
      fill.push_back({"note_upsert", {{"note", note(n, 0, created_at, created_at)}}});
    call_all(client, fill);
    std::vector<PipelinedCall> saves;
    for (int n = 0; n < kTimedSaves; ++n) {
      // Spread over the notes, as saves of different notes are.
      const int which = (n * 7) % kNotes;
      const double updated_at = created_at + 1 + n;
      if (whole_note)
        saves.push_back({"note_upsert", {{"note", note(which, n + 1, created_at, updated_at)}}});
      else
        saves.push_back({"note_update",
                         {{"id", note_id(which)},
                          {"body", note_body(which, n + 1)},
                          {"updatedAt", updated_at}}});
    }
    state.ResumeTiming();
    auto us = round_trips(client, saves);
    state.PauseTiming();
    report(state, "", std::move(us));
    state.ResumeTiming();
  }
  state.SetLabel(std::string(whole_note ? "note_upsert" : "note_update") +
                 ", one of 1,000 notes, each awaited");
}
BENCHMARK(BM_NoteSave)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CallDuringPipelinedCaptures(benchmark::State& state) {
  const bool asynchronous = state.range(0) == 1;
  const std::string command = asynchronous ? "clipboard_strip_html" : "get_system_locale";
  const Json args = asynchronous ? Json{{"input", "<p>copied <b>text</b></p>"}} : Json::object();
  for (auto _ : state) {
    state.PauseTiming();
    SandboxedKelvo kelvo;
    auto pipelining = kelvo.connect();
    auto calling = kelvo.connect();
    const auto calls = captures("pipelined", kPipelinedCaptures);
    call(calling, command, args);  // its first call's set-up not counted
    state.ResumeTiming();
    std::atomic<bool> done{false};
    std::string failed;
    double pipelined_ms = 0;
    std::thread capturing([&] {
      const auto start = Clock::now();
      try {
        call_all(pipelining, calls);
      } catch (const std::exception& error) {
        failed = error.what();
      }
      pipelined_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      done = true;
    });
    std::vector<double> us;
    while (!done) {
      const auto start = Clock::now();
      call(calling, command, args);
      us.push_back(microseconds_since(start));
    }
    capturing.join();
    state.PauseTiming();
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    state.counters["calls"] = double(us.size());
    report(state, "call_", std::move(us));
    state.counters["captures_ms"] = pipelined_ms;
    state.counters["captures_per_s"] = kPipelinedCaptures / (pipelined_ms / 1000.0);
    state.ResumeTiming();
  }
  state.SetLabel(command + " beside 10,000 captures 64 deep");
}
BENCHMARK(BM_CallDuringPipelinedCaptures)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
