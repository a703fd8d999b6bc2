// The agent runner's own cost, against a model that answers at once in the
// process (so no provider time is in the figures):
//   - a tool round trip (the turn's stream taken, the no-op built-in run, the
//     rows stored, the next request built), p50/p99 over every round trip,
//     in silent runs and in thread runs over 10 and 1,000 stored messages;
//   - 1,000 silent runs held mid-stream: resident memory per run and threads
//     added;
//   - streams of 5,000 and 20,000 tokens: the bytes the run sends on its
//     channel and the time from the first token to its "text_delta";
//   - the first token on the wire to the first "text_delta" through the real
//     HTTP turn, beside `curl -N` on the same stream;
//   - "agents_report_ai_chunk" calls through the real socket, per second.
// Run: build/bench/agents/kelvo-agent-runner-bench --benchmark_min_time=0.5

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/ai/chat_turn.h"
#include "kelvo/app/application.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/command.h"
#include "kelvo/ipc/router.h"
#include "kelvo/storage/agents.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/data_store.h"
#include "loopback_server.h"
#include "run_loop.h"
#include "run_stops.h"
#include "scratch_dir.h"

namespace kelvo::agent_runner {
namespace {

using Steady = std::chrono::steady_clock;

class NoOpTool final : public agent_tools::BuiltinTool {
 public:
  agent_tools::ToolDescriptor descriptor() const override {
    return {
        "noop", "noop", "does nothing", {{"type", "object"}}, agent_tools::tool_source::Builtin{}};
  }
  boost::asio::awaitable<agent_tools::ToolOutcome> invoke(kelvo::Json) override {
    co_return kelvo::Json{{"ok", true}};
  }
};

class NoMcp final : public mcp_tool_adapter::McpSupervisor {
 public:
  boost::asio::awaitable<Expected<mcp_tool_adapter::McpCallResult, std::string>> call_tool(
      std::string, std::string, kelvo::Json) override {
    co_return Unexpected(std::string("no server"));
  }
};

// What one benchmark's model does per turn, and what it measured.
struct ModelScript {
  std::size_t tool_turns = 0;     // turns that call the no-op tool before the answer
  std::size_t answer_tokens = 1;  // tokens of the final answer
  bool hold = false;              // the first turn waits until the run is dropped
  std::atomic<bool> asked{false};
  std::mutex mutex;
  Steady::time_point turn_ended{};
  std::vector<double> round_trips_us;  // from a turn's end to the next request
  Steady::time_point first_token{};
};

boost::asio::awaitable<Expected<void, ai_types::AiError>> scripted_turn(
    std::shared_ptr<ModelScript> script, ai::ChatTurnInputs inputs, ai_types::ChatEventSink sink) {
  std::size_t answered = 0;
  for (const auto& message : inputs.messages)
    if (message.role == "tool") ++answered;
  script->asked = true;
  {
    const std::lock_guard lock(script->mutex);
    if (script->turn_ended != Steady::time_point{})
      script->round_trips_us.push_back(
          std::chrono::duration<double, std::micro>(Steady::now() - script->turn_ended).count());
  }
  if (script->hold) {
    sink(ai_types::chat_event::Token{"held"});
    auto forever = sleep_until(Steady::time_point::max());
    co_await std::move(forever);
  }
  if (answered < script->tool_turns) {
    sink(ai_types::ToolCall{"call_" + std::to_string(answered), "builtin__noop",
                            kelvo::Json::object()});
  } else {
    script->first_token = Steady::now();
    for (std::size_t i = 0; i < script->answer_tokens; ++i)
      sink(ai_types::chat_event::Token{"word "});
  }
  sink(ai_types::chat_event::Done{});
  const std::lock_guard lock(script->mutex);
  script->turn_ended = Steady::now();
  co_return Expected<void, ai_types::AiError>{};
}

// A store with one agent using the no-op tool and one thread of `history` messages.
class RunnerBench {
 public:
  explicit RunnerBench(std::size_t history) : dir_("agent-runner-bench") {
    auto opened = storage::DataStore::initialize(dir_.path());
    if (!opened) throw std::runtime_error(opened.error().message());
    store_.emplace(std::move(*opened));
    key_.fill(3);
    auto connection = store_->conn();
    if (!connection) throw std::runtime_error("no connection");
    (void)storage::ai_credentials::set(**connection, "provider:openai", SecretString("sk-bench"),
                                       key_);
    agent_.id = "agent-1";
    agent_.name = "Bench";
    agent_.provider_id = "openai";
    agent_.model_id = "gpt-bench";
    agent_.tool_selection = {"builtin:noop"};
    agent_.created_at = agent_.updated_at = 1;
    if (auto inserted = storage::agents::insert_agent(**connection, agent_); !inserted)
      throw std::runtime_error(inserted.error().text());
    (void)storage::agents::insert_thread(**connection, {"thread-1", "agent-1", std::nullopt, false,
                                                        std::nullopt, std::nullopt, 1, 1});
    for (std::size_t i = 0; i < history; ++i) {
      const bool user = i % 2 == 0;
      (void)storage::agents::insert_message(
          **connection,
          {"h" + std::to_string(i),
           "thread-1",
           user ? storage::agents::MessageRole::User : storage::agents::MessageRole::Assistant,
           {{"text", "an earlier message of the thread, number " + std::to_string(i)}},
           static_cast<std::int64_t>(i),
           "old"});
    }
    if (!registry_->register_builtin(std::make_shared<NoOpTool>())) std::abort();
    config_.configs.emplace("openai", ai_types::ProviderConfig{.enabled = true});
    config_.max_tokens = 256;
  }

