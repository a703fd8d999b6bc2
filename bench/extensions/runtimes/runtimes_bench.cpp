// Runtime downloads from the loopback HTTPS server to "ready": a 200 MB
// tar.gz and a 100 MB zip through RuntimeManager::download, each beside
// `curl -o` + `sha256sum` + `tar -xzf` (or `unzip`) of the same file from the
// same server; resolve_artifact with the catalog cached (awaited through the
// manager on the caller's thread, from another thread, and the cache's own
// choice); and the manager's answers for an installed runtime. The artifacts
// hold random bytes (generated once per run, barely compressible) and are
// streamed from disk by the server, so the resident growth counters show the
// download's own memory: VmHWM and VmRSS after, less VmRSS before, in MiB.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_installer/staging.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/runtimes/catalog_cache.h"
#include "kelvo/runtimes/code_signer.h"
#include "kelvo/runtimes/platform_key.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "loopback_server.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;

// Runs a set-up command through the shell and ends the process if it fails, because no benchmark
// state exists yet to report the error to. Callers put their paths in single quotes.
void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

// Gives the digest in the "sha256:" plus hex form that the catalog uses. If sha256sum cannot be
// started or prints too little, only the bare prefix comes back.
std::string digest_of(const fs::path& file) {
  std::string digest;
  if (FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r")) {
    char buffer[65] = {};
    // sha256sum prints the 64 hex digits first and the file name after them, so exactly 64 bytes
    // are read. The 65th byte of the zeroed buffer ends the string.
    if (std::fread(buffer, 1, 64, pipe) == 64) digest = buffer;
    ::pclose(pipe);
  }
  return "sha256:" + digest;
}

// Reads one value from a line such as "VmRSS:    51200 kB": the key and its colon are cut off, and
// stol skips the blanks and stops before the unit, giving 51200. A key that is not there gives 0.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return 0;
}

// Starts VmHWM afresh at the current VmRSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Carries the result of a coroutine to a thread that waits on a future. The promise is held by
// shared pointer because the waiting thread can wake and return while set_value is still finishing
// here. T cannot be void, as the result is stored in a variable first.
template <class T>
boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> work,
                                     std::shared_ptr<std::promise<T>> out) {
  auto result = co_await std::move(work);
  out->set_value(std::move(result));
}

// The artifacts, the server and one manager, made on first use.
struct World {
  // The process id keeps two runs at the same time out of each other's files.
  fs::path root =
      fs::temp_directory_path() / ("kelvo-runtimes-bench-" + std::to_string(::getpid()));
  fs::path tar_gz = root / "bun-linux-x64.tar.gz";
  fs::path zip = root / "uv-linux-x64.zip";
  fs::path certificate = root / "server.pem";
  kelvo::testing::TlsIdentity identity = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  kelvo::testing::LoopbackServer server{{.tls = identity}};
  host::AsyncRuntime runtime{{.worker_threads = 2, .blocking_threads = 4}};
  // Declared after the runtime and the server, so it is destroyed before them. It can only be made
  // at the end of the constructor, once the server's address and the archives' digests are known.
  std::unique_ptr<runtimes::RuntimeManager> manager;
  std::string catalog_document;

