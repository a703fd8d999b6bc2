/*
 * Checks the embedded front end against the fixture directory: the set of files and their bytes,
 * the file a page request ends at, and the policy header with its script hashes. Lookups by key go
 * straight to the built-in assets, while page requests pass through serve_page or the application
 * context, which add the fallback page, content type and policy. The hashes are checked a second
 * time by a Node script that reads the same fixture and prints lines in a format the test rebuilds
 * from the assets.
 */
#include <cstdio>
#include <fstream>

#include "builtin_context.h"

namespace kelvo::app_config {
namespace {

namespace fs = std::filesystem;

fs::path fixture_dir() { return source_dir() / "frontend-fixture"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const EmbeddedAssets& assets() { return EmbeddedAssets::builtin(); }

TEST(EmbeddedAssetsTest, HoldsEveryFileOfTheFrontEndCompressed) {
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(fixture_dir())) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
      // Keys are paths relative to the fixture with a leading slash and forward slashes, such as
      // "/_app/version.json".
      expected.push_back("/" + fs::relative(entry.path(), fixture_dir()).generic_string());
#pragma GCC diagnostic pop
    }
  }
  // Directory iteration has no fixed order, so sort; the assets must list their keys in this same
  // byte order.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> keys;
  for (std::string_view key : assets().keys()) keys.emplace_back(key);
  EXPECT_EQ(keys, expected);
  for (const std::string& key : expected) {
    SCOPED_TRACE(key);
    auto bytes = assets().get(key);
    ASSERT_TRUE(bytes);
    // substr(1) drops the leading slash: joining an absolute path would replace the fixture
    // directory instead of extending it.
    EXPECT_EQ(*bytes, read_file(fixture_dir() / key.substr(1)));
    EXPECT_GT(assets().compressed_size(key), 0u);
  }
  // Direct lookups are exact in case and need the leading slash; page requests are more lenient,
  // as the next test shows.
  EXPECT_FALSE(assets().get("/INDEX.HTML"));
  EXPECT_FALSE(assets().get("index.html"));
  EXPECT_TRUE(assets().contains("/index.html"));
}

TEST(EmbeddedAssetsTest, PageRequestsFindTheirFile) {
  struct Case {
    std::string request, key;
  };
  // A request loses its scheme, host, query and fragment, is percent-decoded, and can match with
  // ".html" added: "/snap%2Dguides" becomes "/snap-guides" and finds "/snap-guides.html". What
  // matches no file gets "/index.html", so "/onboarding" still loads a page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/settings", "/settings.html"},
      {"/settings/", "/settings.html"},
      {"/hud", "/hud.html"},
      {"/snap%2Dguides", "/snap-guides.html"},
      {"/snap%2dguides", "/snap-guides.html"},
      {"/onboarding", "/index.html"},
      {"/no/such/file", "/index.html"},
      {"/sticky?id=42", "/sticky.html"},
      {"kelvo-app://localhost/hud#top", "/hud.html"},
      {"kelvo-app://localhost", "/index.html"},
      {"/_app/version.json", "/_app/version.json"},
      {"/_app/immutable/entry/start.js?v=1", "/_app/immutable/entry/start.js"},
      {"/%FF%FE", "/index.html"},  // invalid UTF-8 is replaced, not rejected
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const AssetResponse response = serve_page(assets(), ContentSecurityPolicy{}, c.request);
    EXPECT_EQ(response.key, c.key);
    EXPECT_EQ(response.body, *assets().get(c.key));
  }
}

