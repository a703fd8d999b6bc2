// The manager: resolve and ensure on real directories, the HEAD size probe
// against a loopback HTTPS server standing in for the catalog and the
// artifact host, and the consumer registry.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kelvo/host/fifo_gate.h"
#include "kelvo/runtimes/platform_key.h"
#include "loopback_server.h"
#include "manager_fixture.h"

namespace kelvo::runtimes {
namespace {

using testing::LoopbackServer;
using testing::Reply;

// A catalog listing `runtime` in version 1.0.0 for this build, downloaded from `url`.
std::string catalog_document(const std::string& runtime, const std::string& url) {
  // The entry goes under this build's own platform key, because the manager looks for an artifact
  // that fits the platform it runs on. If the key cannot be built, the expectation records the
  // error and "linux-x64" only lets the document be finished.
  const auto platform = build_platform_key();
  EXPECT_TRUE(platform) << platform.error();
  kelvo::Json artifact = {{"url", url}, {"sha256", "sha256:00"}, {"archiveFormat", "raw"}};
  kelvo::Json document;
  document["runtimes"][runtime]["versions"]["1.0.0"][platform.value_or("linux-x64")] = artifact;
  return document.dump();
}

// An answer to a HEAD request; `headers`: lines ending in "\r\n". The fake sends
// `body` too, so the probe holds whether or not the client reads a HEAD
// answer's body: the length must come from the head.
Reply head_reply(int status, const std::string& headers, const std::string& body = "") {
  // Written out as raw text so that a malformed or repeated Content-Length reaches the client
  // exactly as given. The final blank line ends the head; without it the client would take the
  // body for more header lines.
  return {"HTTP/1.1 " + std::to_string(status) + " Status\r\n" + headers +
          "Connection: close\r\n\r\n" + body};
}

// Holds one TLS server and the identity it presents. Tests that change the options do so before
// their first call of manager(), so that the manager is set up with them.
class RuntimeManagerTest : public ManagerFixture {
 protected:
  // The fake serves the catalog at /catalog.json listing `runtime` at /artifact.
  void serve_catalog(const std::string& runtime, const std::string& artifact_url = "") {
    // An empty address means the fixture's own /artifact. It is worked out here and not as a
    // default argument, since it depends on the running server.
    server.route("/catalog.json",
                 {testing::http_response(
                     200, catalog_document(runtime, artifact_url.empty() ? server.url("/artifact")
                                                                         : artifact_url))});
    options.catalog_endpoint = server.url("/catalog.json");
    // The certificate is self-signed, so no system root vouches for it. Without this anchor the
    // TLS handshake would fail and the catalog could not be fetched.
    options.trust_anchor_pem = identity.certificate_pem;
  }

