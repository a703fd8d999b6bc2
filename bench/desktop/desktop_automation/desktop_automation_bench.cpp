// Window management on a private X server with openbox: the switcher's list
// over 200 windows beside `wmctrl -l -p -G` listing them, and a preset round
// trip (read the active window, send the move and resize) beside
// `xdotool windowmove` + `windowsize` doing the same change.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/platform/window_system.h"
#include "kelvo/window_management/window_management.h"
#include "private_xvfb.h"
#include "x_window_client.h"

namespace {

using kelvo::window_management::WindowControl;

// One server, window manager and client for the whole run.
struct Desktop {
  Desktop() {
    if (xvfb.display().empty() || !xvfb.set_monitors({"1920x1080+0+0", "1920x1080+1920+0"}) ||
        !xvfb.start_window_manager())
      return;
    std::vector<kelvo::Json> windows;
    for (int i = 0; i < 200; ++i) windows.push_back({{"title", "Window " + std::to_string(i)}});
    client =
        std::make_unique<kelvo::testing::XWindowClient>(xvfb.display(), KELVO_X_CLIENT, windows);
    if (client->ids().size() == 200) last_window = client->ids().back();
    control =
        std::make_unique<WindowControl>(kelvo::platform::make_x11_window_system(xvfb.display()),
                                        nullptr, static_cast<std::int32_t>(::getpid()));
    // The window manager takes a while to manage 200 windows: measure once it has them all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (control->list_windows().size() < 200 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Desktop() { control.reset(); }
  bool ready() const { return control && last_window != 0; }
  int run(const std::string& command) const { return xvfb.run(command); }

  kelvo::testing::PrivateXvfb xvfb{"3840x1080x24"};
  std::unique_ptr<kelvo::testing::XWindowClient> client;
  std::uint32_t last_window = 0;
  std::unique_ptr<WindowControl> control;
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

void BM_ListWindows200(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready()) return state.SkipWithError("no Xvfb, openbox or python3-xlib");
  std::size_t listed = 0;
  for (auto _ : state) listed = d.control->list_windows().size();
  state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListWindows200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_WmctrlList200(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready()) return state.SkipWithError("no Xvfb, openbox or python3-xlib");
  for (auto _ : state) benchmark::DoNotOptimize(d.run("wmctrl -l -p -G"));
}
BENCHMARK(BM_WmctrlList200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresetRoundTrip(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready()) return state.SkipWithError("no Xvfb, openbox or python3-xlib");
  d.run("xdotool windowactivate --sync " + std::to_string(d.last_window));
  bool left = true;
  for (auto _ : state) {
    auto applied = d.control->apply_preset(left ? "left-half" : "right-half");
    if (!applied) return state.SkipWithError(applied.error().message().c_str());
    left = !left;
  }
}
BENCHMARK(BM_PresetRoundTrip)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_XdotoolMoveAndSize(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready()) return state.SkipWithError("no Xvfb, openbox or python3-xlib");
  const std::string window = std::to_string(d.last_window);
  bool left = true;
  for (auto _ : state) {
    d.run("xdotool windowmove " + window + (left ? " 0 0" : " 960 0") + " windowsize " + window +
          " 960 1080");
    left = !left;
  }
}
BENCHMARK(BM_XdotoolMoveAndSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
