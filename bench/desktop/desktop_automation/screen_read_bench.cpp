// Reading the screen on a private 3840x2160 X server, each beside the tool a
// user would otherwise run: the PRIMARY selection (xclip owning it) read by
// our X11 clipboard beside `xclip -o -selection primary`; a capture of the
// whole screen, timed from the drag's release (sent by XTEST) to the pixels in
// memory, beside `maim` writing the same region; and text recognition of
// 1920x1080 and 3840x2160 images (ImageMagick's text) by our engine, warm,
// beside the `tesseract` command. p50 and p99 of one call as counters (ms),
// the CPU time of this process per call beside the wall time, and the peers'
// commands' own CPU time per call.
//
//   build/bench/desktop/desktop_automation/kelvo-screen-read-bench
//
// Needs Xvfb, xclip, maim, ImageMagick's convert and tesseract on the path.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/ocr/ocr.h"
#include "kelvo/platform/clipboard_x11.h"
#include "kelvo/platform/screen_capture.h"
#include "private_xvfb.h"
#include "scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSelected = "the words the user selected";

double seconds_of(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// The CPU time per call of the commands a peer runs (children waited for).
class ChildrenCpu {
 public:
  explicit ChildrenCpu(benchmark::State& state) : state_(state), cpu_(children_cpu_seconds()) {}
  ~ChildrenCpu() {
    if (state_.iterations() == 0) return;
    state_.counters["child_cpu_ms_per_call"] =
        (children_cpu_seconds() - cpu_) * 1e3 / static_cast<double>(state_.iterations());
  }

 private:
  static double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  }

  benchmark::State& state_;
  double cpu_;
};

// Each call's wall time, reported as p50 and p99 with the CPU time per call.
class CallTimes {
 public:
  explicit CallTimes(benchmark::State& state) : state_(state), cpu_(process_cpu_seconds()) {}
  ~CallTimes() {
    if (ms_.empty()) return;
    std::sort(ms_.begin(), ms_.end());
    state_.counters["p50_ms"] = ms_[ms_.size() / 2];
    state_.counters["p99_ms"] = ms_[(ms_.size() - 1) * 99 / 100];
    state_.counters["cpu_ms_per_call"] =
        (process_cpu_seconds() - cpu_) * 1e3 / static_cast<double>(ms_.size());
  }
  void add(Clock::duration taken) {
    const double ms = std::chrono::duration<double, std::milli>(taken).count();
    ms_.push_back(ms);
    state_.SetIterationTime(ms / 1e3);
  }
  template <class Work>
  void time(Work&& work) {
    const auto start = Clock::now();
    work();
    add(Clock::now() - start);
  }

 private:
  benchmark::State& state_;
  double cpu_;
  std::vector<double> ms_;
};

// The server, a text-covered root to read, and xclip owning PRIMARY.
struct Screen {
  Screen() {
    if (xvfb.display().empty() ||
        std::system("command -v xclip maim convert tesseract >/dev/null") != 0)
      return;
    const auto bitmap = scratch.path() / "root.xbm";
    if (std::system(("convert -size 640x160 xc:white -font DejaVu-Sans-Mono -pointsize 40 "
                     "-fill black -annotate +30+90 'KELVO READS THE SCREEN' -monochrome '" +
                     bitmap.string() + "'")
                        .c_str()) != 0 ||
        xvfb.run("xsetroot -bitmap '" + bitmap.string() + "'") != 0)
      return;
    // xclip serves the selection from the background until the server goes.
    const auto selected = scratch.path() / "selected.txt";
    std::ofstream(selected) << kSelected;
    ready = xvfb.run("xclip -selection primary -i '" + selected.string() + "'") == 0;
  }
  int run(const std::string& command) const { return xvfb.run(command); }

  kelvo::bench::ScratchDir scratch{"screen-read-bench"};
  kelvo::testing::PrivateXvfb xvfb{"3840x2160x24"};
  bool ready = false;
};

Screen& screen() {
  static Screen instance;
  return instance;
}

constexpr const char* kMissing = "no Xvfb, xclip, maim, ImageMagick or tesseract";

void BM_PrimaryRead(benchmark::State& state) {
  auto& s = screen();
  auto clipboard =
      s.ready ? kelvo::platform::make_x11_clipboard({.display = s.xvfb.display()}) : nullptr;
  if (!clipboard) return state.SkipWithError(kMissing);
  // xclip takes the selection from the background, later on a busy machine.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  auto first = clipboard->read_primary_text();
  while ((!first || *first != std::optional<std::string>(kSelected)) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first = clipboard->read_primary_text();
  }
  if (!first || *first != std::optional<std::string>(kSelected))
    return state.SkipWithError("PRIMARY did not read back as xclip holds it");
  CallTimes times(state);
  for (auto _ : state)
    times.time([&] { benchmark::DoNotOptimize(clipboard->read_primary_text()); });
}
BENCHMARK(BM_PrimaryRead)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_XclipPrimaryRead(benchmark::State& state) {
  auto& s = screen();
  if (!s.ready) return state.SkipWithError(kMissing);
  ChildrenCpu children(state);
  CallTimes times(state);
  for (auto _ : state) times.time([&] { s.run("xclip -o -selection primary"); });
}
BENCHMARK(BM_XclipPrimaryRead)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// XTEST pointer events on a connection of the benchmark's own.
class FakePointer {
 public:
  explicit FakePointer(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)),
        root_(xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root) {}
  ~FakePointer() { xcb_disconnect(connection_); }
  FakePointer(const FakePointer&) = delete;
  FakePointer& operator=(const FakePointer&) = delete;

  void move(std::int16_t x, std::int16_t y) { send(XCB_MOTION_NOTIFY, 0, x, y); }
  void button(bool press) { send(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, 0, 0); }

 private:
  void send(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
    // A round trip: the server has taken the event before the clock is read.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
};

