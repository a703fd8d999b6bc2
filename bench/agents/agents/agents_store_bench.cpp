// The agents store through the whole application (in-process IPC, whole
// replies, timed to their text), beside the sqlite3 shell running the same statements on the
// same file: an agent's 10,000 threads, a 5,000-message thread, pruning
// 10,000 threads of 20 messages down to 50, a thread created at its cap, and
// the title backfill of 10,000 threads. p50/p99 of one call as counters (ms).
// Run: build/bench/agents/agents/kelvo-agents-store-bench
// (--benchmark_filter=List for the two listings and their shell peers).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_app.h"
#include "children_cpu.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"

namespace {

using Steady = std::chrono::steady_clock;

kelvo::bench::BenchApp& bench_app() {
  static kelvo::bench::BenchApp app("kelvo-agents-bench");
  return app;
}

void execute(const std::string& sql) {
  auto store = bench_app().app().state().try_get<kelvo::storage::DataStore>();
  if (!store) std::abort();
  auto connection = store->conn();
  if (!connection || !(*connection)->execute_batch(sql)) std::abort();
}

std::string db_file() {
  return bench_app().app().state().try_get<kelvo::storage::DataStore>()->path().string();
}

// The shell's run of `sql` on the file, its output dropped.
void sqlite3_shell(const std::string& flags, const std::string& sql) {
  const std::string command = "sqlite3 " + flags + " '" + db_file() + "' >/dev/null";
  FILE* shell = popen(command.c_str(), "w");
  if (!shell) std::abort();
  std::fputs(sql.c_str(), shell);
  if (pclose(shell) != 0) std::abort();
}

// 20 agents; 10,000 threads on agent a0 and 10,000 on the others; thread
// "long" with 5,000 messages of 1 to 4 KB, every tenth an assistant turn with
// a tool call followed by its result.
void seed_listing_corpus() {
  static bool seeded = false;
  if (seeded) return;
  seeded = true;
  execute(R"(
    PRAGMA foreign_keys = ON;
    BEGIN;
    DELETE FROM agents;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19)
      INSERT INTO agents (id, name, system_prompt, provider_id, model_id, created_at, updated_at)
      SELECT 'a' || i, 'Agent ' || i, 'prompt', 'p', 'm', i, i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO threads (id, agent_id, title, is_pinned, created_at, updated_at)
      SELECT printf('t%05d', i), CASE WHEN i <= 10000 THEN 'a0' ELSE 'a' || (1 + i % 19) END,
             'Thread ' || i, i % 97 = 0, i, i FROM n;
    INSERT INTO threads (id, agent_id, created_at, updated_at) VALUES ('long', 'a1', 0, 0);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
      INSERT INTO messages (id, thread_id, role, content, created_at, run_id)
      SELECT 'm' || i, 'long',
             CASE WHEN i % 10 = 1 THEN 'assistant' WHEN i % 10 = 2 THEN 'tool'
                  WHEN i % 2 = 1 THEN 'user' ELSE 'assistant' END,
             CASE WHEN i % 10 = 1 THEN json_object('text', '', 'toolUse', json_array(json_object(
                    'id', 'c' || i, 'input', json_object('q', 'query ' || i), 'name', 'builtin:s')))
                  WHEN i % 10 = 2 THEN json_object('toolResult', json_object(
                    'output', printf('%.*c', 1024 + (i * 37) % 3072, 'r'), 'toolUseId', 'c' || (i - 1)))
                  ELSE json_object('text', printf('%.*c', 1024 + (i * 37) % 3072, 'w')) END,
             i, 'run' || (i / 20) FROM n;
    COMMIT;)");
}

void report(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
}

