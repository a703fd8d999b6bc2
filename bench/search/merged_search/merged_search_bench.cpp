// "merged_search" as the launcher panel calls it, per keystroke, in process
// through the router: the corpus of bench/libs/search made into a store (500
// applications, 5,000 commands under 200 extensions, launches spread as a
// user's are, 50 favourites, 300 aliases), 20 external rows, "minResults" 10,
// and for queries of two or more characters the built-in-rows call first.
//
// Each benchmark types the whole keystroke list once per iteration and
// reports p50, p99 and max in microseconds: per call ("builtin" and "full"),
// per keystroke (its calls together) and by query length, in wall time and,
// in process, beside it ("_cpu_") in the CPU time of the calling thread,
// which a busy machine's waits for a core do not inflate (over the socket
// both ends poll before they sleep, so their CPU time is about the wall
// time); with the store's caches and without them (the plain reference),
// while saves run, with a file index over a fixture tree and over a million
// generated paths, and over the IPC socket beside a command that does
// nothing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <time.h>

#include "kelvo/aliases/alias_state.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/file_index/service.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/ipc_socket_server.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/router.h"
#include "kelvo/search/text.h"
#include "kelvo/search_engine/commands.h"
#include "kelvo/search_engine/disabled_applications.h"
#include "kelvo/search_engine/merged_search.h"
#include "kelvo/search_engine/search_state.h"
#include "snapshot.h"

