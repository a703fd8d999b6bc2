// A History file that Debian's headless Chromium wrote itself, visiting pages
// on 127.0.0.1, read end to end.

#include <chrono>

#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/browser_readers/readers.h"
#include "loopback_server.h"
#include "peers.h"
#include "temp_directory.h"

namespace kelvo::browser_readers {
namespace {

using kelvo::testing::TempDir;
using testing::chrome_default;
using testing::run_child;
using testing::sqlite3_cli;

constexpr const char* kChromium = "/usr/bin/chromium";

// One headless run that loads `url` into the profile and exits. Every address
// but the loopback goes to a dead proxy and no bus is reachable, so the
// browser reaches nothing else; its complaints about that are dropped.
void visit(const std::filesystem::path& profile, const std::string& url) {
  const auto result = run_child(
      {"sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", "env",
       "HOME=" + profile.parent_path().string(), "DBUS_SESSION_BUS_ADDRESS=disabled:",
       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent", kChromium, "--headless=new",
       "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
       "--disable-component-update", "--disable-sync", "--proxy-server=http://127.0.0.1:9",
       "--user-data-dir=" + profile.string(), "--dump-dom", url});
  ASSERT_EQ(result.exit_code, 0) << url;
}

TEST(ChromiumProfile, ReadsTheHistoryHeadlessChromiumWrote) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";
  kelvo::testing::LoopbackServer server;
  server.route("/first", {kelvo::testing::http_response(200, "<title>First Kelvo Page</title>x",
                                                        "Content-Type: text/html\r\n")});
  server.route("/second", {kelvo::testing::http_response(200, "<title>Zweite Seite</title>y",
                                                         "Content-Type: text/html\r\n")});
  TempDir dir;
  const auto started = SystemClock().wall_millis();
  visit(dir / "profile", server.url("/first"));
  visit(dir / "profile", server.url("/second"));
  visit(dir / "profile", server.url("/first"));
  const auto ended = SystemClock().wall_millis();

  const auto history = dir / "profile/Default/History";
  SnapshotCache cache(dir / "snapshots", std::make_shared<ManualClock>());
  const auto entries = chromium::read_history_file(cache, history, chrome_default(), "KELVO", {});
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  const auto& first = entries->front();
  EXPECT_EQ(first.url, server.url("/first"));
  EXPECT_EQ(first.title, "First Kelvo Page");
  EXPECT_EQ(first.visit_count, 2u);
  EXPECT_GE(first.last_visit_at, started - 1000);
  EXPECT_LE(first.last_visit_at, ended + 1000);

  // Both pages, newest first, as the sqlite3 shell reads the browser's own file.
  const auto all = chromium::read_history_file(cache, history, chrome_default(), "127.0.0.1", {});
  ASSERT_TRUE(all) << all.error();
  const auto shell = kelvo::Json::parse(sqlite3_cli(
      history, "SELECT url, title FROM urls WHERE hidden = 0 ORDER BY last_visit_time DESC;",
      {"-readonly", "-json"}));
  ASSERT_EQ(all->size(), shell.size());
  for (std::size_t i = 0; i < all->size(); ++i) {
    EXPECT_EQ((*all)[i].url, shell[i]["url"].get<std::string>());
    EXPECT_EQ((*all)[i].title, shell[i]["title"].get<std::string>());
  }
  EXPECT_EQ(all->size(), 2u);
}

}  // namespace
}  // namespace kelvo::browser_readers
