// The catalogue's list, one program run beside posix_spawn, one page of OCR
// beside the tesseract program, and the notes list and title lookup over
// 10,000 notes, and the web search parser over a DuckDuckGo-sized results
// page (the p99_ms counter: the slowest percent of its runs); the notes list
// beside the sqlite3 shell reading its page. Run:
// build/bench/agents/kelvo-agent-tools-bench
// (--benchmark_filter=... to pick one).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "children_cpu.h"
#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/ocr/ocr.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes_fts.h"
#include "notes_tools.h"
#include "web_search.h"

// Times built-in tools inside this process and sets several of them beside an external program
// that does similar work. Benchmarks that call a tool go through run, which drives its coroutine
// to the end on the calling thread, so an iteration holds the complete call. The notes benchmarks
// share one fixture and the OCR pair one page image, both made on first use and kept for the rest
// of the process. A failed setup step or a failed call aborts through require, so the run ends
// there without a figure for it.
extern char** environ;

namespace {

using namespace kelvo;

// post runs the task on the caller's thread before it returns, so work the notes tools post here
// needs no other thread. The object is at namespace scope and so outlives the fixture, a local
// static made later.
struct Inline final : host::TaskExecutor {
  void post(std::function<void()> task) override { task(); }
} inline_pool;

// The coroutine makes progress only inside io.run(), so that call must come before outcome.get(),
// which would otherwise wait forever on this same thread. An exception thrown by the tool is
// rethrown by get.
agent_tools::ToolOutcome run(agent_tools::BuiltinTool& tool, kelvo::Json arguments) {
  boost::asio::io_context io;
  auto outcome =
      boost::asio::co_spawn(io, tool.invoke(std::move(arguments)), boost::asio::use_future);
  io.run();
  return outcome.get();
}

// A plain function, so its argument, often the timed call itself, is evaluated in every build; an
// assert would drop it under NDEBUG.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: %s\n", what);
    std::abort();
  }
}

// A stand-alone entry to fill the registry: BM_ListAll registers it for its descriptor and never
// invokes it.
class Named final : public agent_tools::BuiltinTool {
 public:
  explicit Named(std::string id) : id_(std::move(id)) {}
  agent_tools::ToolDescriptor descriptor() const override {
    return {id_,
            id_,
            "a tool",
            kelvo::Json{{"type", "object"}},
            agent_tools::tool_source::Builtin{},
            "builtin:" + id_};
  }
  boost::asio::awaitable<agent_tools::ToolOutcome> invoke(kelvo::Json) override {
    co_return kelvo::Json(nullptr);
  }

 private:
  std::string id_;
};

// g++ 12 places this false positive (GCC bug 105329) at the benchmark's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
void BM_ListAll(benchmark::State& state) {
  agent_tools::ToolRegistry registry;
  for (int i = 0; i < 15; ++i)
    require(bool(registry.register_builtin(std::make_shared<Named>("tool-" + std::to_string(i)))),
            "builtin");
  std::vector<agent_tools::ManifestTool> tools;
  // The same 50 tools are registered under every owner below, so their ids repeat and only the
  // owner tells them apart. With the built-ins that makes 15 + 10 * 50 + 10 * 50 = 1,015
  // registrations.
  for (int i = 0; i < 50; ++i)
    tools.push_back({"t" + std::to_string(i), "T", "d", kelvo::Json{{"type", "object"}}});
  for (int owner = 0; owner < 10; ++owner) {
    require(bool(registry.register_tier2("ext-" + std::to_string(owner), tools)), "tier2");
    require(bool(registry.register_mcp("srv-" + std::to_string(owner), tools)), "mcp");
  }
  for (auto _ : state) benchmark::DoNotOptimize(registry.list_all());
}
#pragma GCC diagnostic pop
BENCHMARK(BM_ListAll)->Unit(benchmark::kMicrosecond);

