// Model turns end to end against the loopback fake, as a page sees them:
// - ChunkToPage: a token line written on the fake's socket to its event's
//   arrival on the page, in lockstep, per format, with 1 and 50 streams at
//   once; beside it the same bytes to the return of a bare blocking socket
//   reader's read. Both end where the bytes arrive, not where the writer
//   wakes to hear of it. The counters are microseconds: p50/p99 of the turn,
//   p99 of the bare reader, and p99 added.
// - PacedStreams: 50 streams of 20 tokens a second for 10 s on 2 worker
//   threads; how late the latest token reached its page (ms), and the thread
//   count before and after.
// - OllamaListing: 200 models whose capability lookups take 200 ms each.
// Each reports CPU time beside wall time; figures under load need the load
// average beside them.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_turn_harness.h"
#include "kelvo/ai/chat_turn.h"
#include "kelvo/ai/model_listing.h"
#include "kelvo/base/json.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "loopback_server.h"

namespace kelvo::ai {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kelvo::testing::LoopbackServer;
using kelvo::testing::ServedRequest;

// One provider's streaming format: the settings that make a turn use it, and one complete event
// that the fake sends over and over. `line` must end with its own line feeds, since the bare
// reader counts those to know that a whole line has arrived.
struct Format {
  const char* label;
  const char* provider;
  bool responses;
  const char* headers;
  std::string line;
  std::size_t payloads_per_line = 1;  // Gemini's text part also comes back as provider context
};

// Position matters: BM_ChunkToPage's first argument (0 to 4) indexes this table, and
// BM_PacedStreams takes entry 1 and counts on its one payload per line.
const Format kBenchFormats[] = {
    {"anthropic", "anthropic", false, "Content-Type: text/event-stream\r\n",
     "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
     "\"text\":\"a few words \"}}\n\n"},
    {"openai", "openai", false, "Content-Type: text/event-stream\r\n",
     "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"a few words \"}}]}\n\n"},
    {"openai responses", "openai", true, "Content-Type: text/event-stream\r\n",
     "data: {\"type\":\"response.output_text.delta\",\"delta\":\"a few words \"}\n\n"},
    {"google", "google", false, "Content-Type: text/event-stream\r\n",
     "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a few words \"}]}}]}\r\n\r\n", 2},
    {"ollama", "ollama", false, "Content-Type: application/x-ndjson\r\n",
     "{\"message\":{\"role\":\"assistant\",\"content\":\"a few words \"},\"done\":false}\n"},
};

// Samples per stream, for the turns and the bare reader alike. One stream gives 200 samples, so
// its p99 is the second largest; 50 streams give 10,000.
constexpr std::size_t kLockstepTokens = 200;

// Takes the samples by value so that sorting leaves the caller's order alone. The rank is
// truncated: 200 samples at 0.99 give index 198. The clamp matters when p * size reaches the size,
// as at p = 1, which would index one past the end.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// CPU time of the whole process (every thread: the turns', the fake's, the bare reader's).
double process_cpu_ms() {
  // The figure accumulates from the start of the process, so callers read it before and after and
  // subtract.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Points every provider at the fake, so the same transport serves each format and only
// `inputs_for` chooses between them.
ChatTransport transport_for(const LoopbackServer& server) {
  ChatTransport transport;
  transport.services.anthropic_base_url = server.url("/v1");
  transport.services.openai_base_url = server.url("/v1");
  transport.services.google_base_url = server.url();
  transport.services.ollama_base_url = server.url();
  return transport;
}

// The message text carries the stream's index to the fake, where `stream_of` reads it back.
// Requests may arrive in another order than the turns were started, so the index has to travel
// inside the request.
ChatTurnInputs inputs_for(const Format& format, std::size_t stream) {
  ChatTurnInputs inputs;
  inputs.provider_id = format.provider;
  if (format.responses) inputs.config.open_ai_api_mode = "responses";
  inputs.api_key = SecretString("sk-bench");
  ai_types::ChatMessage message;
  message.role = "user";
  message.content = "stream " + std::to_string(stream);
  inputs.messages = {message};
  inputs.params.model_id = "model-1";
  return inputs;
}

// The stream a request is for, from its message.
std::size_t stream_of(const ServedRequest& request) {
  // The needle's trailing space keeps a JSON key such as `"stream":` from matching. Parsing starts
  // 7 characters on, just past the needle, and stops at the first non-digit, so `stream 12"}`
  // gives 12. A body without the marker counts as stream 0.
  const auto at = request.body.find("stream ");
  return at == std::string::npos ? 0 : std::stoul(request.body.substr(at + 7));
}

// Turns whose numbers the fake's responder learns once they are started.
struct StartedStreams {
  // Each number is a promise that is set once, after its turn has started. The futures are shared
  // because `get` on a shared future leaves it usable and can be called through a const reference.
  explicit StartedStreams(std::size_t count) : numbers(count), futures() {
    for (auto& number : numbers) futures.push_back(number.get_future().share());
  }
  std::vector<std::promise<std::size_t>> numbers;
  std::vector<std::shared_future<std::size_t>> futures;
};

// The bare reader: a blocking read loop on a loopback TCP socket, counting lines.
struct BareReader {
  // Builds both ends of the connection on one thread: the listen backlog lets `connect` finish
  // before `accept` is called. No port is set, so `bind` picks a free one and `getsockname` reads
  // it back for the connect.
  BareReader() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    writer = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(writer, reinterpret_cast<sockaddr*>(&address), length);
    const int reader = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    // Started in the constructor's body, when the mutex, condition variable and counters declared
    // after `thread` already exist. The thread keeps `this`, which is why the type can't be
    // copied.
    thread = std::thread([this, reader] {
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        // Zero means the writer has shut down its side, a negative value that the read failed;
        // both end the thread.
        if (got <= 0) break;
        // Taken before counting and locking, so neither is charged to the latency.
        const auto arrived = Clock::now();
        const auto feeds = std::count(buffer, buffer + got, '\n');
        {
          // Count and time change under one lock, so a waiter that sees the new count also sees
          // the time that belongs to it.
          std::lock_guard lock(mutex);
          line_feeds += static_cast<std::size_t>(feeds);
          last_arrival = arrived;
        }
        changed.notify_all();
      }
      ::close(reader);
    });
  }
  // The order matters: the shutdown makes the blocked read return 0, the join then waits for the
  // thread to leave, and only after that may the members it uses be destroyed.
  ~BareReader() {
    ::shutdown(writer, SHUT_WR);
    thread.join();
    ::close(writer);
  }
  BareReader(const BareReader&) = delete;
  BareReader& operator=(const BareReader&) = delete;

