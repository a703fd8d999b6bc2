// The sync road's costs: planning 100,000 and 200,000 items of 1 KiB against
// as many journal rows, beside `sha256sum` over the same bytes; the payload
// transform over 4 MiB batches, beside `openssl speed -evp aes-256-gcm`;
// 50,000 items pushed from one device and pulled on another through the fake
// account service, with the fake's own handling time taken out; the journal
// work of each pulled page beside a small and a large journal; a round in
// which nothing changed; restoring the cached session.
//
// Wall time is real time; the CPU column is the whole process's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_account_service.h"
#include "inline_executor.h"
#include "journal_reads.h"
#include "kelvo/auth/auth.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/json_store.h"
#include "kelvo/platform/key_store_file.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/sync/e2ee/mode.h"
#include "kelvo/sync/planning.h"
#include "kelvo/sync/sync.h"
#include "scratch_dir.h"

namespace kelvo::sync {
namespace {

constexpr std::size_t kItemBytes = 1024;

// The tmpfs directory of this run, removed at exit.
const std::filesystem::path& bench_root() {
  static const kelvo::bench::ScratchDir root("sync-bench");
  return root.path();
}

std::string content_of(std::size_t i, char fill) {
  std::string content = "item " + std::to_string(i) + " ";
  content.resize(kItemBytes, fill);
  return content;
}

std::vector<LocalItemSource> sources(std::size_t count, char fill = 'a') {
  std::vector<LocalItemSource> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({"item-" + std::to_string(i), "notes", content_of(i, fill), false});
  return out;
}

// Every item has a row; every other row holds an older content's hash, so
// half the items are pushed and half skipped.
std::vector<ItemJournalEntry> journal_for(const std::vector<LocalItemSource>& items) {
  std::vector<ItemJournalEntry> rows;
  rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Hash hash = compute_content_hash(i % 2 == 0 ? items[i].content : content_of(i, 'z'));
    rows.push_back({items[i].item_id, "notes", std::vector<std::uint8_t>(hash.begin(), hash.end()),
                    static_cast<std::int64_t>(i + 1), false, false});
  }
  return rows;
}

void BM_DecideUploads(benchmark::State& state) {
  const auto items = sources(static_cast<std::size_t>(state.range(0)));
  const auto rows = journal_for(items);
  for (auto _ : state) {
    // The round hands its items over; their copy is not the planning's cost.
    state.PauseTiming();
    auto offered = items;
    state.ResumeTiming();
    auto decisions = decide_uploads(std::move(offered), rows);
    benchmark::DoNotOptimize(decisions.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * kItemBytes);
}
BENCHMARK(BM_DecideUploads)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_Sha256sumCommand(benchmark::State& state) {
  const auto path = bench_root() / "contents.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& item : sources(static_cast<std::size_t>(state.range(0)))) out << item.content;
  }
  const std::string command = "sha256sum '" + path.string() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(state.iterations() * state.range(0) * kItemBytes);
}
// The child's CPU is not the process's: compare wall times.
BENCHMARK(BM_Sha256sumCommand)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kBatchBytes = 4u << 20;

void BM_EncryptBatch(benchmark::State& state) {
  std::vector<UploadDecision> batch;
  for (const auto& item : sources(kBatchBytes / kItemBytes))
    batch.emplace_back(upload::Push{item.item_id, item.category_id, item.content,
                                    compute_content_hash(item.content)});
  const e2ee::E2eeMode mode =
      e2ee::Unlocked{1, platform::SecretBytes(std::vector<std::uint8_t>(e2ee::kSeedSize, 7))};
  for (auto _ : state) {
    auto encrypted = e2ee::encrypt_decisions(mode, batch);
    if (!encrypted) state.SkipWithError(encrypted.error().message().c_str());
    benchmark::DoNotOptimize(encrypted);
  }
  state.SetBytesProcessed(state.iterations() * kBatchBytes);
}
BENCHMARK(BM_EncryptBatch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// OpenSSL's own figure for 4 MiB blocks, in MB/s as the counter "openssl_MBps".
void BM_OpensslSpeedAes256Gcm(benchmark::State& state) {
  double rate = 0;
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen("openssl speed -seconds 1 -bytes 4194304 -evp aes-256-gcm 2>/dev/null", "r"),
        ::pclose);
    std::string last;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) last = line;
    // "AES-256-GCM   1234567.89k": thousands of bytes per second.
    const auto k = last.rfind('k');
    const auto space = last.rfind(' ', k);
    if (k == std::string::npos || space == std::string::npos) {
      state.SkipWithError("no figure from openssl speed");
      break;
    }
    rate = std::stod(last.substr(space + 1, k - space - 1)) / 1000.0;
  }
  state.counters["openssl_MBps"] = rate;
}
BENCHMARK(BM_OpensslSpeedAes256Gcm)->Iterations(1)->Unit(benchmark::kMillisecond);

