// Screen regions dragged on a private X server: ImageMagick draws the text
// that xsetroot tiles over the root, xdotool drags, and maim and the
// tesseract command-line tool read the same region as oracles of its pixels
// and text.

#include "kelvo/platform/screen_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "kelvo/ocr/ocr.h"
#include "pointer_grabs.h"
#include "private_xvfb.h"
#include "temp_directory.h"

namespace kelvo::ocr {
namespace {

using platform::CapturedImage;
using testing::foreign_grab_status;
using Capture = std::optional<CapturedImage>;

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The pixels after a binary PNM's three header lines.
std::string pnm_pixels(const std::string& pnm) {
  std::size_t at = 0;
  for (int line = 0; line < 3 && at != std::string::npos; ++line) at = pnm.find('\n', at) + 1;
  return at == std::string::npos ? std::string() : pnm.substr(at);
}

// The shared memory segments this process made that are still there.
int segments_of_this_process() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long long key = 0, id = 0, perms = 0, size = 0, creator = 0;
    if (fields >> key >> id >> perms >> size >> creator && creator == ::getpid()) ++count;
  }
  return count;
}

// Whether the count of this process's segments comes to `count` within 10 s.
bool segments_come_to(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (segments_of_this_process() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts a capture, then has `peer` act on the display until it answers.
Capture capture_on(const testing::PrivateXvfb& xvfb, platform::ScreenRegionCapture& capture,
                   const std::string& peer) {
  auto answer = std::async(std::launch::async, [&capture] { return capture.capture_region(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no answer to " << peer;
      capture.cancel();
      break;
    }
    xvfb.run(peer);
  }
  return answer.get();
}

class ScreenCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("command -v Xvfb xsetroot xdotool maim convert tesseract >/dev/null") != 0)
      return;
    dir_ = new testing::TempDir;
    xvfb_ = new testing::PrivateXvfb("1280x720x24");
    const auto bitmap = root_bitmap();
    if (xvfb_->display().empty() ||
        std::system(("convert -size 480x120 xc:white -font DejaVu-Sans-Mono -pointsize 40 "
                     "-fill black -annotate +30+75 'KELVO READS' -monochrome '" +
                     bitmap + "'")
                        .c_str()) != 0 ||
        xvfb_->run("xsetroot -bitmap '" + bitmap + "'") != 0) {
      delete xvfb_;
      xvfb_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_)
      GTEST_SKIP() << "Xvfb, xsetroot, xdotool, maim, ImageMagick or tesseract is missing";
    capture_ = platform::make_x11_screen_region_capture(xvfb_->display());
  }

  Capture capture_while(const std::string& peer) { return capture_on(*xvfb_, *capture_, peer); }

  static std::string root_bitmap() { return (dir_->path() / "text.xbm").string(); }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::PrivateXvfb* xvfb_ = nullptr;
  std::shared_ptr<platform::ScreenRegionCapture> capture_;
};

// What maim reads of `geometry` ("WxH+X+Y"), as the capture's rows of RGB.
std::string maim_pixels(const std::string& display, const std::string& geometry) {
  return pnm_pixels(output_of("DISPLAY=" + display + " maim --hidecursor -g " + geometry +
                              " | convert png:- -depth 8 ppm:-"));
}