  // Must stay above the server: members are initialised in order of declaration, and the server's
  // initialiser reads the identity.
  testing::TlsIdentity identity = testing::make_self_signed_identity("IP:127.0.0.1");
  LoopbackServer server{{.tls = identity}};
};

// The assertion comes first because dereferencing an absent root would be undefined.
TEST_F(RuntimeManagerTest, TheRootIsRuntimesInTheDataDirectory) {
  ASSERT_TRUE(manager().runtimes_root());
  EXPECT_EQ(*manager().runtimes_root(), data_dir / "runtimes");
}

// An invalid name is answered like a runtime that is not installed, with none. ensure turns the
// same names into validation errors.
TEST_F(RuntimeManagerTest, ResolveFindsTheNewestExecutableAndAnswersNoneForInvalidNames) {
  install("bun", "1.2.0");
  // As text "1.10.0" sorts before "1.2.0", so only a numeric comparison of the parts picks this
  // one.
  const auto newest = install("bun", "1.10.0");
  EXPECT_EQ(manager().resolve("bun"), newest);
  EXPECT_FALSE(manager().resolve("uv"));
  for (const auto& name :
       std::vector<std::string>{"../bun", "a/b", ".", "  ", std::string(64 * 1024, 'a')})
    EXPECT_FALSE(manager().resolve(name)) << name.substr(0, 10);
}

// ensure looks at the disk first and turns to the catalog only when no executable is found. The
// answers are compared as JSON, which also fixes the field names that callers read.
TEST_F(RuntimeManagerTest, EnsureAnswersInstalledOrNeedsDownloadWithTheProbedSize) {
  const auto bun = install("bun", "1.3.14");
  auto installed = run(manager().ensure("bun"));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(to_json(*installed), (kelvo::Json{{"status", "installed"}, {"path", bun.string()}}));

  // Unknown to every catalog: nothing to probe.
  auto unknown = run(manager().ensure("deno"));
  // Being unknown is no error: the answer is a download whose size is 0, the value that also
  // stands for an unknown size.
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_EQ(to_json(*unknown), (kelvo::Json{{"status", "needsDownload"}, {"size_bytes", 0}}));
  EXPECT_TRUE(server.requests().empty());

  // The newest version lacks its executable: not installed.
  std::filesystem::create_directories(root() / "bun" / "2.0.0");
  // The complete 1.3.14 is still on disk, yet the empty 2.0.0 hides it: there is no falling back
  // to an older version.
  EXPECT_FALSE(manager().resolve("bun"));
}

// A probe that cannot connect does not make ensure fail. The error is dropped and the size falls
// back to 0.
TEST_F(RuntimeManagerTest, EnsureWithoutNetworkNeedsADownloadOfUnknownSize) {
  // The artifact's host refuses the connection.
  serve_catalog("uv", "https://127.0.0.1:1/uv.tar.gz");
  auto answer = run(manager().ensure("uv"));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(to_json(*answer), (kelvo::Json{{"status", "needsDownload"}, {"size_bytes", 0}}));
  // The catalog was asked once, so the 0 does not come from skipping the lookup.
  EXPECT_EQ(server.requests_to("/catalog.json"), 1u);
}

// Bad names give the Validation variant, a missing data directory gives Other, and each message is
// checked in full.
TEST_F(RuntimeManagerTest, EnsureFailsOnlyForAnInvalidNameOrWithoutADataDirectory) {
  struct Case {
    std::string name;
    std::string message;
  };
  // "../bun" breaks two rules, having both a double dot and a slash. Its message is the one about
  // characters, so that check runs before the one for a single component.
  const Case cases[] = {
      {"../bun", "Validation error: Runtime name '../bun' contains invalid characters"},
      {"a/b", "Validation error: Runtime name 'a/b' must be a single plain directory name"},
      {".", "Validation error: Runtime name '.' must be a single plain directory name"},
      {"  ", "Validation error: Runtime name cannot be empty"},
  };
  for (const auto& c : cases) {
    auto answer = run(manager().ensure(c.name));
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().variant(), AppError::Variant::Validation) << c.name;
    EXPECT_EQ(answer.error().message(), c.message);
  }

