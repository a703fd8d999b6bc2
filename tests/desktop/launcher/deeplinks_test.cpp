#include "kelvo/launcher/deeplinks.h"

#include "kelvo/base/json.h"

#include "kelvo/base/log.h"
#include "kelvo/platform/process.h"

namespace kelvo::launcher {
namespace {

struct Recorded {
  Recorded() {
    kelvo::set_log_sink([this](const kelvo::LogRecord& r) {
      if (r.level == kelvo::LogLevel::Warn) warnings.push_back(r.message);
    });
  }
  ~Recorded() { kelvo::set_log_sink({}); }
  DeeplinkEmitter target() {
    return [this](const std::string& e, const kelvo::Json& p) { events.emplace_back(e, p); };
  }

  std::vector<std::pair<std::string, kelvo::Json>> events;
  std::vector<std::string> warnings;
};

TEST(DispatchUrl, RoutesExtensionLinksPassesOthersAndDropsTheRest) {
  struct Case {
    const char* scheme;
    const char* url;
    const char* event;  // empty: nothing emitted
    kelvo::Json payload;
    std::size_t warnings;
  } cases[] = {
      {"kelvo",
       "kelvo://extensions/sample-tool/open?query=abc&limit=5",
       "kelvo:deeplink:extension",
       {{"extensionId", "sample-tool"},
        {"commandId", "open"},
        {"args", {{"limit", "5"}, {"query", "abc"}}}},
       0},
      {"kelvo",
       "kelvo://extensions/com.example.tool/run",
       "kelvo:deeplink:extension",
       {{"extensionId", "com.example.tool"}, {"commandId", "run"}, {"args", kelvo::Json::object()}},
       0},
      {"kelvo",
       "kelvo://extensions//tool///run/extra#frag",
       "kelvo:deeplink:extension",
       {{"extensionId", "tool"}, {"commandId", "run"}, {"args", kelvo::Json::object()}},
       0},
      {"kelvo", "kelvo://extensions/tool/run.now", "", nullptr, 2},
      {"kelvo", "kelvo://extensions/tool", "", nullptr, 2},
      {"kelvo", "kelvo://extensions/my%20tool/run", "", nullptr, 2},
      {"kelvo", "kelvo://extensions:99999/tool/run", "kelvo:deep-link",
       "kelvo://extensions:99999/tool/run", 0},
      {"kelvo", "kelvo://extensions", "kelvo:deep-link", "kelvo://extensions", 0},
      {"kelvo", "kelvo://oauth/callback?code=x&state=y", "kelvo:deep-link",
       "kelvo://oauth/callback?code=x&state=y", 0},
      {"kelvo-dev", "kelvo://oauth/callback", "", nullptr, 1},
      {"kelvo", "KELVO://oauth/callback", "", nullptr, 1},
      {"kelvo", "https://example.com", "", nullptr, 1},
  };
  for (const auto& c : cases) {
    Recorded r;
    dispatch_url(r.target(), c.scheme, c.url);
    EXPECT_EQ(r.warnings.size(), c.warnings) << c.url;
    if (*c.event == '\0') {
      EXPECT_TRUE(r.events.empty()) << c.url;
      continue;
    }
    ASSERT_EQ(r.events.size(), 1u) << c.url;
    EXPECT_EQ(r.events[0].first, c.event) << c.url;
    EXPECT_EQ(r.events[0].second.dump(), c.payload.dump()) << c.url;
  }
}

TEST(DispatchUrl, LogsNeverShowQueriesOrUserInformation) {
  Recorded r;
  dispatch_url(r.target(), "kelvo-dev", "kelvo://user:secret@oauth/callback?code=SECRET#SECRET");
  dispatch_url(r.target(), "kelvo", "kelvo://extensions/tool?code=SECRET");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  dispatch_url(r.target(), "kelvo", "kelvo://extensions/" + std::string(100000, 'a'));
#pragma GCC diagnostic pop
  ASSERT_EQ(r.warnings.size(), 5u);
  EXPECT_EQ(r.warnings[0], "[Deeplink] Ignoring unroutable deep link: kelvo://oauth/callback");
  for (const auto& line : r.warnings) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_LT(line.size(), 400u);
  }
}

TEST(FormUrlencoded, PairsAsTheUrlStandardDecodesThem) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("a=1&a=2"), (Pairs{{"a", "1"}, {"a", "2"}}));
  EXPECT_EQ(parse_form_urlencoded("flag&&=x"), (Pairs{{"flag", ""}, {"", "x"}}));
  EXPECT_EQ(parse_form_urlencoded("q=hello+world%21&p=%"),
            (Pairs{{"q", "hello world!"}, {"p", "%"}}));
  EXPECT_EQ(parse_form_urlencoded("b=%ff"), (Pairs{{"b", "\xEF\xBF\xBD"}}));
}