TEST_F(ScreenCaptureTest, ADraggedRegionHoldsTheScreensPixels) {
  struct Case {
    const char* drag;
    const char* geometry;  // maim's form of the region
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {
      {"mousemove 10 20 mousedown 1 mousemove 410 100 mouseup 1", "400x80+10+20", 400, 80},
      {"mousemove 410 100 mousedown 1 mousemove 10 20 mouseup 1", "400x80+10+20", 400, 80},
      // Large enough to come through shared memory.
      {"mousemove 0 0 mousedown 1 mousemove 1279 719 mouseup 1", "1279x719+0+0", 1279, 719},
  };
  for (const auto& c : cases) {
    const auto image = capture_while(std::string("xdotool ") + c.drag);
    ASSERT_TRUE(image) << c.drag;
    EXPECT_EQ(image->width, c.width) << c.drag;
    EXPECT_EQ(image->height, c.height) << c.drag;
    const std::string expected = maim_pixels(xvfb_->display(), c.geometry);
    EXPECT_EQ(image->rgb.size(), expected.size()) << c.drag;
    EXPECT_TRUE(image->rgb == expected) << c.drag << ": the pixels differ from maim's";
  }
}

// The segment large regions come through is kept from one capture to the
// next: each must still read the screen as it is then, whatever the last read.
TEST_F(ScreenCaptureTest, CapturesThroughTheKeptSegmentReadTheScreenAsItIsNow) {
  struct Case {
    const char* root;  // xsetroot's arguments before the drag
    const char* drag;
    const char* geometry;
  } cases[] = {
      {"-solid '#336699'", "mousemove 0 0 mousedown 1 mousemove 1279 719 mouseup 1",
       "1279x719+0+0"},
      {"-solid '#ff8000'", "mousemove 1200 700 mousedown 1 mousemove 400 100 mouseup 1",
       "800x600+400+100"},
      {"-solid '#ff8000'", "mousemove 100 50 mousedown 1 mousemove 900 550 mouseup 1",
       "800x500+100+50"},
      {"-grey", "mousemove 3 1 mousedown 1 mousemove 1279 719 mouseup 1", "1276x718+3+1"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(xvfb_->run(std::string("xsetroot ") + c.root), 0) << c.root;
    const auto image = capture_while(std::string("xdotool ") + c.drag);
    ASSERT_TRUE(image) << c.drag;
    const std::string expected = maim_pixels(xvfb_->display(), c.geometry);
    EXPECT_EQ(image->rgb.size(), expected.size()) << c.drag;
    EXPECT_TRUE(image->rgb == expected) << c.drag << ": the pixels differ from maim's";
  }
  EXPECT_EQ(segments_of_this_process(), 1) << "one segment serves every capture";
  ASSERT_EQ(xvfb_->run("xsetroot -bitmap '" + root_bitmap() + "'"), 0);
}

TEST_F(ScreenCaptureTest, TheKeptSegmentGoesOnceCapturesStopOrWithTheCapture) {
  ASSERT_TRUE(segments_come_to(0));
  capture_ = platform::make_x11_screen_region_capture(xvfb_->display(), std::chrono::seconds(2));
  ASSERT_TRUE(capture_while("xdotool mousemove 0 0 mousedown 1 mousemove 1279 719 mouseup 1"));
  EXPECT_EQ(segments_of_this_process(), 1);
  EXPECT_TRUE(segments_come_to(0)) << "the segment outlived its idle time";

  capture_ = platform::make_x11_screen_region_capture(xvfb_->display());
  ASSERT_TRUE(capture_while("xdotool mousemove 0 0 mousedown 1 mousemove 1279 719 mouseup 1"));
  EXPECT_EQ(segments_of_this_process(), 1);
  capture_.reset();
  EXPECT_TRUE(segments_come_to(0)) << "the segment outlived the capture";
}

TEST_F(ScreenCaptureTest, ARegionsTextIsTheTesseractToolsReading) {
  const std::string shot = (dir_->path() / "shot.png").string();
  ASSERT_EQ(xvfb_->run("maim --hidecursor -g 400x80+10+20 '" + shot + "'"), 0);
  // One OpenMP thread, as ours: the same reading, without the helpers' spinning.
  std::string expected = output_of("OMP_THREAD_LIMIT=1 tesseract '" + shot + "' -");
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' '))
    expected.pop_back();
  ASSERT_EQ(expected, "KELVO READS") << "the oracle misreads the drawing";
  const auto image =
      capture_while("xdotool mousemove 10 20 mousedown 1 mousemove 410 100 mouseup 1");
  ASSERT_TRUE(image);
  const auto text = recognize_text(*tesseract_recognizer(), platform::encode_pnm(*image));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, expected);
}

TEST_F(ScreenCaptureTest, EscapeAClickOrACancelGiveNothingAndLetTheGrabsGo) {
  struct Case {
    const char* peer;
    const char* why;
  } cases[] = {
      {"xdotool key Escape", "Escape"},
      {"xdotool mousemove 50 50 click 1", "a click without a drag"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_while(c.peer), std::nullopt) << c.why;
    EXPECT_EQ(foreign_grab_status(xvfb_->display()), 0) << c.why;
  }
  auto answer = std::async(std::launch::async, [this] { return capture_->capture_region(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (foreign_grab_status(xvfb_->display()) != 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the capture never took the pointer";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  capture_->cancel();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_EQ(foreign_grab_status(xvfb_->display()), 0) << "the grab outlived the capture";
}

TEST_F(ScreenCaptureTest, AGrabAnotherClientHoldsGivesNothingAtOnce) {
  const testing::PointerGrabHolder holder(xvfb_->display());
  ASSERT_EQ(holder.status(), 0) << "the holder did not get the grab (is python3-xlib missing?)";
  EXPECT_EQ(capture_->capture_region(), std::nullopt);
}

// The server goes while the segment is kept: the next capture gives nothing
// at once, and the segment still goes when its idle time is up.
TEST(ScreenCaptureWithoutDisplay, AServerGoneLeavesNoSegmentBehind) {
  if (std::system("command -v Xvfb xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb or xdotool is missing";
  ASSERT_TRUE(segments_come_to(0));
  auto xvfb = std::make_unique<testing::PrivateXvfb>("1280x720x24");
  ASSERT_FALSE(xvfb->display().empty());
  const auto capture =
      platform::make_x11_screen_region_capture(xvfb->display(), std::chrono::seconds(2));
  ASSERT_TRUE(capture_on(*xvfb, *capture,
                         "xdotool mousemove 0 0 mousedown 1 mousemove 1279 719 mouseup 1"));
  EXPECT_EQ(segments_of_this_process(), 1);
  xvfb.reset();
  EXPECT_EQ(capture->capture_region(), std::nullopt);
  EXPECT_TRUE(segments_come_to(0)) << "the segment outlived its server and its idle time";
}

TEST(ScreenCaptureWithoutDisplay, GivesNothing) {
  EXPECT_EQ(platform::make_x11_screen_region_capture("")->capture_region(), std::nullopt);
  EXPECT_EQ(platform::make_x11_screen_region_capture(":9999")->capture_region(), std::nullopt);
}

TEST(EncodePnm, IsABinaryPixmapOfTheRgbRows) {
  const CapturedImage image{2, 1, std::string("\x01\x02\x03\xff\x00\x10", 6)};
  EXPECT_EQ(platform::encode_pnm(image), std::string("P6\n2 1\n255\n\x01\x02\x03\xff\x00\x10", 17));
}

}  // namespace
}  // namespace kelvo::ocr