  // An empty argument makes a manager with no data directory. The name "bun" is valid, so the
  // error can only come from the directory. resolve has no error to give and answers none.
  const auto without_data = make_manager({});
  auto answer = run(without_data->ensure("bun"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().variant(), AppError::Variant::Other);
  EXPECT_EQ(answer.error().message(), "app data dir unavailable: no data directory");
  EXPECT_FALSE(without_data->runtimes_root());
  EXPECT_FALSE(without_data->resolve("bun"));
}

// Each row runs twice: remote_download_size keeps an unknown length apart from a length of 0,
// while ensure reports both as 0.
TEST_F(RuntimeManagerTest, TheHeadProbeReadsTheArtifactsDeclaredLength) {
  struct Case {
    const char* label;
    Reply reply;
    // None where the answer gives no usable length.
    std::optional<std::uint64_t> size;
  };
  // Two rows sit on either side of the 64-bit limit: 18446744073709551615 is returned as it
  // stands, while one more gives none instead of wrapping round to 0.
  const Case cases[] = {
      {"200 with a length", head_reply(200, "Content-Length: 123\r\n", std::string(123, 'x')), 123},
      {"200 with a length of 0", head_reply(200, "Content-Length: 0\r\n"), 0},
      {"200 without a length", head_reply(200, ""), std::nullopt},
      // Values a strict parser of the head would refuse reach the length reader raw.
      {"digits then letters", head_reply(200, "Content-Length: 12abc\r\n"), std::nullopt},
      {"a leading plus", head_reply(200, "Content-Length: +123\r\n"), 123},
      {"one past 64 bits", head_reply(200, "Content-Length: 18446744073709551616\r\n"),
       std::nullopt},
      {"the largest 64-bit value", head_reply(200, "Content-Length: 18446744073709551615\r\n"),
       18446744073709551615u},
      {"two lengths: the first", head_reply(200, "Content-Length: 5\r\nContent-Length: 7\r\n"), 5},
      {"a negative length", head_reply(200, "Content-Length: -1\r\n"), std::nullopt},
      // An error page's length is not the download's.
      {"404 with a length", head_reply(404, "Content-Length: 9\r\n", "not found"), std::nullopt},
  };
  for (const auto& c : cases) {
    // A new server for each row starts with an empty request log, so the count and the index below
    // refer to this row alone.
    LoopbackServer host{{.tls = identity}};
    // Routed after the server exists, because the document must contain the server's own address.
    host.route("/catalog.json",
               {testing::http_response(200, catalog_document("fakert", host.url("/fakert")))});
    host.route("/fakert", c.reply);
    RuntimeManagerOptions probing;
    probing.catalog_endpoint = host.url("/catalog.json");
    probing.trust_anchor_pem = identity.certificate_pem;
    const auto probe = make_manager(data_dir, probing);
    EXPECT_EQ(run(probe->remote_download_size("fakert")), c.size) << c.label;
    // Read before ensure runs, as that may send requests of its own. The two expected here are the
    // catalog and then the probe. The count is asserted, since the next lines index the second
    // entry.
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 2u) << c.label;
    EXPECT_EQ(requests[1].method, "HEAD") << c.label;
    EXPECT_EQ(requests[1].path(), "/fakert") << c.label;
    auto answer = run(probe->ensure("fakert"));
    ASSERT_TRUE(answer) << c.label;
    // The answer has no way to say that a size is unknown, so none becomes 0.
    EXPECT_EQ(std::get<RuntimeNeedsDownload>(*answer).size_bytes, c.size.value_or(0)) << c.label;
  }
}

// Tries three ways of reaching a plain HTTP server: as catalog endpoint, as artifact address and
// as redirect target. In each the size is none and the plain server's log stays empty.
TEST_F(RuntimeManagerTest, PlainHttpAddressesAreNeverAsked) {
  LoopbackServer plain;
  plain.route("/catalog.json",
              {testing::http_response(200, catalog_document("fakert", plain.url("/fakert")))});
  // This reply declares 5 bytes, so a probe that did get through would show up as a size and not
  // as none.
  plain.answer(head_reply(200, "Content-Length: 5\r\n"));

  // An http catalog endpoint: only the built-in catalog, which lacks the runtime.
  options.catalog_endpoint = plain.url("/catalog.json");
  EXPECT_EQ(run(manager().remote_download_size("fakert")), std::nullopt);
  EXPECT_TRUE(plain.requests().empty());

  // An https catalog whose artifact is http: the whole document is refused.
  LoopbackServer secure{{.tls = identity}};
  secure.route("/catalog.json",
               {testing::http_response(200, catalog_document("fakert", plain.url("/fakert")))});
  RuntimeManagerOptions listing_http;
  listing_http.catalog_endpoint = secure.url("/catalog.json");
  listing_http.trust_anchor_pem = identity.certificate_pem;
  const auto refusing = make_manager(data_dir, listing_http);
  EXPECT_EQ(run(refusing->remote_download_size("fakert")), std::nullopt);
  // The document did arrive over https, so it is the http address inside it that stops the lookup,
  // not a failed connection.
  EXPECT_EQ(secure.requests_to("/catalog.json"), 1u);
  EXPECT_TRUE(plain.requests().empty());

  // An https catalog endpoint that sends the client on to http.
  LoopbackServer redirecting{{.tls = identity}};
  redirecting.route("/catalog.json", {testing::redirect_response(302, plain.url("/catalog.json"))});
  RuntimeManagerOptions hopping;
  hopping.catalog_endpoint = redirecting.url("/catalog.json");
  hopping.trust_anchor_pem = identity.certificate_pem;
  const auto refusing_hop = make_manager(data_dir, hopping);
  EXPECT_EQ(run(refusing_hop->remote_download_size("fakert")), std::nullopt);
  // The single request shows that the client received the redirect and did not follow it.
  EXPECT_EQ(redirecting.requests_to("/catalog.json"), 1u);
  EXPECT_TRUE(plain.requests().empty());
}

// A well-formed catalog of 100 MB is not read to its end: the built-in
// catalog answers, and memory stays bounded.
TEST_F(RuntimeManagerTest, AnOversizedCatalogLeavesTheBuiltInAnswering) {
  // 1048576 bytes; a hundred such pieces make the padding 104857600 bytes long.
  constexpr std::size_t kPiece = 1u << 20;
  // The served catalog offers bun as 1.0.0, while the check at the end expects 1.3.14. The version
  // therefore tells which catalog answered.
  auto document = kelvo::Json::parse(catalog_document("bun", server.url("/bun")));
  document["pad"] = "";
  auto text = document.dump();  // ends in "pad":""}
  // Cutting the closing quote and brace leaves the pad string open for the pieces to fill, and the
  // tail closes it again. This works only while pad is the last member of the dumped text.
  const std::string head = text.substr(0, text.size() - 2);
  const std::string tail = "\"}";
  server.respond([&](const testing::ServedRequest&, const testing::Send& send) {
    const auto length = head.size() + 100 * kPiece + tail.size();
    // The declared length is the true one, so the size is the only thing to refuse. A false from
    // send ends the answer early, as happens when the client stops reading.
    if (!send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
              "\r\nConnection: close\r\n\r\n" + head))
      return Reply{};
    const std::string piece(kPiece, 'x');
    for (int i = 0; i < 100; ++i)
      if (!send(piece)) return Reply{};
    return Reply{tail};
  });
  options.catalog_endpoint = server.url("/catalog.json");
  options.trust_anchor_pem = identity.certificate_pem;
  const auto resolved = run(manager().resolve_artifact("bun"));
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->version, "1.3.14");
  EXPECT_EQ(server.requests_to("/catalog.json"), 1u);
}