  // When the read that completed the line returned: the writer waits for
  // each line before the next, so it is the last read so far.
  Clock::time_point wait_for(std::size_t feeds) {
    std::unique_lock lock(mutex);
    // `feeds` is a running total since the connection opened, not a count for one line. The
    // predicate is checked before sleeping, so a line that has already arrived isn't missed.
    changed.wait(lock, [&] { return line_feeds >= feeds; });
    return last_arrival;
  }

  int writer = -1;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t line_feeds = 0;
  Clock::time_point last_arrival;
};

// The baseline: each stream gets its own writer thread and BareReader, so 50 streams run 100
// threads. Samples stay in a local vector and are merged under the lock at the end, so the streams
// don't contend for it while they measure.
std::vector<double> bare_latencies(const Format& format, std::size_t streams) {
  std::vector<double> all;
  std::mutex mutex;
  std::vector<std::thread> writers;
  // Two for the event-stream formats, whose events end in a blank line, and one for ollama. With
  // two, the third line is complete at a total of 6.
  const auto feeds_per_line =
      static_cast<std::size_t>(std::count(format.line.begin(), format.line.end(), '\n'));
  for (std::size_t s = 0; s < streams; ++s) {
    writers.emplace_back([&] {
      BareReader reader;
      std::vector<double> mine;
      for (std::size_t i = 1; i <= kLockstepTokens; ++i) {
        const auto sent = Clock::now();
        if (::write(reader.writer, format.line.data(), format.line.size()) < 0) break;
        mine.push_back(micros(reader.wait_for(i * feeds_per_line) - sent));
      }
      std::lock_guard lock(mutex);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& writer : writers) writer.join();
  return all;
}

// The measuring happens in the fake's responder: it sends a line, waits until the turn's payloads
// have reached the page, and only then sends the next. The benchmark's own thread starts the
// turns, waits for them, and then runs the baseline.
void BM_ChunkToPage(benchmark::State& state) {
  const Format& format = kBenchFormats[state.range(0)];
  const auto streams = static_cast<std::size_t>(state.range(1));
  state.SetLabel(std::string(format.label) + ", " + std::to_string(streams) + " streams");
  std::vector<double> turn_latencies;
  std::vector<double> bare;
  const double cpu_at_start = process_cpu_ms();
  for (auto _ : state) {
    kelvo::testing::ChatTurnHarness turns;
    LoopbackServer server;
    StartedStreams started(streams);
    std::mutex mutex;
    server.respond([&](const ServedRequest& request, const kelvo::testing::Send& send) {
      // The request can get here before `start` has returned the turn's number below, so this
      // blocks until that number is set.
      const std::size_t turn = started.futures.at(stream_of(request)).get();
      std::vector<double> mine;
      send("HTTP/1.1 200 OK\r\n" + std::string(format.headers) + "Connection: close\r\n\r\n");
      for (std::size_t i = 1; i <= kLockstepTokens; ++i) {
        // Read before the send, so the time spent writing to the socket is part of the latency, as
        // in `bare_latencies`.
        const auto sent = Clock::now();
        if (!send(format.line)) break;
        // The payload count is cumulative: for google, with two payloads per line, the third line
        // waits for the sixth payload.
        mine.push_back(micros(turns.wait_for_payloads(turn, i * format.payloads_per_line) - sent));
      }
      std::lock_guard lock(mutex);
      turn_latencies.insert(turn_latencies.end(), mine.begin(), mine.end());
      return kelvo::testing::Reply{};
    });
    std::vector<kelvo::testing::StartedTurn> running;
    for (std::size_t s = 0; s < streams; ++s) {
      running.push_back(turns.start(transport_for(server), inputs_for(format, s)));
      started.numbers[s].set_value(running.back().number);
    }
    for (const auto& turn : running)
      if (!turn.wait()) state.SkipWithError("a turn failed");
    // Run after the turns have ended, so the two loads don't compete, and with the same number of
    // streams.
    auto baseline = bare_latencies(format, streams);
    bare.insert(bare.end(), baseline.begin(), baseline.end());
  }
  const double p99 = percentile(turn_latencies, 0.99);
  const double bare_p99 = percentile(bare, 0.99);
  state.counters["p50_us"] = percentile(turn_latencies, 0.5);
  state.counters["p99_us"] = p99;
  state.counters["bare_p99_us"] = bare_p99;
  // The difference of two percentiles, not a percentile of per-token differences: 180 and 60 give
  // 120. Noise can make it negative.
  state.counters["added_p99_us"] = p99 - bare_p99;
  // Covers the bare baseline too, so it isn't the cost of the turns alone.
  state.counters["process_cpu_ms"] = process_cpu_ms() - cpu_at_start;
}
// One iteration is enough, since each already collects 200 samples per stream.
BENCHMARK(BM_ChunkToPage)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 50}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

std::size_t thread_count() {
  std::size_t count = 0;
  // Linux lists one entry here for each thread of the process.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Unlike the lockstep benchmark, this one sends on a fixed schedule and measures how far behind it
// each token arrives.
void BM_PacedStreams(benchmark::State& state) {
  constexpr std::size_t kStreams = 50;
  constexpr auto kGap = 50ms;  // 20 tokens a second
  const auto tokens = static_cast<std::size_t>(state.range(0));
  const Format& format = kBenchFormats[1];
  double latest_ms = 0;
  std::vector<double> lateness;
  std::size_t threads_before = 0;
  std::size_t threads_after = 0;
  const double cpu_at_start = process_cpu_ms();
  for (auto _ : state) {
    kelvo::testing::ChatTurnHarness turns(2);
    {
      // Warm: the resolver's thread exists before counting.
      LoopbackServer server;
      server.answer({kelvo::testing::http_response(200, "")});
      if (!turns.start(transport_for(server), inputs_for(format, 0)).wait())
        state.SkipWithError("the warm-up turn failed");
    }
    // This count and the later one are both taken after a server's scope has closed, with the
    // harness still alive, so they compare like with like.
    threads_before = thread_count();
    {
      LoopbackServer server;
      StartedStreams started(kStreams);
      std::mutex mutex;
      server.respond([&](const ServedRequest& request, const kelvo::testing::Send& send) {
        const std::size_t turn = started.futures.at(stream_of(request)).get();
        send("HTTP/1.1 200 OK\r\n" + std::string(format.headers) + "Connection: close\r\n\r\n");
        const auto start = Clock::now();
        std::vector<double> mine;
        for (std::size_t i = 1; i <= tokens; ++i) {
          // Computed from the stream's start, not from the previous token: the fifth token is due
          // at 200 ms even if the fourth was late, so a delay carries over instead of shifting the
          // schedule.
          const auto due = start + kGap * (i - 1);
          std::this_thread::sleep_until(due);  // the provider's pace
          if (!send(format.line)) break;
          turns.wait_for_payloads(turn, i);
          // The clock is read after the wait returns, so lateness includes this thread's own
          // wake-ups, from the sleep and from the wait.
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
        }
        std::lock_guard lock(mutex);
        lateness.insert(lateness.end(), mine.begin(), mine.end());
        return kelvo::testing::Reply{};
      });
      std::vector<kelvo::testing::StartedTurn> running;
      for (std::size_t s = 0; s < kStreams; ++s) {
        running.push_back(turns.start(transport_for(server), inputs_for(format, s)));
        started.numbers[s].set_value(running.back().number);
      }
      for (const auto& turn : running)
        if (!turn.wait()) state.SkipWithError("a turn failed");
    }
    threads_after = thread_count();
  }
  latest_ms = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
  // 50 streams of 200 tokens make 10,000; a lower figure means that a stream broke off.
  state.counters["tokens"] = static_cast<double>(lateness.size());
  state.counters["p99_late_ms"] = percentile(lateness, 0.99);
  state.counters["latest_ms"] = latest_ms;
  // 1 when even the latest token arrived before the next one was due, otherwise 0.
  state.counters["on_time"] = latest_ms < std::chrono::duration<double, std::milli>(kGap).count();
  state.counters["threads_before"] = static_cast<double>(threads_before);
  state.counters["threads_after"] = static_cast<double>(threads_after);
  state.counters["process_cpu_ms"] = process_cpu_ms() - cpu_at_start;
}
BENCHMARK(BM_PacedStreams)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// One after another, 200 lookups of 200 ms would take 40 s, so the wall time shows how far the
// listing overlaps them.
void BM_OllamaListing(benchmark::State& state) {
  constexpr int kModels = 200;
  LoopbackServer server;
  kelvo::Json tags = {{"models", kelvo::Json::array()}};
  for (int i = 0; i < kModels; ++i)
    tags["models"].push_back({{"name", "model-" + std::to_string(i)}});
  server.route("/api/tags", {kelvo::testing::http_response(200, tags.dump())});
  kelvo::testing::Reply slow_lookup;
  slow_lookup.pieces = {
      {200ms, kelvo::testing::http_response(200, R"({"capabilities":["completion","thinking"]})")}};
  server.answer(slow_lookup);
  host::AsyncRuntime runtime;
  ListingEndpoints endpoints;
  endpoints.services.ollama_base_url = server.url();
  ModelListing listing(endpoints, nullptr, runtime.blocking(), runtime.coroutines());
  std::size_t listed = 0;
  const double cpu_at_start = process_cpu_ms();
  for (auto _ : state) {
    // Hands the coroutine's result to this thread, which blocks on the future until the listing is
    // done.
    std::promise<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>> answered;
    auto answer = answered.get_future();
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine's
    // frame keeps its parameters, while captures would die with the temporary closure. `listing`
    // can be a reference: it outlives the loop that waits for each answer.
    runtime.coroutines().spawn(
        [](ModelListing& listing,
           std::promise<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>> answered)
            -> boost::asio::awaitable<void> {
          auto listing_models = listing.list_models("ollama", {}, {});
          answered.set_value(co_await std::move(listing_models));
        }(listing, std::move(answered)));
    const auto models = answer.get();
    if (!models) {
      state.SkipWithError(models.error().message().c_str());
      return;
    }
    listed = models->size();
  }
  state.counters["models"] = static_cast<double>(listed);
  state.counters["process_cpu_ms_per_listing"] =
      (process_cpu_ms() - cpu_at_start) / static_cast<double>(state.iterations());
}
// Real time is used because this thread mostly sleeps in `get` while the work runs elsewhere; its
// own CPU time would say little.
BENCHMARK(BM_OllamaListing)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvo::ai
