// Hotkey latency on a private X server: from the fake key press (XTEST, as
// xdotool sends it) to our grabber's listener, beside sxhkd running a
// command bound to a chord (the command writes to a FIFO the benchmark
// reads). 1,000 presses each; p50 and p99 of single presses as counters (us).

#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "kelvo/platform/hotkey_grabber.h"
#include "private_xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both benchmarks loop this many times inside one iteration, so the p99 index has ten slower
// samples at or above it.
constexpr int kPresses = 1000;

// XTEST key events on one connection of the benchmark's own.
class FakeKeys {
 public:
  explicit FakeKeys(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)),
        symbols_(xcb_key_symbols_alloc(connection_)) {}
  // The symbol table was allocated on the connection, so it goes first, while the connection is
  // still open.
  ~FakeKeys() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }
  // Looks the keysym up in the server's keyboard mapping and sends the first keycode found for it,
  // as XTEST takes keycodes. The list belongs to the caller, hence the free.
  void send(xcb_keysym_t sym, bool press) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, codes[0],
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(codes);
    // xcb only queues requests. Without the flush a press could stay in the buffer while the
    // caller waits for its effect.
    xcb_flush(connection_);
  }

 private:
  // Declared before symbols_ because members initialize in this order and the table is allocated
  // from the connection.
  xcb_connection_t* connection_;
  xcb_key_symbols_t* symbols_;
};

// Sorts the caller's samples in place and picks by rank: 1,000 samples give index 500 for p50 and
// 990 for p99. An empty vector returns early, since index 0 would not exist.
void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_GrabberPressToListener(benchmark::State& state) {
  kelvo::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) return state.SkipWithError("no Xvfb");
  auto grabber = kelvo::platform::make_x11_hotkey_grabber(xvfb.display());
  std::mutex mutex;
  std::condition_variable changed;
  // Presses counted by the listener since the last reset; read and written under the mutex.
  int presses = 0;
  grabber->set_listener([&](const kelvo::platform::GlobalHotkey&, bool pressed) {
    std::lock_guard lock(mutex);
    // Releases also reach the listener and wake the waiter, but leave the count alone, so the
    // wait's predicate sends it back to sleep.
    presses += pressed ? 1 : 0;
    changed.notify_all();
  });
  if (!grabber->grab({kelvo::platform::kModControl | kelvo::platform::kModAlt, "KeyK"}))
    return state.SkipWithError("the chord could not be grabbed");
  FakeKeys keys(xvfb.display());
  std::vector<double> micros;
  for (auto _ : state) {
    // The modifiers stay down for the whole batch, so a timed section holds only the K press.
    keys.send(XK_Control_L, true);
    keys.send(XK_Alt_L, true);
    for (int i = 0; i < kPresses; ++i) {
      const auto sent = Clock::now();
      keys.send(XK_k, true);
      std::unique_lock lock(mutex);
      // Press i has arrived once the count exceeds i: the first needs 1, the last 1,000. A press
      // counted before the wait starts passes at once, so no wake-up is lost.
      if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return presses > i; }))
        return state.SkipWithError("a press did not arrive");
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      // Unlocked before the release is sent, so the listener does not block on this mutex when it
      // hears of it.
      lock.unlock();
      keys.send(XK_k, false);
    }
    keys.send(XK_Alt_L, false);
    keys.send(XK_Control_L, false);
    // The inner loop starts again from 0, so the count must too; a leftover 1,000 would satisfy
    // every wait at once.
    std::lock_guard lock(mutex);
    presses = 0;
  }
  report(state, micros);
}
// One iteration already makes all the presses, so the benchmark's own time is for the batch; the
// counters carry the single presses.
BENCHMARK(BM_GrabberPressToListener)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SxhkdPressToCommand(benchmark::State& state) {
  kelvo::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) return state.SkipWithError("no Xvfb");
  // The process id keeps runs going on at the same time out of each other's folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("kelvo-hotkey-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto fifo = folder / "pressed";
  ::mkfifo(fifo.c_str(), 0600);
  // The temporary stream closes at the end of the statement, so the file is complete before sxhkd
  // starts.
  std::ofstream(folder / "sxhkdrc") << "ctrl + alt + k\n  echo x > " << fifo.string() << "\n";
  // This is the child's entire environment: it sees the private display, not the one the benchmark
  // was started on.
  std::vector<std::string> texts = {"DISPLAY=" + xvfb.display(), "SHELL=/bin/sh",
                                    "PATH=/usr/bin:/bin"};
  // These pointers lead into the strings of texts, which must stay unchanged until the spawn; the
  // null ends the array.
  std::vector<char*> envp;
  for (auto& t : texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {"sxhkd", "-c", (folder / "sxhkdrc").string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t sxhkd = 0;
  if (posix_spawnp(&sxhkd, "sxhkd", nullptr, nullptr, args.data(), envp.data()) != 0)
    return state.SkipWithError("no sxhkd");
  // Read and write ends open here, so the command's write never waits for a reader.
  const int reader = ::open(fifo.c_str(), O_RDWR);
  FakeKeys keys(xvfb.display());
  std::vector<double> micros;
  // sxhkd grabs once it has read its file: press until it answers.
  bool ready = false;
  // Each attempt releases the whole chord, then polls for up to 100 ms, so 100 attempts give sxhkd
  // about ten seconds.
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    keys.send(XK_Control_L, true);
    keys.send(XK_Alt_L, true);
    keys.send(XK_k, true);
    keys.send(XK_k, false);
    keys.send(XK_Alt_L, false);
    keys.send(XK_Control_L, false);
    pollfd fd{reader, POLLIN, 0};
    ready = ::poll(&fd, 1, 100) == 1;
  }
  char buffer[64];
  // Takes the warm-up's answer out of the FIFO; left there, it would end the first timed read
  // early.
  if (ready) static_cast<void>(::read(reader, buffer, sizeof buffer));
  for (auto _ : state) {
    if (!ready) break;
    keys.send(XK_Control_L, true);
    keys.send(XK_Alt_L, true);
    for (int i = 0; i < kPresses; ++i) {
      const auto sent = Clock::now();
      keys.send(XK_k, true);
      // Blocks until the command's echo arrives, so the sample includes starting the shell that
      // runs it.
      if (::read(reader, buffer, sizeof buffer) <= 0) break;
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      keys.send(XK_k, false);
    }
    keys.send(XK_Alt_L, false);
    keys.send(XK_Control_L, false);
  }
  ::close(reader);
  ::kill(sxhkd, SIGTERM);
  ::waitpid(sxhkd, nullptr, 0);
  std::filesystem::remove_all(folder);
  // Reported only after the child is reaped and the folder removed, so a silent sxhkd leaves
  // neither behind.
  if (!ready) return state.SkipWithError("sxhkd did not answer");
  report(state, micros);
}
BENCHMARK(BM_SxhkdPressToCommand)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