template <class T>
Expected<T, AppError> wait(boost::asio::awaitable<Expected<T, AppError>> operation) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
  io.run();
  return done.get();
}

// One device as the application builds it: its database, key store, session and sync service.
struct Device {
  Device(const testing::FakeAccountService& fake, const std::string& name, const std::string& token)
      : dir(bench_root() / name) {
    auto opened = storage::DataStore::initialize(dir / "data");
    if (!opened) throw std::runtime_error(opened.error().message());
    data = std::make_shared<storage::DataStore>(std::move(*opened));
    keys = std::make_shared<platform::FileKeyStore>(dir / "keys");
    auth::ApiClientOptions options;
    options.base = fake.url();
    client = std::make_shared<auth::ApiClient>(options);
    session = std::make_shared<auth::AuthSession>(
        std::make_shared<auth::AuthState>(),
        auth::SessionStore(host::JsonStore::open(dir / "data" / "auth.dat"), keys),
        std::make_shared<host::EventBus>(), pool);
    service = std::make_shared<SyncService>(client, session, keys, data, pool, clock);
    fake.control("POST", "/_control/token", kelvo::Json{{"token", token}}.dump());
    auto signed_in = session->sign_in(SecretString(token), {7, "Ada", "a@b", std::nullopt});
    if (!signed_in) throw std::runtime_error(signed_in.error().message());
  }

  Expected<SyncRunReport, AppError> run(std::vector<LocalItemSource> items) {
    return wait(service->run(std::move(items)));
  }

  std::filesystem::path dir;
  testing::InlineExecutor pool;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<platform::FileKeyStore> keys;
  std::shared_ptr<storage::DataStore> data;
  std::shared_ptr<auth::ApiClient> client;
  std::shared_ptr<auth::AuthSession> session;
  std::shared_ptr<SyncService> service;
};

constexpr std::size_t kRoadItems = 50'000;

struct FakeStats {
  double handling_ms = 0;
  int connections = 0;
};

FakeStats stats_of(const testing::FakeAccountService& fake) {
  const auto stats = fake.control("GET", "/_control/stats");
  return {stats["handlingMs"].get<double>(), stats["connections"].get<int>()};
}