// Node's URL and URLSearchParams decide what each link means; the core must agree.
TEST(ParseExtensionDeeplink, AgreesWithNodeOnATableOfLinks) {
  const std::vector<std::string> links = {
      "kelvo://extensions/a/b",
      "kelvo://extensions/a/b?x=1&x=2&y",
      "kelvo://extensions/a/./c/../b?q=hello+world%21",
      "kelvo://extensions/%2e%2E/a/b",
      "kelvo://extensions/a/b?%zz=%41%&k=%E2%82%AC",
      "kelvo://extensions/a/b?k=%C0%AF",
      "kelvo://user:pw@extensions/a/b",
      "kelvo://extensions:80/a/b?p",
      "kelvo://extensions:/a/b",
      "kelvo://extensions:x/a/b",
      "kelvo://extensions/a b/c",
      "kelvo://extensions/a/b?q=a b\"<>",
      "kelvo://extensions/\xC3\xA9/b?n=\xC3\xA9",
      "kelvo://extensions/a/b/\\c",
      " \tkelvo://extensions/a/\nb\r ",
      "kelvo://extensions/a/b#x?y=1",
      "kelvo://extensions/a/b?q=1#frag&z=2",
      "kelvo://extensions/a%2Fb/c",
      "kelvo://extensions/tool/run.now",
      "kelvo://extensions/a",
      "kelvo://other/a/b",
      "kelvo://ext^ensions/a/b",
  };
  kelvo::Json input = links;
  auto spec = platform::ProcessSpec::of("node", {"-e", R"JS(
let data = ''; process.stdin.on('data', d => data += d); process.stdin.on('end', () => {
  const out = JSON.parse(data).map(link => {
    let url; try { url = new URL(link); } catch { return null; }
    if (url.protocol !== 'kelvo:' || url.hostname !== 'extensions' || !url.pathname.startsWith('/')) return null;
    const segs = url.pathname.split('/').filter(s => s.length > 0);
    if (segs.length < 2 || !/^[A-Za-z0-9._-]+$/.test(segs[0]) || !/^[A-Za-z0-9_-]+$/.test(segs[1])) return null;
    const args = {}; for (const [k, v] of new URLSearchParams(url.search)) args[k] = v;
    return {extensionId: segs[0], commandId: segs[1], args};
  });
  process.stdout.write(JSON.stringify(out));
});)JS"});
  spec.stdin_data = input.dump();
  auto node = platform::run(spec);
  if (!node || node->exit_code != 0) GTEST_SKIP() << "node is not available";
  const auto expected = kelvo::Json::parse(node->stdout_text);
  ASSERT_EQ(expected.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    Recorded quiet;
    auto parsed = parse_extension_deeplink(links[i], "kelvo");
    const kelvo::Json actual = parsed ? kelvo::Json(*parsed) : kelvo::Json();
    EXPECT_EQ(actual, expected[i]) << links[i];
  }
}

TEST(PendingDeeplinks, FlushDispatchesInArrivalOrderOnce) {
  PendingDeeplinks pending;
  pending.set_scheme("kelvo-dev");
  pending.push("kelvo-dev://a");
  pending.push("kelvo-dev://extensions/x/y?k=v");
  Recorded r;
  flush_pending_deeplinks(r.target(), pending);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].second, "kelvo-dev://a");
  EXPECT_EQ(r.events[1].first, "kelvo:deeplink:extension");
  flush_pending_deeplinks(r.target(), pending);
  EXPECT_EQ(r.events.size(), 2u);
}

}  // namespace
}  // namespace kelvo::launcher
