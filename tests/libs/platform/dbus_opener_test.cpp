// The session-bus layer and the desktop opener against real peers: a private
// dbus-daemon started per test, a small file-manager service on it (with
// dbus-monitor as the independent record of what crossed the bus), and
// recording stub programs for xdg-open, gio and the terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/platform/dbus_session.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/process.h"
#include "private_dbus.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so the loops that poll the monitor's log can
// start before that log exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the XXXXXX in place, so the pattern has to be a
    // modifiable string.
    std::string pattern = (fs::temp_directory_path() / "kelvo-dbus-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

using PrivateBus = testing::PrivateDbus;

// org.freedesktop.FileManager1 with ShowItems, answering from its own thread.
class FakeFileManager {
 public:
  // The connection is set up on the calling thread and handed to the worker only when thread_
  // starts. From then until the join in the destructor, the worker alone uses bus_, because an
  // sd-bus connection must not be used from two threads at once.
  explicit FakeFileManager(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    // A connection made from a bare address is a plain peer link by default. This makes sd-bus
    // greet the daemon and obtain a unique name, which requesting a well-known name depends on.
    sd_bus_set_bus_client(bus_, 1);
    // The object is registered before the name is requested, so a caller that sees the name owned
    // also finds ShowItems behind it. The chain stops at the first failure, which ok() then
    // reports.
    ok_ = sd_bus_start(bus_) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/FileManager1",
                                   "org.freedesktop.FileManager1", kVtable, this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) >= 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        // Works through everything already queued before sleeping, since one call handles at most
        // one message.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        // The wait ends after 50 ms (50,000 microseconds) even on a silent bus, which bounds how
        // long the destructor waits for stop_ to be noticed.
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  // The worker has to be joined before the connection is closed, or it could still be processing
  // messages on a freed bus.
  ~FakeFileManager() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  // Returns a copy taken under the lock, as the worker may append while a test compares.
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // sd-bus calls this as a plain function; self is the pointer registered along with the vtable. A
  // negative return reaches the caller as an error reply.
  static int on_show_items(sd_bus_message* message, void* self, sd_bus_error*) {
    char** uris = nullptr;
    const char* startup = nullptr;
    // The reads follow the signature "ass": first the array of strings, then the single startup
    // string.
    if (sd_bus_message_read_strv(message, &uris) < 0 ||
        sd_bus_message_read_basic(message, 's', &startup) < 0)
      return -EINVAL;
    auto* manager = static_cast<FakeFileManager*>(self);
    {
      std::lock_guard lock(manager->mutex_);
      // sd_bus_message_read_strv hands over ownership of the array and of every string in it, so
      // each string is freed once copied and the array after the loop. The test for null covers an
      // array that was never allocated.
      for (char** uri = uris; uri && *uri; ++uri) {
        manager->shown_.emplace_back(*uri);
        std::free(*uri);
      }
    }
    std::free(uris);
    // Replying comes after recording, so a caller that has its answer can already find the URIs in
    // shown().
    return sd_bus_reply_method_return(message, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ShowItems", "ass", "", on_show_items, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  // Set by the destroying thread and read by the worker, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so that the const shown() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST(DbusSession, CallsTheBusAndReadsItsReplies) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  auto session = DbusSession::connect(bus.address());
  ASSERT_TRUE(session) << session.error().message();
  auto& dbus = **session;
  const DbusCall base{.destination = "org.freedesktop.DBus",
                      .path = "/org/freedesktop/DBus",
                      .interface = "org.freedesktop.DBus"};

  // Later requests reuse this object and change just the fields that differ, so each has to reset
  // whatever the previous one left behind.
  auto call = base;
  call.method = "NameHasOwner";
  call.args = {std::string("org.freedesktop.DBus")};
  auto owned = dbus.call(call);
  ASSERT_TRUE(owned) << owned.error().message();
  EXPECT_EQ(*owned, std::vector<DbusValue>{true});

  call.method = "ListNames";
  // Clears the argument left from NameHasOwner; ListNames takes none.
  call.args = {};
  auto names = dbus.call(call);
  ASSERT_TRUE(names);
  // The reply is one value, an array, however many names it lists.
  ASSERT_EQ(names->size(), 1u);
  const auto& list = std::get<std::vector<std::string>>(names->front());
  EXPECT_NE(std::find(list.begin(), list.end(), "org.freedesktop.DBus"), list.end());

  // A property arrives in a variant, read through.
  call.interface = "org.freedesktop.DBus.Properties";
  call.method = "Get";
  // Get takes the interface that owns the property, then the property's name.
  call.args = {std::string("org.freedesktop.DBus"), std::string("Interfaces")};
  auto property = dbus.call(call);
  ASSERT_TRUE(property) << property.error().message();
  EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(property->at(0)));

  // The peer's error reply, named.
  call = base;
  // The bus daemon itself answers this with an error, since no connection owns the name.
  call.method = "GetNameOwner";
  call.args = {std::string("org.example.Nobody")};
  auto missing = dbus.call(call);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variant(), PlatformError::Variant::OsApi);
  EXPECT_NE(missing.error().message().find("org.freedesktop.DBus.Error.NameHasNoOwner"),
            std::string::npos);
}

TEST(DbusSession, RefusesWhatDbusCannotCarryBeforeSending) {
  PrivateBus bus;
  auto session = DbusSession::connect(bus.address());
  ASSERT_TRUE(session);
  struct Case {
    const char* what;
    DbusCall call;
  };
  // Each case breaks one field and keeps the others valid, so the refusal can be pinned to that
  // field. A member name may not contain a dot, the byte FF never occurs in UTF-8, and "//" has an
  // empty path element.
  const Case cases[] = {
      {"bad destination", {"not a name", "/x", "org.example.X", "Do", {}}},
      {"relative path", {"org.example.X", "x/y", "org.example.X", "Do", {}}},
      {"bad member", {"org.example.X", "/x", "org.example.X", "Do.It", {}}},
      {"text not UTF-8", {"org.example.X", "/x", "org.example.X", "Do", {std::string("\xff")}}},
      {"bad object path", {"org.example.X", "/x", "org.example.X", "Do", {DbusObjectPath{"//"}}}},
  };
  for (const auto& c : cases) {
    auto result = (*session)->call(c.call);
    ASSERT_FALSE(result) << c.what;
    // InvalidInput, not the OsApi variant that a peer's error reply gives, shows that the
    // arguments were turned down locally.
    EXPECT_EQ(result.error().variant(), PlatformError::Variant::InvalidInput) << c.what;
  }
  EXPECT_FALSE(DbusSession::connect("unix:path=/nonexistent/kelvo-bus"));
}

TEST(FileUri, PercentEncodesEverythingOutsideTheUnreservedSet) {
  // Encoding works on bytes, not characters: Ü is C3 9C in UTF-8 and becomes %C3%9C, and a byte
  // that is no valid text, FF, still gets its %FF. Slashes stay as separators, and a literal
  // percent sign becomes %25 so that decoding gives the same path back.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/a.txt", "file:///home/u/a.txt"},
      {"/tmp/a b%c", "file:///tmp/a%20b%25c"},
      {"/tmp/\xff\nx#?", "file:///tmp/%FF%0Ax%23%3F"},
      {"/tmp/Ünï", "file:///tmp/%C3%9Cn%C3%AF"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(file_uri(path), uri) << path;
}

// Stub programs that write their working directory and arguments, one per
// line, into a named pipe the test reads, then exit with a chosen status.
class Stubs {
 public:
  // All stubs share one pipe, so a record must be read to its end before another stub runs.
  Stubs() {
    fs::create_directories(dir_.path / "apps");
    ::mkfifo(fifo().c_str(), 0600);
  }
  // The script's redirection blocks until someone opens the pipe for reading. A caller that waits
  // for the stub therefore needs next_record() running on another thread, or neither side gets
  // further.
  fs::path write(const std::string& name, int status) {
    auto path = dir_.path / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is executed.
    std::ofstream(path)
        << "#!/bin/sh\n{ printf '%s\\n' \"$PWD\"; for a; do printf '%s\\n' \"$a\"; done; } > '"
        << fifo().string() << "'\nexit " << status << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // The next stub's record: its working directory, then its arguments.
  std::vector<std::string> next_record() {
    // Opening without blocking succeeds even before a stub has opened the other end.
    int fd = ::open(fifo().c_str(), O_RDONLY | O_NONBLOCK);
    std::string text;
    pollfd watch{fd, POLLIN, 0};
    // Hang protection only: a stub that never runs fails the test instead.
    bool writer_seen = false;
    // The 30 seconds apply to each wait, not to the whole record.
    while (::poll(&watch, 1, 30'000) > 0) {
      char buffer[4096];
      auto got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        writer_seen = true;
        text.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 && writer_seen) {
        break;
      } else if (got == 0) {
        ::usleep(1000);  // no writer yet: POLLHUP without data
      }
    }
    ::close(fd);
    std::vector<std::string> lines;
    std::istringstream in(text);
    // One line is one argument, so an argument containing a newline would show up as two.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path dir() const { return dir_.path; }
  fs::path fifo() const { return dir_.path / "record"; }

 private:
  TempDir dir_;
};

TEST(LinuxOpener, OpensWithTheDefaultOrADesktopEntryAndReportsFailures) {
  Stubs stubs;
  std::ofstream(stubs.dir() / "apps/org.example.Editor.desktop") << "[Desktop Entry]\n";
  LinuxOpenerOptions options{.xdg_open = stubs.write("xdg-open", 0).string(),
                             .gio = stubs.write("gio", 0).string(),
                             .application_dirs = {stubs.dir() / "apps"}};
  auto opener = make_linux_opener(options);

  // The reader starts first because the stub cannot finish without it. The path with a space has
  // to arrive as a single argument, and the stub runs in the test's own working directory.
  std::thread record([&] {
    EXPECT_EQ(stubs.next_record(),
              (std::vector<std::string>{fs::current_path().string(), "/tmp/a b.txt"}));
  });
  EXPECT_TRUE(opener->open_path("/tmp/a b.txt", std::nullopt));
  record.join();

  // The id works with or without its .desktop suffix, and both lead to the same file. The four
  // lines are the working directory, "launch", the entry's path and the URL.
  for (const std::string id : {"org.example.Editor", "org.example.Editor.desktop"}) {
    std::thread launched([&] {
      auto lines = stubs.next_record();
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[1], "launch");
      EXPECT_EQ(lines[2], (stubs.dir() / "apps/org.example.Editor.desktop").string());
      EXPECT_EQ(lines[3], "https://example.org/");
    });
    EXPECT_TRUE(opener->open_url("https://example.org/", id)) << id;
    launched.join();
  }

  // `with` never names a program: nothing runs for these.
  for (const std::string with : {"sh", "/bin/sh", "../apps/org.example.Editor", "-e", "", "a b"}) {
    auto refused = opener->open_path("/tmp/x", with);
    EXPECT_FALSE(refused) << with;
  }

  auto failing = make_linux_opener({.xdg_open = stubs.write("xdg-open-fails", 3).string()});
  // The record is of no interest, but it has to be drained: the stub would otherwise block on the
  // pipe and never reach its exit status.
  std::thread drained([&] { stubs.next_record(); });
  auto failed = failing->open_path("/tmp/no-handler.xyz", std::nullopt);
  drained.join();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("exited with status 3"), std::string::npos);
  EXPECT_FALSE(make_linux_opener({.xdg_open = (stubs.dir() / "missing").string()})
                   ->open_path("/tmp/x", std::nullopt));
}

TEST(LinuxOpener, TerminalStartsInTheFolderWithNoArguments) {
  Stubs stubs;
  TempDir folder;
  auto opener = make_linux_opener({.terminal = stubs.write("terminal", 0).string()});
  std::thread record(
      [&] { EXPECT_EQ(stubs.next_record(), std::vector<std::string>{folder.path.string()}); });
  EXPECT_TRUE(opener->open_terminal(folder.path));
  record.join();
}

TEST(LinuxOpener, RevealAsksTheFileManagerOnTheBusElseOpensTheFolder) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  Stubs stubs;
  TempDir tree;
  // The byte FF makes this name invalid UTF-8, which a D-Bus string cannot carry, so the name can
  // cross the bus only in its percent-encoded form.
  const auto item = tree.path / "a b\xff.txt";
  std::ofstream(item) << "x";
  fs::create_symlink(item, tree.path / "link");
  auto opener = make_linux_opener(
      {.xdg_open = stubs.write("xdg-open", 0).string(), .bus_address = bus.address()});

  // Nobody owns the name yet: the folder is opened instead.
  std::thread fallback([&] {
    EXPECT_EQ(stubs.next_record(),
              (std::vector<std::string>{fs::current_path().string(), tree.path.string()}));
  });
  EXPECT_TRUE(opener->reveal(item));
  fallback.join();

  auto monitor_log = tree.path / "monitor.log";
  // The arguments after the script become $0, $1 and $2, so the address and the log path need no
  // quoting of their own. With exec the shell is replaced, and the spawned process is dbus-monitor
  // itself.
  auto monitor = spawn(ProcessSpec::of(
      "sh", {"-c",
             "exec dbus-monitor --address \"$1\" \"interface='org.freedesktop.FileManager1'\" "
             ">\"$2\"",
             "sh", bus.address(), monitor_log.string()}));
  ASSERT_TRUE(monitor);
  // dbus-monitor prints the name it was given once it listens.
  while (read_file(monitor_log).find("NameAcquired") == std::string::npos) ::usleep(1000);

  // Declared after bus, so it is destroyed first and leaves while the bus object still exists.
  FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.ok());
  EXPECT_TRUE(opener->reveal(tree.path / "link"));  // the link's target is shown
  // The temporary folder may itself lie behind a symlink, so the expected URI is built from the
  // resolved path.
  const auto uri = file_uri(fs::canonical(item));
  EXPECT_EQ(manager.shown(), std::vector<std::string>{uri});
  while (read_file(monitor_log).find("string \"" + uri + "\"") == std::string::npos) ::usleep(1000);

  // A missing item is a failure even with a file manager there to ask.
  EXPECT_FALSE(opener->reveal(tree.path / "missing"));
}

}  // namespace
}  // namespace kelvo::platform
