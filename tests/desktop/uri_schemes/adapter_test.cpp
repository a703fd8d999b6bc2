// The handlers through the loopback HTTP adapter, fetched by curl as a browser would, in the
// "http://<scheme>.localhost:<port>/" spelling.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kelvo/host/scheme_http_adapter.h"
#include "kelvo/host/scheme_registry.h"
#include "kelvo/uri_schemes/uri_schemes.h"
#include "scheme_tree.h"

namespace kelvo::uri_schemes {
namespace {

// One curl run: exit_code is curl's own exit status, or -1 if it did not exit normally. An HTTP
// error such as 404 still gives 0, because curl runs without --fail, so the tests read the HTTP
// status from head.
struct Fetched {
  int exit_code = -1;
  std::string head;  // status line and headers
  std::string body;
};

// Each test gets its own tree, registry, adapter and port. Members are destroyed in reverse order,
// so the adapter goes before the tree whose files it serves.
class SchemeAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<host::SchemeRegistry>();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // adapter.
    ASSERT_TRUE(register_schemes(*registry, std::make_shared<const SchemeContext>(tree.context())));
    auto started = host::SchemeHttpAdapter::start(registry);
    ASSERT_TRUE(started) << started.error().message();
    adapter = std::move(*started);
    // start() is given no port, so the number has to be read back from the running adapter before
    // url() or curl() is used.
    port = std::to_string(adapter->port());
  }

  std::string url(std::string_view scheme, std::string_view rest) const {
    return "http://" + std::string(scheme) + ".localhost:" + port + "/" + std::string(rest);
  }

  // curl with its own resolution of "*.localhost" pinned to the loopback address.
  Fetched curl(const std::string& arguments) const {
    // Both files lie beside the served folders, not in them, and each run reuses them, so their
    // contents are copied into Fetched before returning.
    const auto head = tree.root() / "head.txt";
    const auto body = tree.root() / "body.bin";
    // The empty proxy list keeps proxy settings in the environment from taking the request, and
    // the time limit ends a run that hangs.
    std::string command = "curl -sS --max-time 20 --noproxy '*'";
    // "evil" is pinned as well, so that its request reaches the adapter and is answered there
    // instead of failing at name lookup.
    for (const auto* scheme : {"kelvo-extension", "kelvo-icon", "kelvo-thumb", "evil"})
      command += " --resolve " + std::string(scheme) + ".localhost:" + port + ":127.0.0.1";
    // The arguments pass through a shell, so callers quote their URLs. curl's error text joins the
    // pipe to be shown if the run fails.
    command += " -D '" + head.string() + "' -o '" + body.string() + "' " + arguments + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char chunk[512];
    // Read to the end before pclose, so curl neither blocks on a full pipe nor writes to a closed
    // one.
    while (const auto got = std::fread(chunk, 1, sizeof chunk, pipe.get()))
      output.append(chunk, got);
    Fetched fetched;
    // pclose waits for the command and returns its wait status; release() first, or the deleter
    // would close the stream a second time.
    const int status = ::pclose(pipe.release());
    fetched.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // EXPECT and not ASSERT, which needs a function returning void.
    EXPECT_EQ(fetched.exit_code, 0) << command << "\n" << output;
    fetched.head = testing::read_file(head);
    fetched.body = testing::read_file(body);
    return fetched;
  }

  testing::SchemeTree tree;
  std::unique_ptr<host::SchemeHttpAdapter> adapter;
  std::string port;
};

// Each of `parts`, in order, in `text`.
void expect_in_order(const std::string& text, std::initializer_list<std::string_view> parts) {
  // The search resumes after each match, so the parts must appear in this order without
  // overlapping, though other headers may stand between them.
  std::size_t at = 0;
  for (const auto part : parts) {
    const auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "no \"" << part << "\" after " << at << " in\n" << text;
    at = found + part.size();
  }
}