TEST(EmbeddedAssetsTest, HtmlPagesCarryThePolicyWithTheirScriptHashes) {
  const AppContext* context = &builtin_context();
  const std::string policy = context->policy().to_string();
  for (std::string_view page :
       {"/index.html", "/settings.html", "/hud.html", "/snap-guides.html", "/sticky.html"}) {
    SCOPED_TRACE(page);
    const AssetResponse response = context->serve(page);
    EXPECT_EQ(response.content_type, "text/html");
    ASSERT_TRUE(response.content_security_policy);
    std::string hashes;
    for (const std::string& hash : assets().script_hashes(page)) hashes += " " + hash;
    // Must match the policy's script-src text word for word, since its position marks where the
    // hashes go: right after the last source, each with a space before it.
    const std::string script_src =
        "script-src 'self' blob: kelvo-extension: http://kelvo-extension.localhost 'unsafe-inline'";
    std::string expected = policy;
    expected.insert(expected.find(script_src) + script_src.size(), hashes);
    EXPECT_EQ(*response.content_security_policy, expected);
    // Without this, a page whose own hashes were lost would still pass, because the expected
    // header is built from the same assets.
    EXPECT_FALSE(assets().page_hashes(page).empty());
  }
  struct Typed {
    std::string key, type;
  };
  for (const Typed& t :
       {Typed{"/_app/immutable/entry/start.js", "text/javascript"},
        Typed{"/_app/immutable/assets/app.css", "text/css"},
        Typed{"/_app/version.json", "application/json"}, Typed{"/favicon.png", "image/png"}}) {
    SCOPED_TRACE(t.key);
    const AssetResponse response = context->serve(t.key);
    EXPECT_EQ(response.content_type, t.type);
    EXPECT_FALSE(response.content_security_policy);
  }
}

// Node's own SHA-256 and HTML reading serve as an independent check of the build-time hashes.
constexpr const char* kNodeHashes = R"js(
const crypto = require("crypto"), fs = require("fs"), path = require("path");
const root = process.argv[2];
const hash = (b) => "'sha256-" + crypto.createHash("sha256").update(b).digest("base64") + "'";
const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).flatMap((e) =>
  e.isDirectory() ? walk(path.join(d, e.name)) : [path.join(d, e.name)]);
const files = walk(root);
const globals = files.filter((f) => f.endsWith(".js")).map((f) => hash(fs.readFileSync(f))).sort();
console.log("global " + globals.join(" "));
for (const f of files.filter((f) => f.endsWith(".html")).sort()) {
  const html = fs.readFileSync(f, "utf8");
  const inline = [...html.matchAll(/<script(\s[^>]*)?>([\s\S]*?)<\/script>/gi)]
    .filter((m) => !/\ssrc\s*=/i.test(m[1] || "")).map((m) => hash(Buffer.from(m[2], "utf8")));
  console.log("/" + path.relative(root, f) + " " + inline.join(" "));
}
)js";

TEST(EmbeddedAssetsTest, ScriptHashesAgreeWithAnIndependentImplementation) {
  const fs::path script =
      fs::temp_directory_path() / ("kelvo-hashes-" + std::to_string(::getpid()) + ".js");
  std::ofstream(script) << kNodeHashes;
  const std::string command = "node " + script.string() + " " + fixture_dir().string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose waits for node and gives its exit status, so a missing node or a script error fails
  // here and not as a confusing difference below.
  ASSERT_EQ(::pclose(pipe), 0) << "node (installed by scripts/setup) could not hash the fixture";
  std::filesystem::remove(script);

  std::string expected;
  auto join = [](const std::vector<std::string>& hashes) {
    std::string text;
    for (const auto& h : hashes) text += (text.empty() ? "" : " ") + h;
    return text;
  };
  expected += "global " + join(assets().global_hashes()) + "\n";
  // Listed alphabetically because the script sorts its HTML files; a new page in the fixture needs
  // an entry here.
  for (std::string_view page :
       {"/hud.html", "/index.html", "/settings.html", "/snap-guides.html", "/sticky.html"}) {
    expected += std::string(page) + " " + join(assets().page_hashes(page)) + "\n";
  }
  EXPECT_EQ(output, expected);
  // 53 characters: "'sha256-" is 8, a 32-byte digest in base64 is 44, and the closing quote is 1.
  for (const auto& hash : assets().global_hashes()) EXPECT_EQ(hash.size(), 53u);
}

}  // namespace
}  // namespace kelvo::app_config
