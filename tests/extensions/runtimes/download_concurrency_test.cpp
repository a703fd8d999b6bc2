// Downloads over time: a body that stops coming fails after the idle limit
// and frees the runtime's lock, a slow one that keeps moving succeeds, a
// second download of a runtime being installed returns silently, a stalled
// download holds no worker thread, and ten downloads at once.

#include <atomic>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"

namespace kelvo::runtimes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CatalogArtifact;
using testing::http_response;

// Holds the fake's answers back until released, at the latest when dropped,
// so a failing test never leaves the server waiting.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    if (!opened_.exchange(true)) promise_.set_value();
  }
  // For the server's threads: a copy outlives the gate.
  std::shared_future<void> released() const { return released_; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> released_ = promise_.get_future().share();
  std::atomic<bool> opened_{false};
};

class DownloadConcurrencyTest : public testing::DownloadFixture {
 protected:
  // Waits, within the fixture's patience, until `count` requests have arrived.
  bool requests_arrived(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (server.requests().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Serves bun's script as a raw artifact at /bun through `responder`.
  void serve_bun(testing::Responder responder) {
    const auto file = art / "bun";
    testing::write_file(file, body);
    server.respond(std::move(responder));
    serve_catalog(
        {{.name = "bun", .url = server.url("/bun"), .sha256 = sha256_of(file), .format = "raw"}});
  }
  // The head of a whole answer for `body`, without the body.
  std::string head() const {
    const auto whole = http_response(200, body);
    return whole.substr(0, whole.size() - body.size());
  }
  std::size_t artifact_requests() const { return server.requests_to("/bun"); }

  std::string body = testing::runtime_script("bun");
};

TEST_F(DownloadConcurrencyTest, AStalledBodyFailsAfterTheIdleLimitAndFreesTheLock) {
  options.idle_limit = 200ms;
  std::atomic<int> served{0};
  serve_bun([&](const testing::ServedRequest&, const testing::Send& send) {
    if (served++ == 0) {
      send(head() + body.substr(0, 10));
      return testing::Reply{.bytes = "", .stall = true};
    }
    return testing::Reply{http_response(200, body)};
  });

  const auto stalled = download("bun");
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().message().starts_with("Network error: "))
      << stalled.error().message();
  const auto first = events();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(kelvo::Json::parse(first.back())["status"], "failed");
  EXPECT_TRUE(tmpdir_empty());

  const auto retried = download("bun");  // would wait forever behind a held lock
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_EQ(output_of(installed("bun")), "bun --version\n");
  EXPECT_TRUE(tmpdir_empty());
}

TEST_F(DownloadConcurrencyTest, ASlowBodyThatKeepsMovingSucceeds) {
  options.idle_limit = 500ms;
  body += "//" + std::string(1200, '-') + "\n";  // a comment, long enough to come in pieces
  serve_bun([&](const testing::ServedRequest&, const testing::Send& send) {
    send(head());
    // Twelve pieces a tenth of a second apart: well past the idle limit in all.
    const std::size_t piece = body.size() / 12 + 1;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      std::this_thread::sleep_for(100ms);
      send(body.substr(at, piece));
    }
    return testing::Reply{};
  });
  const auto result = download("bun");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(read(installed("bun")), body);
  EXPECT_TRUE(tmpdir_empty());
}

TEST_F(DownloadConcurrencyTest, ASecondDownloadOfTheSameRuntimeReturnsSilently) {
  Gate release;
  serve_bun(
      [&, released = release.released()](const testing::ServedRequest&, const testing::Send& send) {
        send(head());
        released.wait();
        return testing::Reply{body};
      });
  auto first = start(manager().download("bun"));
  // The catalog and the artifact: the first download holds the lock.
  ASSERT_TRUE(requests_arrived(2));
  auto second = start(manager().download("bun"));
  release.open();
  ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(statuses_since(0), kSuccess);
  EXPECT_EQ(artifact_requests(), 1u);
}

