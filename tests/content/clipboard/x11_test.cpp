// The X11 clipboard against real peers under a private Xvfb: xclip copies and
// reads back, and raw Xlib owners that misbehave. Skipped only when Xvfb or
// xclip is not installed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "kelvo/platform/clipboard_x11.h"
#include "private_xvfb.h"
#include "quiet_child.h"
#include "temp_directory.h"

// Last: Xlib defines macros (Success, None) that clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kelvo::platform {
namespace {

using kelvo::testing::on_path;
using kelvo::testing::run_quietly;

using storage::testing::run_child;

// Runs the X11 clipboard against one private X server that the whole suite shares, while each test
// gets its own clipboard object and temporary directories. Most tests let another client own the
// CLIPBOARD selection, either xclip or an Xlib owner on its own connection, and then read through
// `clipboard`; one test writes instead and lets xclip paste. A takeover by xclip is noticed with a
// delay, so its helper records change_count() first and waits for it to move before the test
// reads. The owners that stall, lie or die are checked for how long the read takes as well as for
// what it returns.
class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves display_ empty, and SetUp turns that into a skip of each test.
    if (!on_path("Xvfb") || !on_path("xclip")) return;
    xvfb_ = new kelvo::testing::PrivateXvfb();
    display_ = xvfb_->display();
  }

  static void TearDownTestSuite() {
    // The fixture object of the last test is already gone here, and with it the `clipboard`
    // pointer, so the server outlives the fixtures that used it.
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "Xvfb or xclip is not installed";
    // A skip or a failed assertion in SetUp keeps the test body from running, so the tests may use
    // `clipboard` without checking it first.
    clipboard = make_x11_clipboard(options());
    ASSERT_TRUE(clipboard);
  }

  // An owner that answers ends the wait at once, so the generous default only
  // keeps a loaded machine's slow owners from timing out; the tests of owners
  // that never finish shorten it to stay quick.
  X11ClipboardOptions options(
      std::chrono::milliseconds conversion_timeout = std::chrono::seconds(20)) const {
    X11ClipboardOptions options;
    options.display = display_;
    options.image_directory = images.path();
    options.conversion_timeout = conversion_timeout;
    return options;
  }
  // Applies to one conversion, and a read may make several. Even ten that all run out take 10 x
  // 1.5 = 15 seconds, which still fits kBoundedWait.
  static constexpr std::chrono::milliseconds kShortTimeout{1500};
  // Far beyond kShortTimeout even on a loaded machine, far short of a hang.
  static constexpr std::chrono::seconds kBoundedWait{30};

  // Waits (bounded) until the clipboard has noticed a change since `before`.
  bool noticed_change_since(std::uint64_t before) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clipboard->change_count() == before && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The count is read again after the loop, so running into the deadline gives false, and a
    // count that went backwards does not pass as a change.
    return clipboard->change_count() > before;
  }

  // xclip takes the clipboard with the file's bytes under `type`.
  void xclip_copy(const std::string& type, const std::string& bytes) {
    // A second copy in the same test overwrites this file. The stream below is a temporary that
    // closes at the end of its statement, so the bytes are on disk before xclip opens the file.
    const auto file = files.path() / "in.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    // Must be taken before xclip starts. Taken later, it could already include the new copy, and
    // the wait would then run its full 20 seconds and fail.
    const auto before = clipboard->change_count();
    // xclip stays behind as the owner: it gets no pipe of ours to hold open.
    ASSERT_EQ(run_quietly({"xclip", "-display", display_, "-selection", "clipboard", "-t", type,
                           "-i", file.string()}),
              0);
    ASSERT_TRUE(noticed_change_since(before)) << "the copy was not noticed";
  }

  std::string xclip_paste(const std::string& type) {
    // Only the output is returned, so a target that xclip cannot get shows up as a text mismatch
    // in the caller and not as an exit status.
    return run_child({"xclip", "-display", display_, "-selection", "clipboard", "-o", "-t", type})
        .out;
  }

  static inline kelvo::testing::PrivateXvfb* xvfb_ = nullptr;
  static inline std::string display_;
  // Declared before `clipboard` and therefore destroyed after it: the image directory still exists
  // when the fixture lets go of the clipboard.
  kelvo::testing::TempDir images, files;
  std::shared_ptr<Clipboard> clipboard;
};