void BM_ShellExecTrue(benchmark::State& state) {
  const auto tool = builtin_tools::make_shell_exec_tool();
  for (auto _ : state) require(bool(run(*tool, {{"command", "true"}})), "shell-exec");
}
// An iteration mostly waits for a child process, so wall time decides how many iterations run;
// this process's CPU time leaves out what the child uses.
BENCHMARK(BM_ShellExecTrue)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PosixSpawnTrue(benchmark::State& state) {
  // The array must end in a null pointer. posix_spawnp takes char* but does not write to the
  // strings, which is why the cast of a literal holds.
  char* argv[] = {const_cast<char*>("true"), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    require(::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) == 0, "posix_spawn");
    // Waiting puts the child's whole life inside the iteration and reaps it, so no zombies pile up
    // over many iterations.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_PosixSpawnTrue)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

const std::filesystem::path& page_image() {
  static const auto path = [] {
    auto file = std::filesystem::temp_directory_path() / "kelvo-ocr-bench-page.png";
    std::string command =
        "convert -size 1400x900 xc:white -font DejaVu-Sans -pointsize 32 -fill black";
    for (int line = 0; line < 8; ++line)
      command += " -annotate +40+" + std::to_string(100 * (line + 1)) + " 'Line " +
                 std::to_string(line) + ": the quick brown fox jumps over the lazy dog'";
    require(std::system((command + " '" + file.string() + "'").c_str()) == 0, "convert");
    return file;
  }();
  return path;
}

void BM_OcrPage(benchmark::State& state) {
  const auto recognizer = ocr::tesseract_recognizer();
  for (auto _ : state)
    require(bool(ocr::extract_text_from_image_file(*recognizer, page_image())), "ocr");
}
BENCHMARK(BM_OcrPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_TesseractCliPage(benchmark::State& state) {
  // The path is fetched before the loop, so making the image is not timed here; starting the shell
  // and the program is, in each iteration.
  const auto command = "tesseract '" + page_image().string() + "' - >/dev/null 2>&1";
  for (auto _ : state) require(std::system(command.c_str()) == 0, "tesseract");
}
BENCHMARK(BM_TesseractCliPage)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

struct NotesFixture {
  NotesFixture() {
    // The process id keeps simultaneous runs apart, and the removal clears what an earlier process
    // with the same id may have left.
    dir = std::filesystem::temp_directory_path() /
          ("kelvo-notes-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto opened = storage::DataStore::initialize(dir);
    require(bool(opened), "store");
    store.emplace(std::move(*opened));
    std::array<std::uint8_t, 32> key{};
    key.fill(3);
    keys = std::make_shared<platform::KeystoreState>(platform::DataKey(key), false);
    fts = *storage::notes::NotesFts::new_in_memory();
    tools = builtin_tools::make_notes_tools(*store, keys, fts, inline_pool);
    // Titles run from "Note 0" to "Note 9999"; BM_NotesGetByTitle relies on number 5000 being
    // there.
    for (int i = 0; i < 10'000; ++i)
      require(bool(run(*tools[3],
                       {{"title", "Note " + std::to_string(i)},
                        {"body", "Body of note " + std::to_string(i) + " with some text."}})),
              "create");
  }
  // Runs at normal exit, since notes() holds the fixture in a static; an abort from require skips
  // it and leaves the directory behind.
  ~NotesFixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::optional<storage::DataStore> store;
  std::shared_ptr<platform::KeystoreState> keys;
  std::shared_ptr<storage::notes::NotesFts> fts;
  // Picked by position: 1 lists, 2 gets and 3 creates, so a change of order in make_notes_tools
  // must be followed here. Declared last, the tools are destroyed before the store they were built
  // on.
  std::vector<std::shared_ptr<agent_tools::BuiltinTool>> tools;
};

NotesFixture& notes() {
  static NotesFixture fixture;
  return fixture;
}

void BM_NotesList20(benchmark::State& state) {
  auto& fixture = notes();
  for (auto _ : state) require(bool(run(*fixture.tools[1], {{"limit", 20}})), "list");
}
BENCHMARK(BM_NotesList20)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same page's select, read by the shell on the same file.
void BM_NotesList20BySqlite3Json(benchmark::State& state) {
  auto& fixture = notes();
  // Pinned notes come first, then the latest updated, and rowid settles equal times, which notes
  // created in quick succession can have.
  const std::string command =
      "sqlite3 -json '" + fixture.store->path().string() +
      "' \"SELECT id, title, body, created_at, updated_at, pinned FROM notes WHERE id IS NOT NULL "
      "AND title IS NOT NULL AND body IS NOT NULL AND typeof(created_at) IN ('real', 'integer') "
      "AND typeof(updated_at) IN ('real', 'integer') AND typeof(pinned) = 'integer' AND pinned "
      "BETWEEN -2147483648 AND 2147483647 ORDER BY pinned != 0 DESC, updated_at DESC, rowid "
      "LIMIT 20\" >/dev/null";
  // Subtracting this reading leaves out children of earlier benchmarks; 400 ms more after 100
  // iterations gives 4 ms each.
  const double cpu_before = bench::children_cpu_ms();
  for (auto _ : state) require(std::system(command.c_str()) == 0, "sqlite3");
  state.counters["shell_cpu_ms"] =
      (bench::children_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NotesList20BySqlite3Json)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NotesGetByTitle(benchmark::State& state) {
  auto& fixture = notes();
  // The title was stored as "Note 5000", so the lower-case query finds it only if the lookup
  // disregards case.
  for (auto _ : state) require(bool(run(*fixture.tools[2], {{"idOrTitle", "note 5000"}})), "get");
}
BENCHMARK(BM_NotesGetByTitle)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A results page the size of DuckDuckGo's: 30 results among 300 KB of markup.
std::string duckduckgo_like_page() {
  std::string page = "<!DOCTYPE html><html><head><title>q at DuckDuckGo</title></head><body>";
  const std::string filler =
      "<div class=\"nav\"><a href=\"/settings\" class=\"header__link\">Settings</a>"
      "<span class=\"filler\">lorem ipsum dolor sit amet</span></div>\n";
  // After result i the page is padded to at least (i + 1) * 10,000 bytes: 10,000 after the first,
  // 300,000 after the last. The results are thus spread evenly, and the twentieth starts only past
  // 190,000 bytes.
  for (int i = 0; i < 30; ++i) {
    const auto n = std::to_string(i);
    page +=
        "<div class=\"result results_links web-result\"><div class=\"links_main\">"
        "<h2 class=\"result__title\"><a rel=\"nofollow\" class=\"result__a result__title\" "
        "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fsite" +
        n + ".example%2Fpage%3Fid%3D" + n + "&amp;rut=abc\">Result <b>number</b> " + n +
        "</a></h2><div class=\"result__extras\"><span>site" + n +
        ".example</span></div><a class=\"result__snippet\" href=\"https://site" + n +
        ".example/\">The <b>snippet</b> of result &amp; " + n +
        " &quot;quoted&quot;</a>"
        "</div></div>\n";
    while (page.size() < static_cast<std::size_t>(i + 1) * 10'000) page += filler;
  }
  page += "</body></html>";
  return page;
}

void BM_ParseSearchResponseDuckDuckGoPage(benchmark::State& state) {
  const auto page = duckduckgo_like_page();
  // Each run is timed by hand as well, because a percentile needs the single durations and not
  // just the benchmark's average.
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto hits = kelvo::builtin_tools::parse_search_response(page, 20);
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    // The page holds 30 results and the limit is 20, so exactly 20 means the limit was reached.
    // The check comes after the clock is read and stays out of millis.
    require(hits.results.size() == 20, "twenty hits");
    benchmark::DoNotOptimize(hits);
  }
  // The index below needs sorted values: 1,000 runs read element 990, and fewer than 100 read the
  // slowest. It stays below the size, as the loop has run at least once.
  std::sort(millis.begin(), millis.end());
  state.counters["p99_ms"] = millis[millis.size() * 99 / 100];
  state.counters["page_kb"] = static_cast<double>(page.size()) / 1000.0;
}
BENCHMARK(BM_ParseSearchResponseDuckDuckGoPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
