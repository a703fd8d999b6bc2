// Profile archives on tmpfs: the export and the import of 1,000 entries
// holding 100 MiB of category documents, each beside `zip -6` / `unzip -p`
// and Python's zipfile doing the same work on the same bytes; and an export
// with 1,000 sealed strings beside one derivation of Debian's argon2 CLI.
// Every figure is wall time; "cpu_ms" is the CPU time of the run (this
// process, or the peer and what it waited for) and "peak_rss_MiB" the peak
// resident set of the process doing the work: for ours the held data set
// included, which "rss_before_MiB" shows. Our export deflates on up to four
// threads, so its CPU time runs ahead of its wall time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/profile_archive/profile_archive.h"
#include "peer_process.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvo::bench::RunCost;
using kelvo::profile_archive::CategoryEntry;
using kelvo::profile_archive::ExportRequest;

constexpr std::size_t kDocuments = 999;  // and the manifest: 1,000 entries
constexpr std::size_t kTotalBytes = 100u << 20;
constexpr int kSealedStrings = 1000;
const std::string kSalt = "MDEyMzQ1Njc4OWFiY2RlZg==";  // 16 bytes, Base64

const fs::path& root() {
  static const kelvo::bench::ScratchDir bench_root("profile-bench");
  return bench_root.path();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Records as people's data looks: titles and text from a vocabulary of
// 4,000 made-up words, tags, ids, times and flags.
std::string make_document(std::mt19937& rng, const std::vector<std::string>& words,
                          std::size_t target) {
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  const auto phrase = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + words[word(rng)];
    return text;
  };
  kelvo::Json records = kelvo::Json::array();
  std::size_t size = 0;
  while (size < target) {
    kelvo::Json tags = kelvo::Json::array({words[word(rng)], words[word(rng)]});
    kelvo::Json record = {{"id", std::to_string(rng()) + "-" + std::to_string(rng())},
                          {"title", phrase(4)},
                          {"text", phrase(50)},
                          {"tags", std::move(tags)},
                          {"createdAt", 1'700'000'000'000 + rng() % 100'000'000},
                          {"pinned", rng() % 5 == 0},
                          {"score", (rng() % 10'000) / 100.0}};
    size += record.dump().size() + 60;
    records.push_back(std::move(record));
  }
  return *kelvo::to_sorted_indented_json_text(records, 16);
}

// The documents in the layout the export writes, so every program archives
// the same bytes; also written to docs/ for the peers.
struct DataSet {
  std::string manifest;
  std::vector<CategoryEntry> categories;
  std::uint64_t bytes = 0;
};

const DataSet& data_set() {
  static const DataSet set = [] {
    DataSet made;
    std::mt19937 rng(51);
    std::vector<std::string> words;
    std::uniform_int_distribution<int> length(2, 10), letter('a', 'z');
    for (int i = 0; i < 4000; ++i) {
      std::string w;
      for (int n = length(rng); n > 0; --n) w += static_cast<char>(letter(rng));
      words.push_back(std::move(w));
    }
    kelvo::Json listed = kelvo::Json::array();
    fs::create_directories(root() / "docs");
    std::ofstream names(root() / "names.txt");
    names << "manifest.json\n";
    for (std::size_t i = 0; i < kDocuments; ++i) {
      CategoryEntry entry;
      entry.filename = "category" + std::to_string(1000 + i) + ".json";
      entry.json_content = make_document(rng, words, kTotalBytes / kDocuments);
      write_file(root() / "docs" / entry.filename, entry.json_content);
      names << entry.filename << '\n';
      made.bytes += entry.json_content.size();
      listed.push_back(
          {{"id", entry.filename.substr(0, entry.filename.size() - 5)}, {"file", entry.filename}});
      made.categories.push_back(std::move(entry));
    }
    made.manifest =
        kelvo::Json{
            {"formatVersion", 1}, {"encryptionSalt", nullptr}, {"categories", std::move(listed)}}
            .dump();
    write_file(root() / "docs/manifest.json", made.manifest);
    made.bytes += made.manifest.size();
    return made;
  }();
  return set;
}

const ExportRequest& plain_request() {
  static const ExportRequest request = [] {
    ExportRequest made;
    made.manifest_json = data_set().manifest;
    made.categories = data_set().categories;
    made.destination = (root() / "ours.kelvo").string();
    return made;
  }();
  return request;
}

// Our own export, written once, is what every reader reads.
const fs::path& archive() {
  static const fs::path path = [] {
    if (!kelvo::profile_archive::export_profile(plain_request(), {}))
      throw std::runtime_error("the export failed");
    const fs::path kept = root() / "read.kelvo";
    fs::copy_file(root() / "ours.kelvo", kept, fs::copy_options::overwrite_existing);
    return kept;
  }();
  return path;
}

void report(benchmark::State& state, double cpu_ms, double peak_mib, std::uint64_t bytes) {
  state.counters["cpu_ms"] = benchmark::Counter(cpu_ms / static_cast<double>(state.iterations()));
  state.counters["peak_rss_MiB"] = peak_mib;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Our work in this process: CPU time and peak resident set measured around it.
template <typename Work>
void run_ours(benchmark::State& state, std::uint64_t bytes, Work&& work) {
  state.counters["rss_before_MiB"] = kelvo::bench::resident_mib();
  kelvo::bench::reset_peak_rss();
  const double cpu_before = kelvo::bench::process_cpu_ms();
  for (auto _ : state)
    if (!work()) state.SkipWithError("our run failed");
  report(state, kelvo::bench::process_cpu_ms() - cpu_before, kelvo::bench::peak_rss_mib(), bytes);
}

void run_peer(benchmark::State& state, const std::string& command, std::uint64_t bytes) {
  double cpu = 0;
  double peak = 0;
  for (auto _ : state) {
    const RunCost cost = kelvo::bench::run_peer(command);
    if (!cost.ok) state.SkipWithError(("peer failed: " + command).c_str());
    state.SetIterationTime(cost.wall_ms / 1e3);
    cpu += cost.cpu_ms;
    peak = std::max(peak, cost.peak_rss_mib);
  }
  report(state, cpu, peak, bytes);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
#pragma GCC diagnostic pop

// --- Export of 1,000 entries, 100 MiB ---------------------------------------

void BM_Export_Ours(benchmark::State& state) {
  const ExportRequest& request = plain_request();
  run_ours(state, data_set().bytes,
           [&] { return kelvo::profile_archive::export_profile(request, {}).has_value(); });
}
BENCHMARK(BM_Export_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Export_ZipCli(benchmark::State& state) {
  data_set();
  const fs::path out = root() / "zip-cli.zip";
  // -X: no extra attributes, as ours; -D: no directory entries.
  const std::string command = "cd " + quoted(root() / "docs") + " && rm -f " + quoted(out) +
                              " && exec zip -q -6 -X -D " + quoted(out) + " -@ < " +
                              quoted(root() / "names.txt");
  run_peer(state, command, data_set().bytes);
}
BENCHMARK(BM_Export_ZipCli)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Export_PythonZipfile(benchmark::State& state) {
  data_set();
  const fs::path script = root() / "export.py";
  write_file(script, R"(import sys, zipfile
docs, names, out = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for name in open(names).read().split():
        with open(docs + '/' + name, 'rb') as f:
            z.writestr(name, f.read())
)");
  run_peer(state,
           "exec python3 " + quoted(script) + " " + quoted(root() / "docs") + " " +
               quoted(root() / "names.txt") + " " + quoted(root() / "python.zip"),
           data_set().bytes);
}
BENCHMARK(BM_Export_PythonZipfile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// --- Import of the same 1,000 entries ---------------------------------------

void BM_Import_Ours(benchmark::State& state) {
  const fs::path& path = archive();
  run_ours(state, data_set().bytes, [&] {
    auto contents = kelvo::profile_archive::import_profile(path, std::nullopt);
    return contents && contents->category_files.size() == kDocuments;
  });
}
BENCHMARK(BM_Import_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Import_UnzipCli(benchmark::State& state) {
  run_peer(state, "exec unzip -p " + quoted(archive()) + " > /dev/null", data_set().bytes);
}
BENCHMARK(BM_Import_UnzipCli)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Import_PythonZipfile(benchmark::State& state) {
  const fs::path script = root() / "import.py";
  write_file(script, R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    texts = {i.filename: z.read(i).decode('utf-8') for i in z.infolist()}
)");
  run_peer(state, "exec python3 " + quoted(script) + " " + quoted(archive()), data_set().bytes);
}
BENCHMARK(BM_Import_PythonZipfile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// --- 1,000 sealed strings under one password --------------------------------

const ExportRequest& sealed_request() {
  static const ExportRequest request = [] {
    ExportRequest made;
    made.manifest_json = R"({"formatVersion": 1, "encryptionSalt": ")" + kSalt + R"("})";
    // Ten categories of a hundred accounts, each with its token and its secret field paths.
    for (int c = 0; c < 10; ++c) {
      kelvo::Json document = kelvo::Json::object();
      CategoryEntry entry;
      entry.filename = "accounts" + std::to_string(c) + ".json";
      for (int i = 0; i < kSealedStrings / 10; ++i) {
        const std::string key = "account" + std::to_string(i);
        document[key] = {{"user", "user" + std::to_string(i)},
                         {"token", "tok_" + std::to_string(c * 1000 + i) + "_0123456789abcdef"}};
        entry.sensitive_field_paths.push_back(key + ".token");
      }
      entry.json_content = document.dump();
      made.categories.push_back(std::move(entry));
    }
    made.password.emplace("correct horse battery staple");
    made.destination = (root() / "sealed.kelvo").string();
    return made;
  }();
  return request;
}

void BM_ExportSealed_Ours(benchmark::State& state) {
  const ExportRequest& request = sealed_request();
  run_ours(state, 0,
           [&] { return kelvo::profile_archive::export_profile(request, {}).has_value(); });
  state.counters["sealed_strings"] = kSealedStrings;
}
BENCHMARK(BM_ExportSealed_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_ImportSealed_Ours(benchmark::State& state) {
  if (!kelvo::profile_archive::export_profile(sealed_request(), {})) {
    state.SkipWithError("the export failed");
    return;
  }
  const fs::path path = sealed_request().destination;
  const std::optional<kelvo::SecretString> given(sealed_request().password->view());
  run_ours(state, 0,
           [&] { return kelvo::profile_archive::import_profile(path, given).has_value(); });
  state.counters["sealed_strings"] = kSealedStrings;
}
BENCHMARK(BM_ImportSealed_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// One derivation with the same parameters, password and salt bytes.
void BM_OneDerivation_Argon2Cli(benchmark::State& state) {
  run_peer(state,
           "printf %s 'correct horse battery staple' | exec argon2 0123456789abcdef -id -t 3 -m 16 "
           "-p 1 -l 32 -r > /dev/null",
           0);
}
BENCHMARK(BM_OneDerivation_Argon2Cli)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

}  // namespace