TEST_F(SchemeAdapter, ServesAViewPageWithItsHeaders) {
  // This origin is one of the tree's frontend_origins, so the reply names it and not the first
  // entry of that list.
  const auto fetched = curl("-H 'Origin: http://localhost:1420' '" +
                            url("kelvo-extension", "beta/view.html?theme=dark") + "'");
  expect_in_order(fetched.head,
                  {"HTTP/1.1 200 OK\r\n", "Access-Control-Allow-Origin: http://localhost:1420\r\n",
                   "Cache-Control: no-store\r\n", "Content-Type: text/html\r\n",
                   "Content-Security-Policy: " + std::string(EXTENSION_CSP)});
  EXPECT_EQ(fetched.body,
            "<!doctype html>\n<html lang=\"en\"><head><meta name=\"color-scheme\" content=\"dark\">"
            "<script>window.__KELVO_ROLE__ = \"view\";</script></head><body>beta</body></html>");
}

// The climbing path is written "..%2F" because curl folds a plain "../" away before sending, and
// the handler would never see it.
TEST_F(SchemeAdapter, AnswersEachSchemeByItsHost) {
  struct Case {
    std::string_view scheme, rest;
    std::string_view status_line;
    std::string body;
  } cases[] = {
      {"kelvo-extension", "alpha/my%20icon.png", "HTTP/1.1 200 OK", "png with a space"},
      {"kelvo-extension", "alpha/%C3%A9t%C3%A9.CSS", "HTTP/1.1 200 OK", "css"},
      {"kelvo-extension", "alpha/beta-secret", "HTTP/1.1 403 Forbidden", ""},
      {"kelvo-extension", "alpha/..%2Fbeta%2Fsecret.txt", "HTTP/1.1 403 Forbidden", ""},
      {"kelvo-extension", "tools", "HTTP/1.1 200 OK", "built-in tools"},
      {"kelvo-extension", "alpha/missing", "HTTP/1.1 404 Not Found", ""},
      {"kelvo-icon", "a%20b.png?v=1", "HTTP/1.1 200 OK", "spaced"},
      {"kelvo-icon", "a%2Fb.png", "HTTP/1.1 403 Forbidden", ""},
      {"kelvo-thumb", "0123456789abcdef.png", "HTTP/1.1 200 OK", "thumb"},
      {"evil", "alpha/app.js", "HTTP/1.1 404 Not Found", ""},
  };
  for (const auto& c : cases) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const auto fetched = curl("'" + url(c.scheme, c.rest) + "'");
#pragma GCC diagnostic pop
    EXPECT_TRUE(fetched.head.starts_with(c.status_line)) << c.rest << "\n" << fetched.head;
    EXPECT_EQ(fetched.body, c.body) << c.rest;
    // Scheme replies carry the caching header, errors included; the unknown host gets none.
    EXPECT_EQ(fetched.head.find("Cache-Control: no-store") != std::string::npos, c.scheme != "evil")
        << c.rest;
  }
}

// The path names a file that exists, so the 404 comes from the host: it begins with a scheme's
// name but does not end in ".localhost".
TEST_F(SchemeAdapter, RefusesHostsThatNameNoScheme) {
  const auto fetched =
      curl("'http://127.0.0.1:" + port + "/alpha/app.js' -H 'Host: kelvo-extension.example.com'");
  EXPECT_TRUE(fetched.head.starts_with("HTTP/1.1 404")) << fetched.head;
  EXPECT_TRUE(fetched.body.empty());
}

TEST_F(SchemeAdapter, ServesALargeFileWholeAndAnswersHead) {
  std::string big(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which divides no power of two, so a block lost or sent
  // twice shifts the rest. It also holds zero bytes and line ends, so the body has to pass as
  // binary.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  testing::SchemeTree::put(tree.data() / "extensions/alpha/big.bin", big);
  const auto fetched = curl("'" + url("kelvo-extension", "alpha/big.bin") + "'");
  EXPECT_TRUE(fetched.head.find("Content-Length: 1048576\r\n") != std::string::npos)
      << fetched.head;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two megabyte strings.
  EXPECT_TRUE(fetched.body == big);

  // -I sends HEAD, whose reply must state the same length as GET although no body follows.
  const auto head = curl("-I '" + url("kelvo-extension", "alpha/big.bin") + "'");
  EXPECT_TRUE(head.head.starts_with("HTTP/1.1 200 OK")) << head.head;
  EXPECT_TRUE(head.head.find("Content-Length: 1048576\r\n") != std::string::npos) << head.head;
}

}  // namespace
}  // namespace kelvo::uri_schemes
