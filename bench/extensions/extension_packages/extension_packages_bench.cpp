// Installing a 10 MB package of 2,000 entries from a file, against `unzip -q`
// of the same file into the same tmpfs. The package is made once per run with
// Python's zipfile (fixed seed, incompressible content). Counters: the
// resident growth over the whole benchmark, in MiB.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kelvo/extension_installer/extension_installer.h"
#include "kelvo/extension_lifecycle/directories.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"

namespace {

namespace fs = std::filesystem;

struct InlineExecutor final : kelvo::host::TaskExecutor {
  void post(std::function<void()> task) override { task(); }
};

fs::path work_root() {
  const fs::path shm = "/dev/shm";
  return (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
         ("kelvo-packages-bench-" + std::to_string(::getpid()));
}

// VmRSS or VmHWM of this process, in KiB.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return 0;
}

const fs::path& package_file() {
  static const fs::path file = [] {
    const auto root = work_root();
    fs::create_directories(root);
    const auto path = root / "bench.kelvo";
    const std::string script =
        "import random, zipfile\n"
        "r = random.Random(7)\n"
        "with zipfile.ZipFile('" +
        path.string() +
        "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  z.writestr('manifest.json', '{\"id\": \"bench\", \"name\": \"Bench\", \"version\": "
        "\"1.0.0\", \"description\": \"d\", \"commands\": [{\"id\": \"o\", \"name\": \"O\", "
        "\"mode\": \"view\", \"component\": \"O\"}]}')\n"
        "  z.writestr('view.html', '<html></html>')\n"
        "  for i in range(1998):\n"
        "    z.writestr('assets/d%02d/f%04d.bin' % (i % 40, i), r.randbytes(5000))\n";
    const auto script_file = root / "make.py";
    std::ofstream(script_file) << script;
    if (std::system(("python3 " + script_file.string()).c_str()) != 0) std::abort();
    return path;
  }();
  return file;
}

void BM_InstallFromFile(benchmark::State& state) {
  const auto archive = package_file();
  const auto data_dir = work_root() / "data";
  InlineExecutor blocking;
  kelvo::host::ManagedState app;
  app.manage(std::make_shared<kelvo::extension_lifecycle::ExtensionRegistryState>());
  app.manage(std::make_shared<kelvo::extension_lifecycle::ExtensionDirectories>(
      data_dir, work_root() / "res"));
  app.manage(std::make_shared<kelvo::extension_installer::ExtensionPackages>(blocking));
  const long rss_before = status_kib("VmRSS");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(data_dir / "extensions" / "bench");
    state.ResumeTiming();
    boost::asio::io_context io;
    std::optional<kelvo::extension_installer::Installed> result;
    boost::asio::co_spawn(io, kelvo::extension_installer::install_from_file(app, archive.string()),
                          [&](std::exception_ptr, kelvo::extension_installer::Installed done) {
                            result = std::move(done);
                          });
    io.run();
    if (!result || !*result) {
      state.SkipWithError(result ? result->error().message().c_str() : "install did not finish");
      break;
    }
  }
  state.counters["rss_growth_MiB"] = (status_kib("VmHWM") - rss_before) / 1024.0;
  state.counters["archive_MB"] = fs::file_size(archive) / 1e6;
  fs::remove_all(data_dir);
}
BENCHMARK(BM_InstallFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipCommand(benchmark::State& state) {
  const auto archive = package_file();
  const auto target = work_root() / "unzip";
  const std::string command = "unzip -q -o '" + archive.string() + "' -d '" + target.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  }
  fs::remove_all(target);
}
BENCHMARK(BM_UnzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