TEST_F(X11ClipboardTest, ReadsWhatXclipCopies) {
  xclip_copy("UTF8_STRING", "grüße aus xclip");
  auto snapshot = clipboard->read_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->contents.text, "grüße aus xclip");
  EXPECT_NE(std::find(snapshot->types.begin(), snapshot->types.end(), "UTF8_STRING"),
            snapshot->types.end());
  // Nothing is copied between the two calls, so the snapshot must carry the same count that the
  // clipboard reports now.
  EXPECT_EQ(snapshot->change_count, clipboard->change_count());

  xclip_copy("text/html", "<b>bold</b>");
  EXPECT_EQ(clipboard->read()->html, "<b>bold</b>");

  // The byte 0xFF never occurs in UTF-8. It comes back as U+FFFD, which takes three bytes, so the
  // 10 bytes copied are read as 12.
  xclip_copy("UTF8_STRING", std::string("bad \xff byte"));
  EXPECT_EQ(clipboard->read()->text, "bad \xEF\xBF\xBD byte");  // made valid before storing
}

TEST_F(X11ClipboardTest, LargeTextArrivesThroughIncr) {
  std::string big(16 * 1024 * 1024, 'x');
  // Puts a varying letter at every 4099th byte: 'a' at 0, 'r' at 4099 (4099 % 26 = 17), 'i' at
  // 8198. The step is no power of two, so the letters shift against chunk borders, and a lost or
  // swapped chunk changes the text even where the length still fits.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = char('a' + i % 26);
  xclip_copy("UTF8_STRING", big);
  auto read = clipboard->read();
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->text);
  EXPECT_EQ(read->text->size(), big.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB strings on a mismatch.
  EXPECT_TRUE(*read->text == big);
}

TEST_F(X11ClipboardTest, ImagesAreHandedOverAsFiles) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // Only the 8 signature bytes are real PNG and the rest is filler, so the test holds only while
  // the clipboard passes image bytes on without decoding them.
  png += std::string(300000, '\x07');
  xclip_copy("image/png", png);
  auto read = clipboard->read();
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->png_image);
  EXPECT_EQ(std::string(read->png_image->begin(), read->png_image->end()), png);
  ASSERT_TRUE(read->image_file);
  EXPECT_EQ(read->image_file->parent_path(), images.path());
  std::ifstream in(*read->image_file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), png);
}

