// The extension and icon schemes answered in process, and the same files over HTTP from the
// loopback adapter and from `python3 -m http.server` on the same folder, fetched by one client
// (a new connection per request, as the Python server closes each one).
//
// In process the registry is called as a web view calls it; "p99_us" is the 99th percentile of
// the single requests of a run.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/log.h"
#include "kelvo/host/scheme_http_adapter.h"
#include "kelvo/host/scheme_registry.h"
#include "kelvo/uri_schemes/uri_schemes.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A tree shared by every benchmark: a small script, a view page and a 1 MB file of one extension,
// and a small icon.
struct Tree {
  fs::path root = fs::temp_directory_path() / ("kelvo-schemes-bench-" + std::to_string(::getpid()));
  std::shared_ptr<kelvo::host::SchemeRegistry> registry =
      std::make_shared<kelvo::host::SchemeRegistry>();

  Tree() {
    kelvo::set_log_sink([](const kelvo::LogRecord&) {});  // the icon scheme's debug line
    const auto ext = root / "data/extensions/bench";
    put(ext / "app.js", std::string(1024, 'x'));
    put(ext / "view.html",
        "<!DOCTYPE html><html lang=\"en\"><head><title>b</title></head><body></body></html>");
    put(ext / "big.bin", std::string(1 << 20, 'b'));
    put(root / "icons/app.png", std::string(2048, 'p'));
    auto context = std::make_shared<kelvo::uri_schemes::SchemeContext>();
    context->app_data = root / "data";
    context->icon_cache = root / "icons";
    context->thumbnail_cache = root / "thumbs";
    context->frontend_origins = {"kelvo-app://localhost"};
    kelvo::uri_schemes::register_schemes(*registry, context);
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Tree& tree() {
  static Tree instance;
  return instance;
}

void in_process(benchmark::State& state, const std::string& url) {
  kelvo::host::SchemeRequest request;
  request.url = url;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto response = tree().registry->respond(request);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (!response || response->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(response);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty())
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.SetItemsProcessed(state.iterations());
}

void BM_InProcessSmallFile(benchmark::State& state) {
  in_process(state, "kelvo-extension://bench/app.js");
}
BENCHMARK(BM_InProcessSmallFile)->Unit(benchmark::kMicrosecond);

void BM_InProcessViewPage(benchmark::State& state) {
  in_process(state, "kelvo-extension://bench/view.html?theme=dark");
}
BENCHMARK(BM_InProcessViewPage)->Unit(benchmark::kMicrosecond);

void BM_InProcessIcon(benchmark::State& state) {
  in_process(state, "kelvo-icon://localhost/app.png");
}
BENCHMARK(BM_InProcessIcon)->Unit(benchmark::kMicrosecond);

void BM_InProcess1MB(benchmark::State& state) {
  in_process(state, "kelvo-extension://bench/big.bin");
}
BENCHMARK(BM_InProcess1MB)->Unit(benchmark::kMicrosecond);

// One GET on a new connection; the whole reply's length, or none when it fails.
std::optional<std::size_t> fetch(std::uint16_t port, const std::string& host,
                                 const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::size_t> total;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      static thread_local std::vector<char> buffer(256 * 1024);
      std::size_t got = 0;
      while (true) {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      total = got;
    }
  }
  ::close(fd);
  return total;
}

struct Adapter {
  std::unique_ptr<kelvo::host::SchemeHttpAdapter> adapter;
  Adapter() {
    auto started = kelvo::host::SchemeHttpAdapter::start(tree().registry);
    if (started) adapter = std::move(*started);
  }
};

// `python3 -m http.server` on the extensions folder, on a port it picks and reports.
struct PythonServer {
  FILE* out = nullptr;
  pid_t pid = 0;
  std::uint16_t port = 0;

  PythonServer() {
    const auto folder = tree().root / "data/extensions";
    // popen's shell starts the server in the background and reports its process id first.
    const std::string command = "python3 -u -m http.server 0 --bind 127.0.0.1 --directory '" +
                                folder.string() + "' 2>/dev/null & echo $!";
    out = ::popen(command.c_str(), "r");
    char line[256];
    if (!out || !std::fgets(line, sizeof line, out)) return;
    pid = static_cast<pid_t>(std::stol(line));
    // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    if (!std::fgets(line, sizeof line, out)) return;
    const std::string text = line;
    const auto at = text.find(" port ");
    if (at != std::string::npos) port = static_cast<std::uint16_t>(std::stoi(text.substr(at + 6)));
  }
  ~PythonServer() {
    if (pid > 0) ::kill(pid, SIGTERM);
    if (out) ::pclose(out);
  }
};

void over_http(benchmark::State& state, std::uint16_t port, const std::string& host,
               const std::string& path) {
  if (port == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto got = fetch(port, host, path);
    if (!got) {
      state.SkipWithError("request failed");
      break;
    }
    bytes += *got;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

std::uint16_t adapter_port() {
  static Adapter adapter;
  return adapter.adapter ? adapter.adapter->port() : 0;
}

std::uint16_t python_port() {
  static PythonServer server;
  return server.port;
}

void BM_HttpSmallFile_Adapter(benchmark::State& state) {
  over_http(state, adapter_port(), "kelvo-extension.localhost", "/bench/app.js");
}
BENCHMARK(BM_HttpSmallFile_Adapter)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HttpSmallFile_Python(benchmark::State& state) {
  over_http(state, python_port(), "127.0.0.1", "/bench/app.js");
}
BENCHMARK(BM_HttpSmallFile_Python)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Http1MB_Adapter(benchmark::State& state) {
  over_http(state, adapter_port(), "kelvo-extension.localhost", "/bench/big.bin");
}
BENCHMARK(BM_Http1MB_Adapter)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Http1MB_Python(benchmark::State& state) {
  over_http(state, python_port(), "127.0.0.1", "/bench/big.bin");
}
BENCHMARK(BM_Http1MB_Python)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
