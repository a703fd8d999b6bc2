// Downloads over time: a body that stops coming fails after the idle limit
// and frees the runtime's lock, a slow one that keeps moving succeeds, a
// second download of a runtime being installed returns silently, and a
// stalled download holds no worker thread.

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"

namespace kelvo::runtimes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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
  server.route("/uv", {http_response(200, "uv-bytes")});
  server.respond(
      [&, released = release.released()](const testing::ServedRequest&, const testing::Send& send) {
        send(head());
        released.wait();
        return testing::Reply{body};
      });
  serve_catalog(
      {{.name = "bun", .url = server.url("/bun"), .sha256 = sha256_of(file), .format = "raw"},
       {.name = "uv", .url = server.url("/uv"), .sha256 = "sha256:0", .format = "raw"}});
  auto download_a = start(manager().download("bun"));
  ASSERT_TRUE(requests_arrived(2));

  const auto ensured = run(manager().ensure("uv"));

  release.open();
  ASSERT_TRUE(ensured) << ensured.error().message();
  EXPECT_EQ(to_json(*ensured).dump(), R"({"status":"needsDownload","size_bytes":8})");
  ASSERT_EQ(download_a.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(download_a.get());
}

}  // namespace
}  // namespace kelvo::runtimes