  struct Started {
    std::future<Expected<RunOutcome, AppError>> outcome;
    std::shared_ptr<host::TaskCancellation> cancellation;
  };

  Started start(std::shared_ptr<ModelScript> script, bool persisted, std::size_t n,
                std::function<void(std::size_t)> on_event_bytes = {}) {
    auto services_held = std::make_shared<RunServices>();
    auto& services = *services_held;
    services.store = &*store_;
    services.registry = registry_;
    services.data_key = key_;
    services.clock = &clock_;
    services.blocking = &runtime_.blocking();
    services.stream_turn = [script](ai::ChatTurnInputs inputs, ai_types::ChatEventSink sink) {
      return scripted_turn(script, std::move(inputs), std::move(sink));
    };
    if (streamer_) services.stream_turn = streamer_;
    services.runner_state = state_;
    const RunKey key{"main", "stream-" + std::to_string(n)};
    EventSender channel = [on_event_bytes](AgentStreamEvent event) {
      const auto text = to_json_value(event).dump();
      if (on_event_bytes) on_event_bytes(text.size());
      return true;
    };
    auto runtime = std::make_shared<WebViewToolRuntime>();
    runtime->key = key;
    runtime->runner_state = state_;
    runtime->channel = channel;
    runtime->gate = {&*store_, &mcp_, &runtime_.blocking(), &clock_, key_};
    auto flag = state_->begin_run(key);
    auto promise = std::make_shared<std::promise<Expected<RunOutcome, AppError>>>();
    Started started{promise->get_future(), nullptr};
    started.cancellation = runtime_.coroutines().spawn_cancellable(
        run(std::move(services_held), promise, std::move(runtime), std::move(*flag), persisted,
            channel));
    return started;
  }

  // Turns go to this streamer instead of the in-process model.
  void use_streamer(TurnStreamer streamer) { streamer_ = std::move(streamer); }
  void finish(const std::string& stream) { (void)state_->finish_run({"main", stream}); }
  void forget_run_rows() {
    auto connection = store_->conn();
    if (connection) (void)(**connection).execute_batch("DELETE FROM messages WHERE run_id = 'run'");
  }
  AgentRunnerState& state() { return *state_; }