TEST_F(DownloadConcurrencyTest, AStalledDownloadHoldsNoWorkerThread) {
  // The fixture's runtime has one worker: a download that blocked it would
  // keep `ensure` of another runtime from ever running.
  Gate release;
  const auto file = art / "bun";
  testing::write_file(file, body);
  const auto uv_file = art / "uv";
  testing::write_file(uv_file, testing::runtime_script("uv"));
  server.route("/uv", {http_response(200, read(uv_file))});
  server.respond(
      [&, released = release.released()](const testing::ServedRequest&, const testing::Send& send) {
        send(head());
        released.wait();
        return testing::Reply{body};
      });
  serve_catalog(
      {{.name = "bun", .url = server.url("/bun"), .sha256 = sha256_of(file), .format = "raw"},
       {.name = "uv", .url = server.url("/uv"), .sha256 = sha256_of(uv_file), .format = "raw"}});
  auto download_a = start(manager().download("bun"));
  ASSERT_TRUE(requests_arrived(2));

  // Another runtime's questions and its whole download, while bun's body waits.
  const auto ensured = run(manager().ensure("uv"));
  const auto downloaded = run(manager().download("uv"));
  const auto ensured_after = run(manager().ensure("uv"));

  EXPECT_EQ(download_a.wait_for(0s), std::future_status::timeout);
  release.open();
  ASSERT_TRUE(ensured) << ensured.error().message();
  EXPECT_EQ(to_json(*ensured).dump(), R"({"status":"needsDownload","size_bytes":)" +
                                          std::to_string(fs::file_size(uv_file)) + "}");
  ASSERT_TRUE(downloaded) << downloaded.error().message();
  ASSERT_TRUE(ensured_after) << ensured_after.error().message();
  EXPECT_EQ(std::get<RuntimeInstalled>(*ensured_after).path, installed("uv"));
  EXPECT_EQ(output_of(installed("uv")), "uv --version\n");
  ASSERT_EQ(download_a.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(download_a.get());
  EXPECT_EQ(output_of(installed("bun")), "bun --version\n");
  EXPECT_TRUE(tmpdir_empty());
}

// Ten downloads started together on the one worker: each runtime's artifact
// is fetched once and installed once; the runtime whose digest never matches
// fails each time with its own one "failed" event, and nothing is left in
// TMPDIR or beside the earlier installation.
TEST_F(DownloadConcurrencyTest, TenDownloadsAtOnceEachGetThePartsAnswer) {
  std::vector<CatalogArtifact> catalog;
  for (const char* name : {"bun", "uv", "deno"}) {
    const auto file = art / name;
    testing::write_file(file, testing::runtime_script(name));
    server.route(std::string("/") + name, {http_response(200, read(file))});
    catalog.push_back(
        {.name = name,
         .url = server.url(std::string("/") + name),
         .sha256 = name == std::string("deno") ? "sha256:" + std::string(64, '0') : sha256_of(file),
         .format = "raw"});
  }
  serve_catalog(catalog);
  // An older version, and a newer directory without the executable: not installed.
  testing::write_file(installed("bun", "0.9.0"), "old");
  testing::write_file(runtimes_root() / "bun" / "1.2.3" / "README", "earlier");
  const std::vector<std::string> names = {"bun",  "uv",  "deno", "bun",  "uv",
                                          "deno", "bun", "uv",   "deno", "bun"};
  std::vector<std::future<Expected<void, AppError>>> downloads;
  for (const auto& name : names) downloads.push_back(start(manager().download(name)));

  std::map<std::string, int> succeeded;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(downloads[i].wait_for(kPatience), std::future_status::ready) << i;
    const auto result = downloads[i].get();
    if (result) {
      ++succeeded[names[i]];
    } else {
      EXPECT_EQ(names[i], "deno");
      EXPECT_TRUE(result.error().message().starts_with("Validation error: Checksum mismatch!"))
          << result.error().message();
    }
  }
  EXPECT_EQ(succeeded, (std::map<std::string, int>{{"bun", 4}, {"uv", 3}}));
  std::map<std::string, int> statuses;
  for (const auto& status : statuses_since(0)) ++statuses[status];
  EXPECT_EQ(statuses["ready"], 2);
  EXPECT_EQ(statuses["failed"], 3);
  EXPECT_EQ(statuses["resolving"], 5);
  EXPECT_EQ(server.requests_to("/bun"), 1u);
  EXPECT_EQ(server.requests_to("/uv"), 1u);
  EXPECT_EQ(server.requests_to("/deno"), 3u);
  EXPECT_EQ(output_of(installed("bun")), "bun --version\n");
  EXPECT_EQ(output_of(installed("uv")), "uv --version\n");
  EXPECT_EQ(read(installed("bun", "0.9.0")), "old");
  EXPECT_FALSE(fs::exists(runtimes_root() / "deno" / "1.2.3"));
  for (const char* name : {"bun", "uv", "deno"})
    EXPECT_FALSE(fs::exists(runtimes_root() / (std::string(name) + "-staging"))) << name;
  EXPECT_TRUE(tmpdir_empty());
}

}  // namespace
}  // namespace kelvo::runtimes