namespace {

namespace fs = std::filesystem;
using json = kelvo::Json;
using namespace kelvo;
using Clock = std::chrono::steady_clock;

// A reading is useful only as the difference from another one taken on the same thread. Work done
// by other threads is not in it.
Clock::duration thread_cpu_now() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Runs each task at once: the call's time is the dispatch and the handler.
struct InlineExecutor final : host::TaskExecutor {
  // The task has finished when post() returns, which lets Fixture::call read the reply straight
  // after handle().
  void post(std::function<void()> task) override { task(); }
};

// Empty fields between tabs are kept, but a tab at the very end adds no field, and an empty line
// gives an empty vector. "a\t\tb" gives three fields, "a\t" one.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// A stream that failed to open would read like an empty file and lead to a benchmark over nothing,
// so the failure is thrown instead.
std::ifstream open(const char* name) {
  std::ifstream in(std::string(KELVO_SEARCH_CORPUS_DIR) + "/" + name);
  if (!in) throw std::runtime_error(std::string("cannot open ") + name);
  return in;
}

// The names map leads from an extension's generated id to its display name. The keystrokes are in
// typing order: within one query, each entry extends the one before it.
struct Corpus {
  search_engine::ItemList items;
  search_engine::ExtensionNames names;
  std::vector<std::string> keystrokes;
};

void add_prefixes(const std::string& query, std::vector<std::string>& out) {
  for (std::size_t end = 1; end <= query.size(); ++end) {
    // Skips a cut that would split a UTF-8 character, which is the case when the next byte has the
    // form 10xxxxxx. For "né" (6E C3 A9), end 1 gives "n", end 2 is skipped because A9 is such a
    // byte, and end 3 gives the whole word. The size test keeps the index in range and lets the
    // full query through.
    if (end < query.size() && (static_cast<unsigned char>(query[end]) & 0xC0) == 0x80) continue;
    out.push_back(query.substr(0, end));
  }
}

// A few items used often and lately, most rarely or never.
Corpus load_corpus(std::uint32_t now) {
  Corpus c;
  // The fixed seed gives the same sequence in every run, and plain remainders are used instead of
  // a standard distribution, whose results may differ between libraries. One more or one fewer
  // draw shifts all the draws after it.
  std::mt19937 random(42);
  std::map<std::string, std::string> extension_ids;  // display name -> id
  auto items = open("corpus.tsv");
  std::vector<std::pair<std::string, std::string>> commands;  // name, extension display name
  std::vector<std::string> applications;
  for (std::string line; std::getline(items, line);) {
    const auto fields = split_tabs(line);
    // The first field decides the kind: "ext" and "cmd" are named, and any other value is taken as
    // an application. The line must have its fields, as the first two are read without a bounds
    // check.
    if (fields[0] == "ext") {
      const std::string id = "ext" + std::to_string(extension_ids.size()) + ".bench";
      extension_ids.emplace(fields[1], id);
      c.names.emplace(id, fields[1]);
    } else if (fields[0] == "cmd") {
      // Commands are kept with their extension's display name and turned into items only after the
      // whole file is read, so a command may stand before its extension.
      commands.emplace_back(fields[1], fields.at(2));
    } else {
      applications.push_back(fields[1]);
    }
  }
  // The roll is 0 to 99. Below 70 the record stays as it was; 70 to 94 gives 1 to 5 uses, and 95
  // to 99 gives 10 to 209. The last use then falls within the past 90 days. It is generic because
  // applications and commands share the two field names.
  auto launches = [&](auto& record) {
    const unsigned roll = random() % 100;
    if (roll < 70) return;
    record.usage_count = roll < 95 ? 1 + random() % 5 : 10 + random() % 200;
    record.last_used_at = now - static_cast<std::uint32_t>(random() % (90 * 86400));
  };
  for (std::size_t i = 0; i < applications.size(); ++i) {
    search::Application a;
    a.name = applications[i];
    a.path = "/usr/share/applications/" + a.name + ".desktop";
    // The id is computed from the name and the path, so both have to be set first.
    a.id = search::build_app_id(a.name, a.path);
    a.bundle_id = "org.bench.app" + std::to_string(i) + ".desktop";
    launches(a);
    c.items.push_back({std::move(a)});
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto extension = extension_ids.find(commands[i].second);
    search::Command command;
    // A command whose extension has no "ext" line still becomes an item, under a shared fallback
    // id.
    command.extension = extension != extension_ids.end() ? extension->second : "ext.unknown";
    command.name = commands[i].first;
    // The running index keeps the ids apart even when one extension has two commands of the same
    // name.
    command.id = "cmd_" + command.extension + "_" + std::to_string(i);
    command.trigger = search::to_lower(command.name);
    command.command_type = "view";
    launches(command);
    c.items.push_back({std::move(command)});
  }
  auto queries = open("queries.txt");
  for (std::string line; std::getline(queries, line);) {
    if (!line.empty()) add_prefixes(line, c.keystrokes);
  }
  // These extras make sure that the list also holds queries that begin with "@", "/" and "~",
  // whatever the query file contains.
  for (const char* extra : {"@clip", "@window left", "@bar branch", "coffee brew", "/usr/share/doc",
                            "~/Documents/rep"}) {
    add_prefixes(extra, c.keystrokes);
  }
  return c;
}

// The scores repeat in steps of ten: row 0 has 0.0, row 9 has 0.9 and row 10 has 0.0 again. Only
// the first row carries a priority. The rows depend on their index alone, so a short list equals
// the start of a longer one.
json external_rows(std::size_t count) {
  json rows = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    json row = {{"objectId", "builtin_" + std::to_string(i)},
                {"name", "Built-in Feature " + std::to_string(i)},
                {"type", "command"},
                {"score", 0.1 * static_cast<double>(i % 10)},
                {"extensionId", "builtin"}};
    if (i == 0) row["priority"] = "top";
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Samples {
  std::vector<double> values;
  void add(Clock::duration d) {
    values.push_back(std::chrono::duration<double, std::micro>(d).count());
  }
  // Sorts the samples in place and then picks by rank. With 200 samples, 0.50 reads index 100,
  // while 1.0 gives 200, which the min brings back to 199, the largest. No samples give 0.
  double at(double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
  }
};

// Adds three counters per name, such as "full_p99_us". The samples are taken by non-const
// reference because at() sorts them.
void report(benchmark::State& state, const std::string& name, Samples& samples) {
  state.counters[name + "_p50_us"] = samples.at(0.50);
  state.counters[name + "_p99_us"] = samples.at(0.99);
  state.counters[name + "_max_us"] = samples.at(1.0);
}

// Counts the bytes that begin a character and passes over continuation bytes, so "né" counts as 2
// although it has 3 bytes. Both the length buckets and the choice of calls per keystroke depend on
// this count.
std::size_t utf8_chars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A count of 0, as for a query of nothing but spaces once trimmed, falls into the first bucket as
// well.
std::string length_bucket(std::size_t chars) {
  if (chars <= 1) return "len1";
  if (chars == 2) return "len2";
  if (chars <= 5) return "len3to5";
  return "len6up";
}

// Paths of a home folder as a user's look: ten areas of 100 project folders
// with 1,000 files each, named from a few words so that queries find many.
std::vector<file_index::ScannedEntry> generated_paths(const std::string& root, std::uint32_t now) {
  static const std::vector<std::string> kWords = {
      "report", "invoice", "photo",    "notes",    "draft",  "budget", "meeting", "summary",
      "design", "backup",  "terminal", "receipt",  "resume", "slides", "letter",  "screenshot",
      "coffee", "archive", "config",   "window",   "todo",   "plan",   "review",  "spotify",
      "travel", "calc",    "clip",     "proposal", "zoom",   "export", "toggle",  "translate"};
  static const std::vector<std::string> kExtensions = {".txt",  ".pdf", ".jpg", ".md",
                                                       ".docx", ".png", ".cpp", ".json"};
  // A generator of its own with a fixed seed, so the draws here do not depend on how many
  // load_corpus made.
  std::mt19937 random(7);
  std::vector<file_index::ScannedEntry> entries;
  // The exact number of entries: 10 areas, 10 * 100 = 1,000 project folders and 1,000 * 1,000 =
  // 1,000,000 files.
  entries.reserve(1'001'010);
  auto add = [&](std::string path, file_index::EntryKind kind) {
    file_index::ScannedEntry entry;
    entry.path = std::move(path);
    entry.mtime = now - static_cast<std::uint32_t>(random() % (365 * 86400));
    entry.kind = kind;
    entries.push_back(std::move(entry));
  };
  for (int area = 0; area < 10; ++area) {
    const std::string area_path = root + "/area" + std::to_string(area);
    add(area_path, file_index::EntryKind::Folder);
    for (int project = 0; project < 100; ++project) {
      const std::string folder =
          area_path + "/" + kWords[random() % kWords.size()] + "-" + std::to_string(project);
      add(folder, file_index::EntryKind::Folder);
      for (int file = 0; file < 1000; ++file) {
        // The file number keeps names apart within a folder whatever words are drawn, as in
        // "report_invoice-17.pdf".
        add(folder + "/" + kWords[random() % kWords.size()] + "_" +
                kWords[random() % kWords.size()] + "-" + std::to_string(file) +
                kExtensions[random() % kExtensions.size()],
            file_index::EntryKind::File);
      }
    }
  }
  return entries;
}

enum class Files { None, FixtureTree, MillionPaths };

// Wires the store, search state, aliases and router together for one benchmark, with a file index
// on request. The keystroke benchmarks build one before their timing loop, so the set-up is not
// measured and usage or caches do not pass from one benchmark to the next. The working folder is
// named by process id alone and removed at the end, so only one fixture may be alive at a time in
// a process.
class Fixture {
 public:
  explicit Fixture(Files files) {
    dir_ = fs::temp_directory_path() / ("kelvo-merged-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The store needs the folder made above, and both the search state and the alias state are
    // built on it below, so this order has to stay.
    store_.emplace(*storage::DataStore::initialize(dir_));
    const auto now =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    Corpus corpus = load_corpus(now);
    keystrokes_ = corpus.keystrokes;
    search::FavoriteIds favorites;
    // The step of 97 spreads the favourites over applications and commands. The last one is item
    // 49 * 97 = 4,753, so the corpus must hold at least 4,754 items.
    for (std::size_t i = 0; i < 50; ++i) favorites.insert(corpus.items[i * 97].id());
    search_ = std::make_shared<search_engine::SearchState>(*store_, corpus.items, favorites);
    search_->set_extension_names(corpus.names);
    aliases_ = *aliases::AliasState::new_with_db(*store_);
    constexpr std::size_t kAliases = 300;
    for (std::size_t i = 0; i < kAliases; ++i) {
      // With 5,500 items the step is 5,500 / 300 = 18, and the last alias goes to item 299 * 18 =
      // 5,382. With fewer than 300 items the step would be 0 and every alias would land on the
      // first item.
      const auto& item = corpus.items[i * (corpus.items.size() / kAliases)];
      static_cast<void>(aliases_->set_alias(item.id(), "a" + std::to_string(i), item.name(),
                                            std::string(item.category()), 1));
    }
    state_.manage(search_);
    state_.manage(aliases_);
    state_.manage(std::make_shared<search_engine::DisabledApplications>(nullptr));
    search_engine::LauncherSearch::Options options;
    options.clock = std::make_shared<SystemClock>();
    // Work that the search posts to this executor runs on the calling thread, so it counts in the
    // measured call.
    options.blocking = &executor_;
    options.home = dir_;
    state_.manage(std::make_shared<search_engine::LauncherSearch>(std::move(options)));
    if (files == Files::FixtureTree) add_file_index();
    if (files == Files::MillionPaths) add_million_path_index(now);
    router_.add(search_engine::kSearchCommands);
    // The handler answers null at once, so a call to it measures the way there and back.
    router_.add(
        {kNoOpCommand, ipc::Async, [](ipc::Call&) -> ipc::CommandResult { return nullptr; }});
  }
  ~Fixture() {
    // The server goes first because its callbacks use this object and its socket lies in the
    // folder that is removed next.
    socket_.reset();
    // The error code overload is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The reply as the router hands it over, not copied: the web view
  // serialises it from there.
  std::shared_ptr<const json> call(const std::string& command, json args) {
    // The callback fills this local, so the reply must come before handle() returns;
    // InlineExecutor sees to it that a posted task has run by then. Without a reply the result is
    // null.
    std::shared_ptr<const json> body;
    router_.handle({"main", kPageUrl, command, std::make_shared<const json>(std::move(args))},
                   [&](host::IpcReply reply) { body = std::move(reply.body); });
    return body;
  }

  // The same call over the IPC socket, as kelvo-ipc makes it.
  std::shared_ptr<const json> call_over_socket(const std::string& command, const json& args) {
    // The server and the client are made on the first call, so fixtures that never use the socket
    // do not open one. The first call therefore takes longer than those after it.
    if (!client_) {
      host::IpcSocketOptions options;
      options.socket_path = dir_ / "ipc" / host::kIpcSocketFileName;
      options.invoke = [this](host::IpcRequest request, host::IpcReplySink sink) {
        router_.handle(std::move(request), sink);
      };
      // Only the label "main" is known here, and it is the one the client passes below.
      options.window_exists = [](const std::string& label) { return label == "main"; };
      options.page_url_for = [](const std::string&) { return std::string(kPageUrl); };
      auto server = host::IpcSocketServer::start(std::move(options));
      if (!server) std::abort();
      socket_ = std::move(*server);
      auto client = host::IpcSocketClient::connect(socket_->socket_path());
      if (!client) std::abort();
      client_.emplace(std::move(*client));
    }
    auto reply = client_->call("main", command, args);
    // A failed call ends the process, so it cannot slip into the samples as a quick one. What is
    // returned is the whole reply with its "ok" field, whereas call() returns the body alone.
    if (!reply || !(*reply)["ok"].get<bool>()) std::abort();
    return std::make_shared<const json>(std::move(*reply));
  }

  // One keystroke as the front end sends it; answers its calls' durations.
  // The arguments are built before the clock starts, as the web view hands
  // them over parsed.
  void keystroke(const std::string& query, Samples& builtin, Samples& full, Samples& together,
                 std::map<std::string, Samples>& by_length, bool over_socket = false) {
    auto send = [&](json args) {
      return over_socket ? call_over_socket("merged_search", args)
                         : call("merged_search", std::move(args));
    };
    // The length is taken from the trimmed query, while the calls receive it as typed. "ab " so
    // counts as two characters.
    const std::size_t chars = utf8_chars(search::trim(query));
    json builtin_args = {{"query", query}, {"externalResults", builtin_rows_}, {"minResults", 10}};
    json full_args = {{"query", query}, {"externalResults", full_rows_}, {"minResults", 10}};
    // Files are asked for from three characters on, which is the same limit that
    // BM_FileQueryMillionPaths uses to skip shorter queries.
    if (chars >= 3) full_args["includeFiles"] = true;
    const auto cpu_start = thread_cpu_now();
    const auto start = Clock::now();
    // A query of one character makes only the full call, so "builtin" holds fewer samples than
    // "full".
    if (chars >= 2) {
      benchmark::DoNotOptimize(send(std::move(builtin_args)));
      builtin.add(Clock::now() - start);
    }
    const auto t = Clock::now();
    benchmark::DoNotOptimize(send(std::move(full_args)));
    const auto end = Clock::now();
    // The CPU reading spans both calls, like "together", so it is a figure per keystroke and not
    // per call.
    const auto cpu = thread_cpu_now() - cpu_start;
    full.add(end - t);
    together.add(end - start);
    by_length[length_bucket(chars)].add(end - start);
    // Leaving here means that the CPU entries are never created for a socket run, and
    // run_keystrokes then reports no such counters.
    if (over_socket) return;
    by_length["keystroke_cpu"].add(cpu);
    by_length[length_bucket(chars) + "_cpu"].add(cpu);
  }

  const std::vector<std::string>& keystrokes() const { return keystrokes_; }
  search_engine::SearchState& search() { return *search_; }
  // May be called only on a fixture built with FixtureTree or MillionPaths; otherwise the pointer
  // is null.
  file_index::FileIndexState& files() { return *files_; }

  static constexpr const char* kNoOpCommand = "bench_no_op";

 private:
  static constexpr const char* kPageUrl = "kelvo://localhost/";

  // A fixture tree of 20,000 files, scanned before the run.
  void add_file_index() {
    const fs::path tree = dir_ / "files";
    for (int d = 0; d < 200; ++d) {
      const fs::path folder = tree / ("folder" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < 100; ++f) {
        // The temporary stream creates an empty file and closes it at the end of the statement, so
        // the 200 * 100 files do not hold descriptors open.
        std::ofstream(folder / ("report-" + std::to_string(d) + "-" + std::to_string(f) + ".txt"));
      }
    }
    auto files = std::make_shared<file_index::FileIndexState>(file_index::FileIndexConfig{},
                                                              std::make_shared<SystemClock>());
    files->run_full_scan({tree.string()}, {}, file_index::kScanEntryCap, 0);
    files_ = files;
    state_.manage(files);
  }

  // A million generated paths, installed from a snapshot as a restart loads
  // the index: no tree on disk.
  void add_million_path_index(std::uint32_t now) {
    const std::string root = (dir_ / "home").string();
    const fs::path snapshot = dir_ / file_index::snapshot::kFileName;
    // Index and snapshot must name the same root, so the one string goes into the build, the
    // generated paths and the load below.
    if (!file_index::snapshot::save(
            file_index::FileIndex::build({root}, generated_paths(root, now), now), snapshot)) {
      throw std::runtime_error("cannot save the generated index");
    }
    auto files = std::make_shared<file_index::FileIndexState>(file_index::FileIndexConfig{},
                                                              std::make_shared<SystemClock>());
    // Going on after a failed load would time searches without the million files, so the set-up
    // stops instead.
    if (!files->load_snapshot_or_empty(snapshot, {root})) {
      throw std::runtime_error("cannot load the generated index");
    }
    fs::remove(snapshot);
    files_ = files;
    state_.manage(files);
  }

  fs::path dir_;
  // Optional because the store can be opened only after the constructor has made the folder.
  std::optional<storage::DataStore> store_;
  std::shared_ptr<search_engine::SearchState> search_;
  std::shared_ptr<aliases::AliasState> aliases_;
  host::ManagedState state_;
  InlineExecutor executor_;
  // Built from the two members above, so it has to stay below them. The constructor body registers
  // the shared states only after this point.
  ipc::Router router_{state_, executor_};
  std::shared_ptr<file_index::FileIndexState> files_;
  std::unique_ptr<host::IpcSocketServer> socket_;
  std::optional<host::IpcSocketClient> client_;
  std::vector<std::string> keystrokes_;
  json builtin_rows_ = external_rows(5);
  json full_rows_ = external_rows(20);
};

// Samples from all iterations are pooled and reported once after the loop. The benchmark's own
// time is that of the whole keystroke list, while the counters describe single calls and
// keystrokes.
void run_keystrokes(benchmark::State& state, Fixture& fixture, bool over_socket = false) {
  Samples builtin, full, together;
  std::map<std::string, Samples> by_length;
  for (auto _ : state) {
    for (const std::string& query : fixture.keystrokes()) {
      fixture.keystroke(query, builtin, full, together, by_length, over_socket);
    }
  }
  report(state, "builtin", builtin);
  report(state, "full", full);
  report(state, "keystroke", together);
  // The keys of the map become counter names, for example "len2_p50_us" or "len2_cpu_p50_us", and
  // only buckets that received a sample appear.
  for (auto& [bucket, samples] : by_length) report(state, bucket, samples);
}

void BM_MergedSearch(benchmark::State& state) {
  Fixture fixture(Files::None);
  run_keystrokes(state, fixture);
}

// The plain searches of the reference, without the store's caches.
void BM_MergedSearchPlain(benchmark::State& state) {
  Fixture fixture(Files::None);
  // Must come before the first keystroke, so that no query is answered with the caches on.
  fixture.search().set_query_caches(false);
  run_keystrokes(state, fixture);
}

// Saves and launches run on another thread while the keystrokes are typed.
void BM_MergedSearchWhileSaving(benchmark::State& state) {
  Fixture fixture(Files::None);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The ids are copied once before the loop. The thread then goes round them, recording one use
    // and saving after each, until it is told to stop.
    const auto ids = *fixture.search().all_ids();
    auto id = ids.begin();
    while (!stop.load()) {
      static_cast<void>(fixture.search().record_usage(*id));
      if (++id == ids.end()) id = ids.begin();
      static_cast<void>(fixture.search().save_items_to_db());
    }
  });
  run_keystrokes(state, fixture);
  // The thread uses the fixture, so it has to end before the fixture is destroyed. Destroying a
  // std::thread that has not been joined would also terminate the process.
  stop = true;
  writer.join();
}

void BM_MergedSearchWithFileIndex(benchmark::State& state) {
  Fixture fixture(Files::FixtureTree);
  run_keystrokes(state, fixture);
}

void BM_MergedSearchWithMillionFiles(benchmark::State& state) {
  Fixture fixture(Files::MillionPaths);
  run_keystrokes(state, fixture);
}

// The file index's own query of each keystroke of three or more characters,
// as the full call makes it.
void BM_FileQueryMillionPaths(benchmark::State& state) {
  Fixture fixture(Files::MillionPaths);
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  Samples calls;
  std::map<std::string, Samples> by_length;
  for (auto _ : state) {
    for (const std::string& query : fixture.keystrokes()) {
      const std::string_view trimmed = search::trim(query);
      const std::size_t chars = utf8_chars(trimmed);
      // Shorter queries add no sample, so the results have no "len1" or "len2" bucket.
      if (chars < 3) continue;
      file_index::SearchOptions options;
      options.limit = 6;
      const auto t = Clock::now();
      benchmark::DoNotOptimize(fixture.files().search(trimmed, options, now));
      calls.add(Clock::now() - t);
      by_length[length_bucket(chars)].add(Clock::now() - t);
    }
  }
  report(state, "query", calls);
  for (auto& [bucket, samples] : by_length) report(state, bucket, samples);
}

// The keystrokes over the socket, and the socket round trip of a command
// that does nothing: what the socket adds on its own.
void BM_MergedSearchOverSocket(benchmark::State& state) {
  Fixture fixture(Files::None);
  run_keystrokes(state, fixture, true);
}

void BM_MergedSearchOverSocketPlain(benchmark::State& state) {
  Fixture fixture(Files::None);
  fixture.search().set_query_caches(false);
  run_keystrokes(state, fixture, true);
}

void BM_NoOpOverSocket(benchmark::State& state) {
  Fixture fixture(Files::None);
  Samples calls;
  for (auto _ : state) {
    // Makes as many calls as there are keystrokes, though their text is not used, so its sample
    // count equals that of the full calls over the socket.
    for (std::size_t i = 0; i < fixture.keystrokes().size(); ++i) {
      const auto t = Clock::now();
      benchmark::DoNotOptimize(fixture.call_over_socket(Fixture::kNoOpCommand, json::object()));
      calls.add(Clock::now() - t);
    }
  }
  report(state, "call", calls);
}

void BM_SearchItems(benchmark::State& state) {
  Fixture fixture(Files::None);
  Samples calls;
  for (auto _ : state) {
    for (const std::string& query : fixture.keystrokes()) {
      const auto t = Clock::now();
      // Each keystroke is a single call without external rows, at every length, so these figures
      // compare with one call of the merged search and not with a whole keystroke.
      benchmark::DoNotOptimize(fixture.call("search_items", {{"query", query}}));
      calls.add(Clock::now() - t);
    }
  }
  report(state, "call", calls);
}

// One iteration is the whole keystroke list, so a few of them already give many samples: five
// iterations yield five samples per list entry.
BENCHMARK(BM_MergedSearch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MergedSearchPlain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MergedSearchWhileSaving)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergedSearchWithFileIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergedSearchWithMillionFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FileQueryMillionPaths)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergedSearchOverSocket)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MergedSearchOverSocketPlain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoOpOverSocket)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchItems)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Defines main, which runs the benchmarks registered above. It stands outside the unnamed
// namespace because main must be a global function.
BENCHMARK_MAIN();