 private:
  Conversation conversation_for(bool persisted) const {
    if (persisted) return Conversation::persisted(*store_, "thread-1", "run", clock_);
    return Conversation::in_memory(
        {ai_types::ChatMessage{.id = "u", .role = "user", .content = "go"}}, clock_);
  }

  boost::asio::awaitable<void> run(
      std::shared_ptr<const RunServices> services,
      std::shared_ptr<std::promise<Expected<RunOutcome, AppError>>> promise,
      std::shared_ptr<const WebViewToolRuntime> runtime, CancelFlagReceiver flag, bool persisted,
      EventSender channel) {
    struct Unanswered {
      std::shared_ptr<std::promise<Expected<RunOutcome, AppError>>> promise;
      bool answered = false;
      ~Unanswered() {
        if (!answered) promise->set_value(Unexpected(AppError::other("dropped")));
      }
    } guard{promise};
    RunRequest request{config_, agent_, "go", std::nullopt, std::nullopt, runtime->key};
    auto conversation = conversation_for(persisted);
    auto registry = registry_;
    const std::string agent_id = agent_.id;
    ToolCallHandler execute = [runtime, registry, agent_id](ai_types::ToolCall call) {
      return execute_agent_tool(runtime, registry, agent_id, std::move(call));
    };
    auto running = run_loop(*services, request, conversation, &flag, channel, std::move(execute));
    auto outcome = co_await std::move(running);
    guard.answered = true;
    promise->set_value(std::move(outcome));
  }