  // The order matters: the archives must be complete before their digests are taken, and the
  // server must exist before its addresses go into the catalog.
  World() {
    fs::create_directories(root / "src" / "bun-linux-x64");
    fs::create_directories(root / "src" / "uv-linux-x64");
    sh("head -c 200000000 /dev/urandom > '" + (root / "src/bun-linux-x64/bun").string() + "'");
    sh("head -c 100000000 /dev/urandom > '" + (root / "src/uv-linux-x64/uv").string() + "'");
    // The lightest compression level is enough, since random bytes hardly shrink and a higher one
    // would only lengthen the set-up.
    sh("tar -C '" + (root / "src").string() + "' -cf - bun-linux-x64 | gzip -1 > '" +
       tar_gz.string() + "'");
    // Changing into the source folder first makes the entries start with uv-linux-x64/, which is
    // the path the catalog gives for the binary.
    sh("cd '" + (root / "src").string() + "' && zip -q -1 -r '" + zip.string() + "' uv-linux-x64");
    // The unpacked sources, 300 MB in all, are not needed once both archives exist.
    fs::remove_all(root / "src");
    // Curl needs the certificate as a file. The temporary stream closes at the end of this
    // statement, so the file is complete from here on.
    std::ofstream(certificate) << identity.certificate_pem;
    // Streamed from disk a mebibyte at a time, so the server adds no body-sized buffer.
    server.respond(
        [this](const kelvo::testing::ServedRequest& request, const kelvo::testing::Send& send) {
          // A request that reaches this handler with any path other than /bun.tar.gz gets the zip.
          const auto file = request.path() == "/bun.tar.gz" ? tar_gz : zip;
          send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(fs::file_size(file)) +
               "\r\nConnection: close\r\n\r\n");
          std::ifstream in(file, std::ios::binary);
          std::vector<char> piece(1u << 20);
          // The last read usually comes up short and fails, yet still leaves bytes to send, hence
          // the test of gcount. A file of 2.5 MiB gives two full pieces, then a failed read with
          // 524,288 bytes, then one with none, which ends the loop. A send that returns false ends
          // it early.
          while (in.read(piece.data(), piece.size()) || in.gcount() > 0)
            if (!send(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())))) break;
          // Headers and body have already gone out through send, so the reply returned is empty.
          return kelvo::testing::Reply{};
        });
    const auto platform = runtimes::build_platform_key();
    // The artifacts are listed under the key of the machine running the benchmark, whatever the
    // archive names say, with linux-x64 used when no key can be built.
    const std::string key = platform ? *platform : "linux-x64";
    kelvo::Json catalog = {{"runtimes",
                            {{"bun",
                              {{"versions",
                                {{"1.0.0",
                                  {{key,
                                    {{"url", server.url("/bun.tar.gz")},
                                     {"sha256", digest_of(tar_gz)},
                                     {"archiveFormat", "tarGz"},
                                     {"binaryPathInArchive", "bun-linux-x64/bun"}}}}}}}}},
                             {"uv",
                              {{"versions",
                                {{"1.0.0",
                                  {{key,
                                    {{"url", server.url("/uv.zip")},
                                     {"sha256", digest_of(zip)},
                                     {"archiveFormat", "zip"},
                                     {"binaryPathInArchive", "uv-linux-x64/uv"}}}}}}}}}}}};
    catalog_document = catalog.dump();
    server.route("/catalog.json", {kelvo::testing::http_response(200, catalog_document)});
    runtimes::RuntimeManagerOptions options;
    options.catalog_endpoint = server.url("/catalog.json");
    // The server's certificate is self-signed, so it has to be given as the anchor for the
    // manager's HTTPS requests.
    options.trust_anchor_pem = identity.certificate_pem;
    manager = std::make_unique<runtimes::RuntimeManager>(
        runtimes::RuntimeManagerDeps{.data_dir = root / "data",
                                     .blocking = runtime.blocking(),
                                     .clock = std::make_shared<SystemClock>(),
                                     .signer = runtimes::accept_all_code_signer(),
                                     .files = extension_installer::real_file_operations(),
                                     .emit_progress = [](const auto&) {}},
        options);
  }
  // The runtime is shut down first, while the manager and server still exist and before the files
  // that its tasks may be using are removed.
  ~World() {
    runtime.shutdown();
    fs::remove_all(root);
  }

  // Starts the work on the runtime's workers and blocks the calling thread until deliver has set
  // the promise. Call it from a thread outside the runtime, as it would otherwise hold up one of
  // the two workers.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    runtime.coroutines().spawn(deliver(std::move(work), promise));
    return result.get();
  }
};

// Built on the first call and kept until the process exits, so the four download benchmarks share
// one pair of archives. A run filtered to the other benchmarks does not pay for generating them.
World& world() {
  static World instance;
  return instance;
}