TEST_F(X11ClipboardTest, WhatWeWriteXclipReadsBackByteForByte) {
  ClipboardContents contents;
  // The last letter takes two bytes in UTF-8, which makes 600002 bytes in all; a transfer that
  // drops its short final piece would lose it.
  contents.text = std::string(600000, 'q') + "é";  // above one chunk: sent through INCR
  contents.html = "<i>html</i>";
  contents.rtf = "{\\rtf1 rich}";
  contents.png_image = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 1, 2};
  contents.files = {"/tmp/a b.txt"};
  const auto before = clipboard->change_count();
  ASSERT_TRUE(clipboard->write(contents));
  // No waiting here, unlike after an xclip copy: write() has to raise the count before it returns.
  EXPECT_GT(clipboard->change_count(), before);
  // This thread is blocked in xclip during each paste, so the clipboard has to answer the requests
  // from another thread.
  EXPECT_EQ(xclip_paste("UTF8_STRING"), *contents.text);
  EXPECT_EQ(xclip_paste("text/html"), *contents.html);
  EXPECT_EQ(xclip_paste("text/rtf"), *contents.rtf);
  // The explicit length is needed because the image holds a zero byte; without it the expected
  // string would end after the first 4 bytes.
  EXPECT_EQ(xclip_paste("image/png"), std::string("\x89PNG\0\1\2", 7));
  EXPECT_EQ(xclip_paste("text/uri-list"), "file:///tmp/a%20b.txt\r\n");
  const auto targets = xclip_paste("TARGETS");
  EXPECT_NE(targets.find("text/html"), std::string::npos);
  auto mine = clipboard->read();
  // Reads while we are the owner ourselves. The path comes back in its plain form, not as the
  // escaped URI that xclip was given.
  EXPECT_EQ(mine->files, contents.files);

  // Once xclip owns the selection, a read must return its text and not what we wrote before.
  xclip_copy("UTF8_STRING", "taken over");
  EXPECT_EQ(clipboard->read()->text, "taken over");
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersCostsABoundedWait) {
  clipboard = make_x11_clipboard(options(kShortTimeout));
  ASSERT_TRUE(clipboard);
  Display* silent = XOpenDisplay(display_.c_str());
  ASSERT_TRUE(silent);
  // A selection is owned by a window, so an unmapped 1x1 window will do. Requests to it pile up in
  // this connection's queue, which nothing reads.
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  // Waits until the server has handled the claim. Otherwise the read could reach the server first
  // and find no owner at all, which would test something else.
  XSync(silent, False);
  const auto started = std::chrono::steady_clock::now();
  auto read = clipboard->read();
  const auto waited = std::chrono::steady_clock::now() - started;
  // Silence from the owner counts as a successful read without text, whereas a transfer that
  // breaks off halfway is an error.
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->text);
  EXPECT_LT(waited, kBoundedWait);
  XCloseDisplay(silent);
}