  bench::ScratchDir dir_;
  std::optional<storage::DataStore> store_;
  std::array<std::uint8_t, 32> key_{};
  SystemClock clock_;
  host::AsyncRuntime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<agent_tools::ToolRegistry> registry_ =
      std::make_shared<agent_tools::ToolRegistry>();
  std::shared_ptr<AgentRunnerState> state_ = std::make_shared<AgentRunnerState>();
  NoMcp mcp_;
  TurnStreamer streamer_;
  AgentRunConfig config_;
  storage::agents::AgentRow agent_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

std::size_t status_field(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1));
  return 0;
}

// Arg 0: stored messages of the thread (-1: a silent run, in memory).
void BM_ToolRoundTrip(benchmark::State& state) {
  const bool silent = state.range(0) < 0;
  RunnerBench bench(silent ? 0 : static_cast<std::size_t>(state.range(0)));
  std::vector<double> round_trips;
  std::size_t n = 0;
  for (auto _ : state) {
    auto script = std::make_shared<ModelScript>();
    script->tool_turns = 10;
    auto started = bench.start(script, !silent, n);
    auto outcome = started.outcome.get();
    if (!outcome) {
      state.SkipWithError(outcome.error().message().c_str());
      break;
    }
    bench.finish("stream-" + std::to_string(n++));
    round_trips.insert(round_trips.end(), script->round_trips_us.begin(),
                       script->round_trips_us.end());
    if (!silent) {
      // The thread keeps its size: the run's own rows go again.
      state.PauseTiming();
      bench.forget_run_rows();
      state.ResumeTiming();
    }
  }
  state.counters["round_trip_p50_us"] = percentile(round_trips, 0.50);
  state.counters["round_trip_p99_us"] = percentile(round_trips, 0.99);
  state.counters["round_trips"] = static_cast<double>(round_trips.size());
}
// The work runs on the runtime's threads: CPU time is the whole process's.
BENCHMARK(BM_ToolRoundTrip)
    ->Arg(-1)
    ->Arg(10)
    ->Arg(1000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_HeldSilentRuns(benchmark::State& state) {
  const auto runs = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    RunnerBench bench(0);
    const auto rss_before = status_field("VmRSS");
    const auto threads_before = status_field("Threads");
    std::vector<RunnerBench::Started> held;
    std::vector<std::shared_ptr<ModelScript>> scripts;
    for (std::size_t i = 0; i < runs; ++i) {
      auto script = std::make_shared<ModelScript>();
      script->hold = true;
      scripts.push_back(script);
      held.push_back(bench.start(script, false, i));
    }
    // Every run is waiting in its first turn once each has been asked once.
    for (const auto& script : scripts)
      while (!script->asked) std::this_thread::yield();
    const auto rss_after = status_field("VmRSS");
    const auto threads_after = status_field("Threads");
    for (std::size_t i = 0; i < runs; ++i)
      (void)bench.state().cancel_run({"main", "stream-" + std::to_string(i)});
    for (auto& run : held) (void)run.outcome.get();
    state.counters["rss_per_run_KiB"] =
        static_cast<double>(rss_after > rss_before ? rss_after - rss_before : 0) /
        static_cast<double>(runs);
    state.counters["threads_added"] =
        static_cast<double>(threads_after) - static_cast<double>(threads_before);
  }
}
BENCHMARK(BM_HeldSilentRuns)
    ->Arg(1000)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arg 0: tokens of the answer.
void BM_LongStream(benchmark::State& state) {
  RunnerBench bench(0);
  std::size_t n = 0;
  double channel_bytes = 0;
  double first_delta_us = 0;
  for (auto _ : state) {
    auto script = std::make_shared<ModelScript>();
    script->answer_tokens = static_cast<std::size_t>(state.range(0));
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> seen_first{false};
    Steady::time_point first_delta{};
    auto started = bench.start(script, false, n, [&](std::size_t size) {
      bytes += size;
      if (!seen_first.exchange(true)) first_delta = Steady::now();
    });
    auto outcome = started.outcome.get();
    if (!outcome) state.SkipWithError(outcome.error().message().c_str());
    bench.finish("stream-" + std::to_string(n++));
    channel_bytes = static_cast<double>(bytes.load());
    first_delta_us =
        std::chrono::duration<double, std::micro>(first_delta - script->first_token).count();
  }
  state.counters["channel_bytes"] = channel_bytes;
  state.counters["first_token_to_delta_us"] = first_delta_us;
}
BENCHMARK(BM_LongStream)
    ->Arg(5000)
    ->Arg(20000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The time from a provider's first token written to the socket to the run's
// first "text_delta", through the real HTTP turn, beside `curl -N` reading
// the same stream from the same loopback server to its first byte. Arg:
// tokens after the first. Medians over the iterations.
void BM_FirstDeltaBesideCurl(benchmark::State& state) {
  RunnerBench bench(0);
  kelvo::testing::LoopbackServer server;
  std::mutex mutex;
  Steady::time_point first_written{};
  const auto token = [](const std::string& text) {
    return "data: " +
           kelvo::Json{
               {"choices",
                {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}}
               .dump() +
           "\n\n";
  };
  std::string rest;
  for (std::int64_t i = 0; i < state.range(0); ++i) rest += token(" w");
  rest += "data: [DONE]\n\n";
  server.respond([&](const kelvo::testing::ServedRequest&, const kelvo::testing::Send& send) {
    send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    {
      const std::lock_guard lock(mutex);
      first_written = Steady::now();
    }
    send(token("Hello"));
    send(rest);
    return kelvo::testing::Reply{};
  });
  const auto written = [&] {
    const std::lock_guard lock(mutex);
    return first_written;
  };
  ai::ChatTransport transport;
  transport.services.openai_base_url = server.url("/v1");
  bench.use_streamer([transport](ai::ChatTurnInputs inputs, ai_types::ChatEventSink sink) {
    return ai::ai_stream_chat_impl(transport, std::move(inputs), std::move(sink));
  });
  const std::string curl = "curl -N -s -o - " + server.url("/v1/chat/completions");
  std::vector<double> runner_us, curl_us;
  std::size_t n = 0;
  for (auto _ : state) {
    std::atomic<bool> seen_first{false};
    Steady::time_point first_delta{};
    auto started = bench.start(std::make_shared<ModelScript>(), false, n, [&](std::size_t) {
      if (!seen_first.exchange(true)) first_delta = Steady::now();
    });
    auto outcome = started.outcome.get();
    if (!outcome) state.SkipWithError(outcome.error().message().c_str());
    bench.finish("stream-" + std::to_string(n++));
    runner_us.push_back(std::chrono::duration<double, std::micro>(first_delta - written()).count());

    FILE* reading = ::popen(curl.c_str(), "r");
    if (!reading) return state.SkipWithError("no curl");
    const int first = std::fgetc(reading);
    const auto first_read = Steady::now();
    while (std::fgetc(reading) != EOF) {
    }
    ::pclose(reading);
    if (first == EOF) return state.SkipWithError("curl read nothing");
    curl_us.push_back(std::chrono::duration<double, std::micro>(first_read - written()).count());
  }
  state.counters["runner_first_delta_us"] = percentile(runner_us, 0.5);
  state.counters["curl_first_byte_us"] = percentile(curl_us, 0.5);
}
BENCHMARK(BM_FirstDeltaBesideCurl)->Arg(5000)->Iterations(20)->UseRealTime();

}  // namespace
}  // namespace kelvo::agent_runner

namespace kelvo::agent_runner {
namespace {

constexpr const char* kNoOpCommand = "bench_no_op_async";

// `line`, a call of the main window, sent a thousand at a time over the real
// socket and each reply checked; `between` runs untimed after each thousand.
void flood_socket(benchmark::State& state, bench::BenchApp& app, const std::string& line,
                  const std::function<void()>& between) {
  auto client = host::IpcSocketClient::connect(app.socket_path());
  if (!client) return state.SkipWithError(client.error().c_str());
  constexpr int kInFlight = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kInFlight; ++i)
      if (!client->send_line(line)) return state.SkipWithError("the send failed");
    for (int i = 0; i < kInFlight; ++i) {
      auto reply = client->read_line(std::chrono::seconds(10));
      if (!reply || reply->find("\"ok\":true") == std::string::npos)
        return state.SkipWithError(reply ? reply->c_str() : reply.error().c_str());
    }
    state.PauseTiming();
    between();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}

// "agents_report_ai_chunk" from a client of the real socket, a thousand
// calls in flight, each a token for an extension provider's stream that a
// run waits on.
void BM_ReportAiChunkOverTheSocket(benchmark::State& state) {
  bench::BenchApp app("agent-runner-bench");
  auto runs = app.app().state().try_get<AgentRunnerState>();
  const RunKey key{"main", "bench-stream"};
  auto flag = runs->begin_run(key);
  auto chunks = runs->begin_ai_stream(key, "bench-request");
  if (!flag || !chunks) return state.SkipWithError("the stream could not be registered");
  const std::string line =
      R"({"id":1,"window":"main","command":"agents_report_ai_chunk","args":{"streamId":)"
      R"("bench-stream","requestId":"bench-request","chunk":{"type":"token","token":"word "}}})";
  flood_socket(state, app, line, [&] {
    while (chunks->try_receive()) {
    }
  });
  (void)runs->finish_run(key);
}
BENCHMARK(BM_ReportAiChunkOverTheSocket)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Its peer: the same flood of an asynchronous command that does nothing, the
// floor that the socket, the access check and the router set.
void BM_NoOpAsyncCommandOverTheSocket(benchmark::State& state) {
  bench::BenchApp app("agent-runner-bench", [](app::Application& built) {
    built.router().add(
        {kNoOpCommand, ipc::Async, [](ipc::Call&) -> ipc::CommandResult { return nullptr; }});
  });
  const std::string line = std::string(R"({"id":1,"window":"main","command":")") + kNoOpCommand +
                           R"(","args":{"streamId":"bench-stream","requestId":"bench-request",)"
                           R"("chunk":{"type":"token","token":"word "}}})";
  flood_socket(state, app, line, [] {});
}
BENCHMARK(BM_NoOpAsyncCommandOverTheSocket)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::agent_runner