// The shell's runs of `sql` timed as the listings are, with the shell's own
// CPU time a run (shell_cpu_ms), which the process clock leaves out.
void timed_shell_calls(benchmark::State& state, const std::string& sql) {
  std::vector<double> samples;
  const double cpu_before = kelvo::bench::children_cpu_ms();
  for (auto _ : state) {
    const auto start = Steady::now();
    sqlite3_shell("-json", sql);
    samples.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  state.counters["shell_cpu_ms"] =
      (kelvo::bench::children_cpu_ms() - cpu_before) / static_cast<double>(samples.size());
  report(state, samples);
}

// Each call timed to its reply's text, as the page or the socket gets it;
// the listing's length checked once, outside the timing, as a page reads it.
void timed_calls(benchmark::State& state, const char* command, const kelvo::Json& args,
                 std::size_t expected_size) {
  seed_listing_corpus();
  const auto shared = std::make_shared<const kelvo::Json>(args);
  if (kelvo::Json::parse(kelvo::to_json_text(*bench_app().invoke(command, shared))).size() !=
      expected_size)
    std::abort();
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Steady::now();
    const auto reply = bench_app().invoke(command, shared);
    benchmark::DoNotOptimize(kelvo::to_json_text(*reply));
    samples.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  report(state, samples);
}

void BM_ThreadsListOf10000(benchmark::State& state) {
  timed_calls(state, "agents_threads_list", {{"agentId", "a0"}}, 10000);
}
BENCHMARK(BM_ThreadsListOf10000)->Iterations(200)->UseRealTime()->MeasureProcessCPUTime();

void BM_ThreadsListOf10000BySqlite3Json(benchmark::State& state) {
  seed_listing_corpus();
  timed_shell_calls(state,
                    "SELECT id, agent_id, title, is_pinned, provider_id, model_id, "
                    "created_at, updated_at FROM threads WHERE agent_id = 'a0' "
                    "ORDER BY is_pinned DESC, updated_at DESC;");
}
BENCHMARK(BM_ThreadsListOf10000BySqlite3Json)->Iterations(20)->UseRealTime();

void BM_MessagesListOf5000(benchmark::State& state) {
  timed_calls(state, "agents_messages_list", {{"threadId", "long"}}, 5000);
}
BENCHMARK(BM_MessagesListOf5000)->Iterations(100)->UseRealTime()->MeasureProcessCPUTime();

void BM_MessagesListOf5000BySqlite3Json(benchmark::State& state) {
  seed_listing_corpus();
  timed_shell_calls(state,
                    "SELECT id, thread_id, role, content, created_at, run_id FROM messages "
                    "WHERE thread_id = 'long' ORDER BY created_at ASC;");
}
BENCHMARK(BM_MessagesListOf5000BySqlite3Json)->Iterations(20)->UseRealTime();

// 10,000 unpinned threads of one agent, 20 messages each, their runs in the history.
constexpr const char* kPruneCorpus = R"(
    PRAGMA foreign_keys = ON;
    BEGIN;
    DELETE FROM agents; DELETE FROM runs_history;
    INSERT INTO agents (id, name, system_prompt, provider_id, model_id, created_at, updated_at)
      VALUES ('a', 'A', 'p', 'p', 'm', 0, 0);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
      INSERT INTO threads (id, agent_id, created_at, updated_at)
      SELECT printf('p%05d', i), 'a', i, i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19)
      INSERT INTO messages (id, thread_id, role, content, created_at, run_id)
      SELECT t.id || '-' || n.i, t.id, 'user', '{"text":"hello"}', n.i, 'run-' || t.id
      FROM threads t, n;
    INSERT INTO runs_history (id, kind, label, status, started_at, cancellable)
      SELECT 'run-' || id, 'agent', 'run', 'done', 0, 0 FROM threads;
    COMMIT;)";

void BM_PruneTenThousandThreadsTo50(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    execute(kPruneCorpus);
    state.ResumeTiming();
    const auto deleted = bench_app().invoke("agents_threads_prune",
                                            {{"maxRetained", 50}, {"activeThreadId", nullptr}});
    if (*deleted != 9950) std::abort();
  }
}
BENCHMARK(BM_PruneTenThousandThreadsTo50)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// The same deletes, set-wise in one transaction, by the shell.
void BM_PruneTenThousandThreadsTo50BySqlite3(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    execute(kPruneCorpus);
    state.ResumeTiming();
    sqlite3_shell("", R"(
      PRAGMA foreign_keys = ON;
      BEGIN IMMEDIATE;
      CREATE TEMP TABLE victims AS SELECT id FROM threads WHERE is_pinned = 0
        ORDER BY updated_at DESC, created_at DESC, id DESC LIMIT -1 OFFSET 50;
      DELETE FROM runs_history WHERE id IN (SELECT DISTINCT run_id FROM messages
        WHERE thread_id IN victims AND run_id IS NOT NULL AND trim(run_id) <> '');
      DELETE FROM messages WHERE thread_id IN victims;
      DELETE FROM threads WHERE id IN victims;
      COMMIT;)");
  }
}
BENCHMARK(BM_PruneTenThousandThreadsTo50BySqlite3)->Iterations(3)->UseRealTime();

void BM_ThreadCreateAtItsCap(benchmark::State& state) {
  execute(std::string(kPruneCorpus) + "DELETE FROM threads WHERE id > 'p00050';");
  const auto args = std::make_shared<const kelvo::Json>(
      kelvo::Json{{"input", {{"agentId", "a"}, {"retentionCap", 50}}}});
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Steady::now();
    bench_app().invoke("agents_thread_create", args);
    samples.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  report(state, samples);
}
BENCHMARK(BM_ThreadCreateAtItsCap)->Iterations(500)->UseRealTime()->MeasureProcessCPUTime();

void BM_BackfillTenThousandTitles(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    execute(std::string(kPruneCorpus) + "UPDATE threads SET title = NULL;");
    state.ResumeTiming();
    const auto titled = bench_app().invoke("agents_backfill_thread_titles", kelvo::Json::object());
    if (*titled != 10000) std::abort();
  }
}
BENCHMARK(BM_BackfillTenThousandTitles)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