// Measures the manager's whole path from nothing installed to a finished download. The archive is
// used only for its size, so it must be the one that the catalog lists under the given name.
void download_to_ready(benchmark::State& state, const std::string& name, const fs::path& archive) {
  auto& w = world();
  // Read after world() has returned, so the memory held by the server and the set-up is part of
  // the baseline and not of the growth.
  const long rss_before = status_kib("VmRSS");
  reset_peak();
  for (auto _ : state) {
    state.PauseTiming();
    // Whatever the previous round installed is removed with the clock stopped, so that each round
    // downloads in full.
    fs::remove_all(w.root / "data");
    state.ResumeTiming();
    const auto result = w.run(w.manager->download(name));
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
  }
  // The kernel reports KiB, so a rise from 40,960 to 92,160 is shown as 50 MiB. The peak is the
  // highest over all rounds together, as it is reset only once before the loop.
  state.counters["peak_growth_MiB"] = (status_kib("VmHWM") - rss_before) / 1024.0;
  state.counters["rss_growth_MiB"] = (status_kib("VmRSS") - rss_before) / 1024.0;
  // Decimal megabytes here, unlike the two memory counters, which are in MiB.
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(archive)));
  fs::remove_all(w.root / "data");
}

// The yardstick for download_to_ready: the same file from the same server, fetched, hashed and
// unpacked by command-line tools. The digest is computed for its cost alone and compared with
// nothing.
void curl_digest_unpack(benchmark::State& state, const std::string& path, const fs::path& archive,
                        const std::string& unpack) {
  auto& w = world();
  const auto out = w.root / "curl";
  const auto file = out / archive.filename();
  // The steps are joined with && so that a failure in any of them fails the whole command. For the
  // zip the last step reads: unzip -q, the file, -d and the target folder. Only the exact string
  // "unzip -q" selects -d; anything else gets tar's -C.
  const std::string command =
      "curl -sS --cacert '" + w.certificate.string() + "' -o '" + file.string() + "' '" +
      w.server.url(path) + "' && sha256sum '" + file.string() + "' >/dev/null && " + unpack + " '" +
      file.string() + "' " + (unpack == "unzip -q" ? "-d '" : "-C '") + (out / "x").string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    // The target folder has to exist beforehand, because tar -C changes into it and does not
    // create it.
    fs::create_directories(out / "x");
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl, sha256sum or unpack failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(archive)));
  fs::remove_all(out);
}