TEST_F(RuntimeManagerTest, ConsumersAreASetPerRuntimeWhoseKeyGoesWithItsLastId) {
  auto& m = manager();
  EXPECT_TRUE(m.consumers_of("bun").empty());
  m.add_consumer("bun", "ext:weather");
  // Added twice but held once: the single removal below empties the list, which a count per id
  // would not allow.
  m.add_consumer("bun", "ext:weather");
  EXPECT_EQ(m.consumers_of("bun"), std::vector<std::string>{"ext:weather"});
  m.remove_consumer("bun", "ext:weather");
  EXPECT_TRUE(m.consumers_of("bun").empty());

  // Any string is a key; what was never recorded is ignored.
  m.add_consumer("../odd name", "mcp:x");
  // Neither an unknown id nor an unknown runtime disturbs the recorded consumer. Names are not
  // validated here, unlike in ensure, which refuses any name with a double dot.
  m.remove_consumer("../odd name", "mcp:y");
  m.remove_consumer("nobody", "mcp:x");
  EXPECT_EQ(m.consumers_of("../odd name"), std::vector<std::string>{"mcp:x"});
  m.remove_consumer("../odd name", "mcp:x");
  EXPECT_TRUE(m.consumers_of("../odd name").empty());
}

// Eight threads add 50 different ids each, so an insertion lost to a race would leave fewer than
// 400.
TEST_F(RuntimeManagerTest, ConsumersAddedFromManyThreadsAreAllKept) {
  auto& m = manager();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The number is captured by value, because the loop changes its variable while the thread is
    // still running.
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 50; ++i)
        m.add_consumer("uv", "mcp:" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  // Joined before the count is read, and also because destroying a joinable thread ends the
  // program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(m.consumers_of("uv").size(), 400u);
}

TEST_F(RuntimeManagerTest, ADownloadLockIsOnePerNameAndKept) {
  auto& m = manager();
  const auto bun = m.download_lock_for("bun");
  EXPECT_EQ(m.download_lock_for("bun"), bun);
  EXPECT_NE(m.download_lock_for("uv"), bun);
  // Entered through one handle and refused through another that was looked up afresh: both lead to
  // the same gate. Otherwise two downloads of one runtime could run side by side.
  ASSERT_TRUE(bun->try_enter());
  EXPECT_FALSE(m.download_lock_for("bun")->try_enter());
  bun->release();
}

TEST_F(RuntimeManagerTest, AnInstalledRuntimeDownloadsSilently) {
  install("bun", "1.0.0");
  EXPECT_TRUE(run(manager().download("bun")));
  EXPECT_TRUE(events.empty());
  // Released: the next caller takes it at once.
  EXPECT_TRUE(manager().download_lock_for("bun")->try_enter());
}

}  // namespace
}  // namespace kelvo::runtimes