// The whole screen dragged out; timed from the release to the pixels in memory.
// Captures one after another (0) reuse one shared segment; a first capture
// (1), by a capture made anew each time, gets its segment ready while the
// user drags, here for 300 ms, as a person takes at least.
void BM_CaptureWholeScreen(benchmark::State& state) {
  auto& s = screen();
  if (!s.ready) return state.SkipWithError(kMissing);
  const bool first = state.range(0) != 0;
  state.SetLabel(first ? "first capture" : "one after another");
  auto capture = kelvo::platform::make_x11_screen_region_capture(s.xvfb.display());
  FakePointer pointer(s.xvfb.display());
  CallTimes times(state);
  for (auto _ : state) {
    if (first) capture = kelvo::platform::make_x11_screen_region_capture(s.xvfb.display());
    auto answer = std::async(std::launch::async, [&] { return capture->capture_region(); });
    // Dragged again until the capture answers: a drag made before its grab
    // reaches nobody. Asking for the grab ourselves could take it first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Clock::time_point released;
    do {
      pointer.move(0, 0);
      pointer.button(true);
      if (first) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pointer.move(3839, 2159);
      released = Clock::now();
      pointer.button(false);
    } while (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready);
    const auto image = answer.get();
    times.add(Clock::now() - released);
    if (!image || image->width != 3839 || image->height != 2159)
      return state.SkipWithError("the drag captured no 3839x2159 region");
  }
}
BENCHMARK(BM_CaptureWholeScreen)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// maim reading the same region, as BMP (the cheapest form it writes) and as PNG.
void BM_MaimWholeScreen(benchmark::State& state) {
  auto& s = screen();
  if (!s.ready) return state.SkipWithError(kMissing);
  const std::string format = state.range(0) == 0 ? "bmp" : "png";
  state.SetLabel(format);
  ChildrenCpu children(state);
  CallTimes times(state);
  for (auto _ : state)
    times.time([&] { s.run("maim --hidecursor -f " + format + " -g 3839x2159+0+0 > /dev/null"); });
}
BENCHMARK(BM_MaimWholeScreen)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A page of text as ImageMagick renders it at `size` ("WxH"), as PNG bytes.
std::filesystem::path text_image(const std::string& size) {
  const auto file = screen().scratch.path() / ("text-" + size + ".png");
  if (std::filesystem::exists(file)) return file;
  const bool large = size == "3840x2160";
  std::string lines;
  for (int i = 0; i < (large ? 40 : 20); ++i)
    lines += "Line " + std::to_string(i) + " of the text a user asks the launcher to read\\n";
  const std::string command = "convert -size " + size + " xc:white -font DejaVu-Sans -pointsize " +
                              (large ? "40" : "28") + " -fill black -annotate +60+80 '" + lines +
                              "' '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return file;
}

void BM_RecognizeText(benchmark::State& state) {
  const std::string size = state.range(0) == 0 ? "1920x1080" : "3840x2160";
  state.SetLabel(size);
  if (!screen().ready) return state.SkipWithError(kMissing);
  const auto file = text_image(size);
  auto bytes = kelvo::ocr::read_image_file(file);
  if (file.empty() || !bytes) return state.SkipWithError("ImageMagick drew no image");
  auto recognizer = kelvo::ocr::tesseract_recognizer();
  // Warm: the engine is loaded before the timing starts.
  const auto warm = kelvo::ocr::recognize_text(*recognizer, *bytes);
  if (!warm || warm->find("Line 1 of the text") == std::string::npos)
    return state.SkipWithError("the engine did not read the image");
  CallTimes times(state);
  for (auto _ : state)
    times.time([&] { benchmark::DoNotOptimize(kelvo::ocr::recognize_text(*recognizer, *bytes)); });
}
BENCHMARK(BM_RecognizeText)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The command as installed, and on one OpenMP thread as our engine runs
// (its fastest form on a busy machine).
void BM_TesseractCommand(benchmark::State& state) {
  const std::string size = state.range(0) == 0 ? "1920x1080" : "3840x2160";
  const bool one_thread = state.range(1) != 0;
  state.SetLabel(one_thread ? size + " OMP_THREAD_LIMIT=1" : size);
  if (!screen().ready) return state.SkipWithError(kMissing);
  const auto file = text_image(size);
  if (file.empty()) return state.SkipWithError("ImageMagick drew no image");
  ChildrenCpu children(state);
  CallTimes times(state);
  for (auto _ : state)
    times.time([&] {
      screen().run(std::string(one_thread ? "OMP_THREAD_LIMIT=1 " : "") + "tesseract '" +
                   file.string() + "' - -l eng");
    });
}
BENCHMARK(BM_TesseractCommand)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