// World() is called here as an argument, so on first use the archives are generated before the
// timed loop starts.
void BM_DownloadTarGz(benchmark::State& state) { download_to_ready(state, "bun", world().tar_gz); }
// Real time is used because the work happens on the runtime's threads while this one only waits.
// The count is fixed at three, as each round moves about 200 MB.
BENCHMARK(BM_DownloadTarGz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The path must be exactly the one that the server's handler compares with, or the zip would be
// sent instead.
void BM_CurlSha256sumTar(benchmark::State& state) {
  curl_digest_unpack(state, "/bun.tar.gz", world().tar_gz, "tar -xzf");
}
BENCHMARK(BM_CurlSha256sumTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The name is the catalog's key, and the zip passed beside it gives the size for the throughput.
void BM_DownloadZip(benchmark::State& state) { download_to_ready(state, "uv", world().zip); }
BENCHMARK(BM_DownloadZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlSha256sumUnzip(benchmark::State& state) {
  curl_digest_unpack(state, "/uv.zip", world().zip, "unzip -q");
}
// Real time matters here too: curl, sha256sum and unzip run as child processes, whose CPU time is
// not this thread's.
BENCHMARK(BM_CurlSha256sumUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A catalog listing bun alone, its artifact at `url`.
std::string one_runtime_catalog(const std::string& url) {
  const auto platform = runtimes::build_platform_key();
  const kelvo::Json catalog = {{"runtimes",
                                {{"bun",
                                  {{"versions",
                                    {{"1.0.0",
                                      {{platform ? *platform : "linux-x64",
                                        {{"url", url},
                                         {"sha256", "sha256:" + std::string(64, '0')},
                                         {"archiveFormat", "tarGz"},
                                         {"binaryPathInArchive", "bun-linux-x64/bun"}}}}}}}}}}}};
  return catalog.dump();
}

// A manager whose remote catalog (a small one, listing bun) is fetched once
// from the loopback server and then answers from the hour cache.
struct CachedCatalogWorld {
  kelvo::testing::TlsIdentity identity = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  kelvo::testing::LoopbackServer server{{.tls = identity}};
  // One thread of each kind is enough, since a single call is in flight at a time.
  host::AsyncRuntime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  std::unique_ptr<runtimes::RuntimeManager> manager;

  CachedCatalogWorld() {
    // The catalog is the only route set up, as the benchmarks using this world resolve the
    // artifact without downloading it.
    server.route("/catalog.json", {kelvo::testing::http_response(
                                      200, one_runtime_catalog(server.url("/bun.tar.gz")))});
    runtimes::RuntimeManagerOptions options;
    options.catalog_endpoint = server.url("/catalog.json");
    options.trust_anchor_pem = identity.certificate_pem;
    // No data directory is given, because nothing is installed through this manager.
    manager = std::make_unique<runtimes::RuntimeManager>(
        runtimes::RuntimeManagerDeps{.blocking = runtime.blocking(),
                                     .clock = std::make_shared<SystemClock>(),
                                     .signer = runtimes::accept_all_code_signer(),
                                     .files = extension_installer::real_file_operations(),
                                     .emit_progress = [](const auto&) {}},
        options);
  }
  // Runs before any member is destroyed, so the manager and the server are still alive while the
  // runtime winds down.
  ~CachedCatalogWorld() { runtime.shutdown(); }
};

// The timed loop runs inside a coroutine, as a command's coroutine awaits
// the manager: with the catalog cached nothing leaves this thread.
boost::asio::awaitable<void> resolve_in_a_coroutine(benchmark::State& state,
                                                    runtimes::RuntimeManager& manager,
                                                    bool& all_found) {
  for (auto _ : state) {
    auto resolving = manager.resolve_artifact("bun");
    auto resolved = co_await std::move(resolving);
    // One miss is enough to leave the flag false for good. It refers to a variable of the caller,
    // which must therefore stay in scope until the io_context has finished.
    all_found = all_found && resolved.has_value();
    benchmark::DoNotOptimize(resolved);
  }
}

void BM_ResolveArtifactCached(benchmark::State& state) {
  CachedCatalogWorld w;
  // The first call fetches the catalog (on the blocking pool); the timed ones answer from memory.
  boost::asio::io_context fetching;
  bool first_found = false;
  // The handler runs inside fetching.run(), on this thread, so the flag needs no lock.
  boost::asio::co_spawn(fetching, w.manager->resolve_artifact("bun"),
                        [&first_found](std::exception_ptr, auto resolved) {
                          first_found = resolved.has_value() && resolved->version == "1.0.0";
                        });
  // Returns only once the coroutine has completed: its pending work keeps the io_context running
  // even while the fetch is on another thread.
  fetching.run();
  // Exactly one request proves that the answer came from the server and that the catalog is now in
  // the cache.
  if (!first_found || w.server.requests_to("/catalog.json") != 1) {
    state.SkipWithError("the catalog was not fetched");
    return;
  }
  // A new io_context is used because one whose run() has returned for lack of work stays stopped
  // until it is restarted.
  boost::asio::io_context caller;
  bool all_found = true;
  boost::asio::co_spawn(caller, resolve_in_a_coroutine(state, *w.manager, all_found),
                        boost::asio::detached);
  caller.run();
  // The count still being one after the loop shows that no timed call went back to the server.
  if (!all_found || w.server.requests_to("/catalog.json") != 1)
    state.SkipWithError("an answer did not come from the cached catalog");
}
// CPU time is taken for the whole process, so work done on any thread besides the caller's would
// show up in it.
BENCHMARK(BM_ResolveArtifactCached)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same call spawned from this thread onto the runtime's workers and
// awaited through a future: the two thread hand-overs a caller outside the
// runtime pays on top of the call itself.
void BM_ResolveArtifactCachedFromAnotherThread(benchmark::State& state) {
  CachedCatalogWorld w;
  // Does what World::run does, for this world's runtime: it spawns the call, then blocks until
  // deliver hands the result over.
  const auto run = [&w] {
    auto promise = std::make_shared<std::promise<Expected<runtimes::ResolvedArtifact, AppError>>>();
    auto result = promise->get_future();
    w.runtime.coroutines().spawn(deliver(w.manager->resolve_artifact("bun"), promise));
    return result.get();
  };
  // This untimed call fills the catalog cache, so the loop measures the call and its hand-overs
  // and not the fetch.
  if (!run()) state.SkipWithError("no artifact");
  for (auto _ : state) {
    auto resolved = run();
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_ResolveArtifactCachedFromAnotherThread)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// An installed bun under a data directory of its own, for the manager's
// answers about installed runtimes without the socket around them.
struct InstalledWorld {
  // A different prefix from the download benchmarks' root, so both trees can exist in one process.
  fs::path root =
      fs::temp_directory_path() / ("kelvo-runtimes-bench-installed-" + std::to_string(::getpid()));
  host::AsyncRuntime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  std::unique_ptr<runtimes::RuntimeManager> manager;

  InstalledWorld() {
    // The folder below the data directory gives the runtime's name and then its version, and the
    // binary inside has the runtime's name.
    const fs::path version = root / "runtimes/bun/1.3.14";
    fs::create_directories(version);
    std::ofstream(version / "bun") << "#!/bin/sh\n";
    // A file made by a stream has no execute permission, so it is added here. The stream above is
    // a temporary and has closed by then.
    fs::permissions(version / "bun", fs::perms::owner_all);
    // No options are passed, so unlike the other two worlds this manager is given no catalog
    // address of the benchmark's own.
    manager = std::make_unique<runtimes::RuntimeManager>(
        runtimes::RuntimeManagerDeps{.data_dir = root,
                                     .blocking = runtime.blocking(),
                                     .clock = std::make_shared<SystemClock>(),
                                     .signer = runtimes::accept_all_code_signer(),
                                     .files = extension_installer::real_file_operations(),
                                     .emit_progress = [](const auto&) {}});
  }
  // As in World, the runtime stops before its files are deleted.
  ~InstalledWorld() {
    runtime.shutdown();
    fs::remove_all(root);
  }
};

// Resolve gives its answer directly, so it needs neither a coroutine nor an io_context, unlike
// ensure below.
void BM_ResolveInstalled(benchmark::State& state) {
  InstalledWorld w;
  for (auto _ : state) {
    auto path = w.manager->resolve("bun");
    if (!path) state.SkipWithError("not installed");
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_ResolveInstalled)->Unit(benchmark::kMicrosecond);

boost::asio::awaitable<void> ensure_in_a_coroutine(benchmark::State& state,
                                                   runtimes::RuntimeManager& manager,
                                                   bool& all_installed) {
  for (auto _ : state) {
    auto ensuring = manager.ensure("bun");
    auto answer = co_await std::move(ensuring);
    // The order of the tests matters: the answer is dereferenced only after it is known to hold a
    // value. An answer of any other kind than RuntimeInstalled counts as a failure, since the loop
    // would then be timing something else.
    all_installed =
        all_installed && answer && std::holds_alternative<runtimes::RuntimeInstalled>(*answer);
    benchmark::DoNotOptimize(answer);
  }
}

// The loop runs in a coroutine on this thread, driven by caller.run(). The flag is read only after
// run() has returned, when the coroutine no longer touches it.
void BM_EnsureInstalled(benchmark::State& state) {
  InstalledWorld w;
  boost::asio::io_context caller;
  bool all_installed = true;
  boost::asio::co_spawn(caller, ensure_in_a_coroutine(state, *w.manager, all_installed),
                        boost::asio::detached);
  caller.run();
  if (!all_installed) state.SkipWithError("not installed");
}
BENCHMARK(BM_EnsureInstalled)->Unit(benchmark::kMicrosecond);

// The choice itself with the catalog cached, without the manager's coroutine.
void BM_CatalogCacheResolveCached(benchmark::State& state) {
  const std::string document = one_runtime_catalog("https://127.0.0.1:1/bun.tar.gz");
  const SystemClock clock;
  // The fetch function returns the prepared document whatever address it is asked for, so no
  // network is involved. It captures the document by reference, which is why the document is
  // declared before the cache.
  runtimes::CatalogCache cache(clock, "https://catalog.invalid/runtimes.json",
                               [&document](std::string_view) { return std::optional(document); });
  for (auto _ : state) {
    auto resolved = cache.resolve_artifact("bun");
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_CatalogCacheResolveCached)->Unit(benchmark::kMicrosecond);

}  // namespace