TEST_F(X11ClipboardTest, AGigabyteAnnouncementIsRefusedAtOnce) {
  Display* liar = XOpenDisplay(display_.c_str());
  ASSERT_TRUE(liar);
  const Window window = XCreateSimpleWindow(liar, DefaultRootWindow(liar), 0, 0, 1, 1, 0, 0, 0);
  const Atom clip = XInternAtom(liar, "CLIPBOARD", False);
  const Atom incr = XInternAtom(liar, "INCR", False);
  const Atom targets = XInternAtom(liar, "TARGETS", False);
  const Atom utf8 = XInternAtom(liar, "UTF8_STRING", False);
  XSetSelectionOwner(liar, clip, window, CurrentTime);
  XSync(liar, False);
  std::atomic<bool> stop{false};
  // This thread alone uses the connection from here until the join; the calls before and after it
  // on the main thread never overlap with it.
  std::thread owner([&] {
    while (!stop) {
      // XNextEvent blocks on an empty queue, so it is called only for events already pending. That
      // way the loop sees `stop` after its next 5 ms sleep.
      while (XPending(liar) > 0) {
        XEvent event;
        XNextEvent(liar, &event);
        if (event.type != SelectionRequest) continue;
        const auto& request = event.xselectionrequest;
        if (request.target == targets) {
          const Atom offered[] = {targets, utf8};
          XChangeProperty(liar, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(offered), 2);
        } else {
          // The value of an INCR property announces the size, here 1073741824 bytes. Xlib takes
          // items of format 32 as longs even where a long has 64 bits, so this must not become a
          // 32-bit type.
          const long size = 1L << 30;
          XChangeProperty(liar, request.requestor, request.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
        }
        // Sent after the property is written, because the requestor looks for the data as soon as
        // this event arrives.
        XEvent reply{};
        reply.xselection = {SelectionNotify,
                            0,
                            True,
                            liar,
                            request.requestor,
                            request.selection,
                            request.target,
                            request.property,
                            request.time};
        XSendEvent(liar, request.requestor, False, NoEventMask, &reply);
        XFlush(liar);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  auto read = clipboard->read();
  // Half the conversion timeout: it was refused, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Stop and join come before the next ASSERT: an early return with the thread still running would
  // destroy a joinable std::thread and end the whole program.
  stop = true;
  owner.join();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->text);
  XCloseDisplay(liar);
}

// Owns CLIPBOARD on its own connection and thread and serves each offered
// target (in the given order) in one property, as a browser's copy does.
class MultiTargetOwner {
 public:
  MultiTargetOwner(const std::string& display,
                   std::vector<std::pair<std::string, std::string>> offers)
      : display_(XOpenDisplay(display.c_str())), offers_(std::move(offers)) {
    // Without a connection no thread starts and owns() gives false, so a test must check owns()
    // before it relies on the offers.
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    targets_ = XInternAtom(display_, "TARGETS", False);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
    // The claim has reached the server before the thread starts. From then on only the thread
    // touches the connection, until the destructor has joined it.
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~MultiTargetOwner() {
    // The order matters: the thread uses display_ until it is joined, so the connection may be
    // closed only after that.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  // Tells only that the connection opened; it does not follow whether another client has taken the
  // selection since.
  bool owns() const { return display_ != nullptr; }

 private:
  void serve() {
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    Atom property = request.property;
    if (request.target == targets_) {
      // TARGETS lists itself first and then the offers in their given order. The test below
      // compares the whole list, so this order is part of its expectation.
      std::vector<Atom> offered{targets_};
      for (const auto& offer : offers_)
        offered.push_back(XInternAtom(display_, offer.first.c_str(), False));
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), int(offered.size()));
    } else {
      // A reply with None as its property tells the requestor that the target is refused. A
      // matching offer below puts the real property back.
      property = None;
      for (const auto& [name, bytes] : offers_) {
        if (XInternAtom(display_, name.c_str(), False) != request.target) continue;
        // All bytes go out in a single request, so an offer must fit the server's request limit;
        // the largest one used here has 2008 bytes.
        XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                        int(bytes.size()));
        property = request.property;
      }
    }
    XEvent reply{};
    reply.xselection = {
        SelectionNotify, 0,        True,        display_, request.requestor, request.selection,
        request.target,  property, request.time};
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  Display* display_;
  std::vector<std::pair<std::string, std::string>> offers_;
  Window window_ = 0;
  Atom targets_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(X11ClipboardTest, AnOwnerOfSeveralTargetsIsReadThroughEach) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string(2000, '\x05');
  const auto before = clipboard->change_count();
  MultiTargetOwner owner(display_, {{"UTF8_STRING", "Grüße, world"},
                                    {"text/html", "<p>Grüße, <b>world</b></p>"},
                                    {"image/png", png}});
  ASSERT_TRUE(owner.owns());
  ASSERT_TRUE(noticed_change_since(before));

  const std::vector<std::string> types = {"TARGETS", "UTF8_STRING", "text/html", "image/png"};
  EXPECT_EQ(*clipboard->read_pasteboard_types(), types);
  auto snapshot = clipboard->read_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->types, types);
  EXPECT_EQ(snapshot->contents.text, "Grüße, world");
  EXPECT_EQ(snapshot->contents.html, "<p>Grüße, <b>world</b></p>");
  // The owner does not list RTF, so the field must stay unset and not become an empty string.
  EXPECT_FALSE(snapshot->contents.rtf);
  ASSERT_TRUE(snapshot->contents.png_image);
  EXPECT_EQ(std::string(snapshot->contents.png_image->begin(), snapshot->contents.png_image->end()),
            png);
  ASSERT_TRUE(snapshot->contents.image_file);
  std::ifstream in(*snapshot->contents.image_file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), png);
}

// The child announces a text through INCR, sends one chunk, reports it on
// `report` and waits to be killed.
[[noreturn]] void serve_one_chunk_then_wait(const std::string& name, int report) {
  Display* display = XOpenDisplay(name.c_str());
  // _exit leaves the forked copy at once, without running the test program's exit handlers a
  // second time.
  if (!display) ::_exit(1);
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom targets = XInternAtom(display, "TARGETS", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
  XSync(display, False);
  // Reports 'o' only after the sync, so the parent starts its read when the selection is already
  // owned.
  if (::write(report, "o", 1) != 1) ::_exit(1);
  Window requestor = 0;
  Atom property = None;
  while (true) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionRequest) {
      const auto& request = event.xselectionrequest;
      if (request.target == targets) {
        const Atom offered[] = {targets, utf8};
        XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
      } else {
        requestor = request.requestor;
        property = request.property;
        // Has to come before the INCR property is written: the requestor may delete that property
        // at once, and the event would be missed if it were not selected yet.
        XSelectInput(display, requestor, PropertyChangeMask);
        // Announces 1048576 bytes, of which the single chunk of 4096 delivers 1/256, so the
        // transfer is far from its end when the child is killed.
        const long size = 1L << 20;
        XChangeProperty(display, requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
      }
      XEvent reply{};
      reply.xselection = {SelectionNotify,
                          0,
                          True,
                          display,
                          request.requestor,
                          request.selection,
                          request.target,
                          request.property,
                          request.time};
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == PropertyNotify && event.xproperty.window == requestor &&
               event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
      // The requestor's deletion of the property asks for the next chunk. Our own writes to it
      // raise PropertyNotify too, but with another state, and the condition above leaves those
      // out.
      const std::string chunk(4096, 'x');
      XChangeProperty(display, requestor, property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(chunk.data()), int(chunk.size()));
      // Pushes the chunk out to the server before 'c' is reported. The parent kills this process
      // on that report, and a chunk still in Xlib's buffer would be lost with it.
      XSync(display, False);
      if (::write(report, "c", 1) != 1) ::_exit(1);
      while (true) ::pause();
    }
  }
}

TEST_F(X11ClipboardTest, AnOwnerKilledInTheMiddleOfIncrGivesAClearError) {
  clipboard.reset();  // fork from a process without threads of ours
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    serve_one_chunk_then_wait(display_, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  // Cleans up on each way out of the test from here on, a failed ASSERT included. The child is not
  // waited for anywhere else, so its pid stays reserved and the repeated kills cannot hit another
  // process.
  struct Reaper {
    pid_t pid;
    int fd;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(fd);
    }
  } reaper{child, pipe_fds[0]};
  char report = 0;
  // The parent has closed its own write end, so a child that dies early makes this read return 0
  // and the test fails instead of hanging.
  ASSERT_EQ(::read(pipe_fds[0], &report, 1), 1);
  ASSERT_EQ(report, 'o');

  clipboard = make_x11_clipboard(options(kShortTimeout));
  ASSERT_TRUE(clipboard);
  // read() blocks this thread, so a second one waits for the 'c' and kills the child while the
  // transfer is under way.
  std::thread killer([&] {
    char chunk_sent = 0;
    if (::read(pipe_fds[0], &chunk_sent, 1) == 1) ::kill(child, SIGKILL);
  });
  const auto started = std::chrono::steady_clock::now();
  auto read = clipboard->read();
  const auto waited = std::chrono::steady_clock::now() - started;
  ::kill(child, SIGKILL);  // also ends the killer's wait when no chunk was asked for
  killer.join();
  // The chunk that did arrive must not pass for the whole text, and the loss must not look like an
  // empty clipboard either.
  ASSERT_FALSE(read) << "a cut-off transfer was read as " << read->text.value_or("no text");
  EXPECT_NE(read.error().message().find("transfer"), std::string::npos) << read.error().message();
  EXPECT_LT(waited, kBoundedWait);
}

}  // namespace
}  // namespace kelvo::platform