// Wall time of one whole push (or pull) less what the fake spent handling it.
void report_core_time(benchmark::State& state, const FakeStats& before, const FakeStats& after,
                      double wall_s) {
  state.counters["fake_s"] = (after.handling_ms - before.handling_ms) / 1000.0;
  state.counters["core_s"] = wall_s - state.counters["fake_s"];
  // The stats request itself opens one: take it out.
  state.counters["connections"] = after.connections - before.connections - 1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PushThenPull50k(benchmark::State& state) {
  const bool pull = state.range(0) == 1;
  state.SetLabel(pull ? "pull on a second device" : "push from the first device");
  for (auto _ : state) {
    state.PauseTiming();
    static int runs = 0;
    const std::string run_name = std::string(pull ? "pull-" : "push-") + std::to_string(++runs);
    testing::FakeAccountService fake(bench_root() / (run_name + "-service.sqlite"));
    Device writer(fake, run_name + "-writer", "token-1");
    auto items = sources(kRoadItems);
    std::unique_ptr<Device> reader;
    if (pull) {
      if (!writer.run(items)) state.SkipWithError("the push failed");
      reader = std::make_unique<Device>(fake, run_name + "-reader", "token-2");
      const auto seed = writer.keys->read_slot(platform::kSyncMasterSeedSlot);
      if (!seed || !*seed ||
          !reader->keys->write_slot(platform::kSyncMasterSeedSlot, (*seed)->bytes()))
        state.SkipWithError("the seed did not reach the second device");
    }
    const auto before = stats_of(fake);
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    const auto report = pull ? reader->run({}) : writer.run(std::move(items));
    state.PauseTiming();
    const double wall = seconds_since(start);
    if (!report || report->push_failure) {
      state.SkipWithError("the run failed");
    } else {
      const std::size_t moved = pull ? report->applied_records.size() : report->uploaded.size();
      if (moved != kRoadItems) state.SkipWithError("not every item moved");
    }
    report_core_time(state, before, stats_of(fake), wall);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PushThenPull50k)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

constexpr std::size_t kPulledItems = 5'000;

// A device whose journal already holds `state.range(0)` rows pulls 5,000 items:
// half edits of rows it has, half new. Each page's journal work should follow
// the page, whatever the journal's size; the round's one read of the whole
// journal, for its push plan, is counted apart ("round_*").
void BM_PullPageJournalWork(benchmark::State& state) {
  static const bool installed = (bench::JournalReads::install(), true);
  benchmark::DoNotOptimize(installed);
  const auto journal_rows = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string run_name = "journal-" + std::to_string(journal_rows);
    testing::FakeAccountService fake(bench_root() / (run_name + "-service.sqlite"));
    Device writer(fake, run_name + "-writer", "token-1");
    auto items = sources(journal_rows);
    if (!writer.run(items)) state.SkipWithError("the first push failed");
    Device reader(fake, run_name + "-reader", "token-2");
    const auto seed = writer.keys->read_slot(platform::kSyncMasterSeedSlot);
    if (!seed || !*seed ||
        !reader.keys->write_slot(platform::kSyncMasterSeedSlot, (*seed)->bytes()))
      state.SkipWithError("the seed did not reach the second device");
    if (!reader.run({})) state.SkipWithError("the first pull failed");
    for (std::size_t i = 0; i < kPulledItems / 2; ++i) items[i].content = content_of(i, 'b');
    for (std::size_t i = 0; i < kPulledItems / 2; ++i)
      items.push_back({"new-" + std::to_string(i), "notes", content_of(i, 'n'), false});
    if (!writer.run(items)) state.SkipWithError("the second push failed");
    bench::JournalReads::start();
    state.ResumeTiming();
    const auto report = reader.run({});
    state.PauseTiming();
    const auto log = bench::JournalReads::stop();
    if (!report || report->applied_records.size() != kPulledItems || log.pages.empty()) {
      state.SkipWithError("the pull did not apply every item");
    } else {
      const auto pages = static_cast<double>(log.pages.size());
      bench::JournalWork sum;
      std::int64_t most_steps = 0;
      for (const auto& page : log.pages) {
        sum.statements += page.statements;
        sum.rows += page.rows;
        sum.vm_steps += page.vm_steps;
        sum.scan_steps += page.scan_steps;
        most_steps = std::max(most_steps, page.vm_steps);
      }
      state.counters["journal_rows"] = static_cast<double>(journal_rows);
      state.counters["pages"] = pages;
      state.counters["items_per_page"] = static_cast<double>(kPulledItems) / pages;
      state.counters["stmts_per_page"] = static_cast<double>(sum.statements) / pages;
      state.counters["rows_per_page"] = static_cast<double>(sum.rows) / pages;
      state.counters["steps_per_page"] = static_cast<double>(sum.vm_steps) / pages;
      state.counters["max_page_steps"] = static_cast<double>(most_steps);
      state.counters["scan_steps_per_page"] = static_cast<double>(sum.scan_steps) / pages;
      state.counters["round_rows"] = static_cast<double>(log.after_pages.rows);
      state.counters["round_steps"] = static_cast<double>(log.after_pages.vm_steps);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PullPageJournalWork)
    ->Arg(5'000)
    ->Arg(50'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_NoChangeRound50k(benchmark::State& state) {
  testing::FakeAccountService fake(bench_root() / "quiet-service.sqlite");
  Device device(fake, "quiet", "token-1");
  const auto items = sources(kRoadItems);
  // The first run pushes everything; the second pulls it back (the cursor
  // moves with pulls only) and finds it recorded.
  for (int warm = 0; warm < 2; ++warm)
    if (!device.run(items)) state.SkipWithError("a first run failed");
  for (auto _ : state) {
    const auto report = device.run(items);
    if (!report || !report->uploaded.empty()) state.SkipWithError("the round changed something");
  }
}
BENCHMARK(BM_NoChangeRound50k)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// "auth_load_cached": the session file and the token's slot into the state.
void BM_LoadCachedSession(benchmark::State& state) {
  const auto dir = bench_root() / "session";
  testing::InlineExecutor pool;
  auto keys = std::make_shared<platform::FileKeyStore>(dir / "keys");
  const auth::AuthSession session(std::make_shared<auth::AuthState>(),
                                  auth::SessionStore(host::JsonStore::open(dir / "auth.dat"), keys),
                                  std::make_shared<host::EventBus>(), pool);
  if (!session.sign_in(SecretString("a-session-token"), {7, "Ada", "a@b", std::nullopt}))
    state.SkipWithError("sign-in failed");
  for (auto _ : state) {
    auto view = session.load_cached();
    if (!view) state.SkipWithError(view.error().message().c_str());
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_LoadCachedSession)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace kelvo::sync
