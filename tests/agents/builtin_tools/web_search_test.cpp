/*
 * Checks web search from the inside out: cleaning addresses and text, parsing result pages,
 * reading arguments, checking extension replies, and then whole calls against a loopback server.
 * The parse tests are pure functions over strings, one of them compared with Node's own URL
 * parser. The tool tests point every service's base address at the same server, so the recorded
 * requests show which engine was asked, in what order and with which key. They cover how an engine
 * is chosen, where its key comes from, and when a failure is reported or leads to the next source.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "kelvo/base/utf8.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/data_store.h"
#include "loopback_server.h"
#include "run_tool.h"
#include "temp_directory.h"
#include "web_search.h"

namespace kelvo::builtin_tools {
namespace {

using namespace std::chrono_literals;
using agent_tools::ExternalToolRequest;
using agent_tools::ToolContext;
using agent_tools::WebSearchConfig;
using testing::failure_of;
using testing::http_response;
using testing::LoopbackServer;

// Parses and renders in one step, so a table entry can compare a page with the exact JSON the tool
// would answer.
std::string hits_of(std::string_view body, std::size_t limit) {
  return search_result_json(parse_search_response(body, limit)).dump();
}

// What Node's WHATWG URL makes of an address: its serialization, or "-" when it refuses it.
std::string node_serialization(const std::string& input) {
  const std::string script =
      "try{const u=new URL(process.argv[1]);process.stdout.write(u.href)}"
      "catch(e){process.stdout.write('-')}";
  // The command goes through a shell, with the script in double quotes and the input in single
  // ones. An input must therefore contain no single quote, and the script neither double quotes
  // nor dollar signs.
  std::string command = "node -e \"" + script + "\" -- '" + input + "'";
  std::string out;
  // If the pipe cannot be opened the result stays empty, which matches neither an address nor "-".
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

TEST(WebSearchParseTest, AddressesAreUnwrappedAndSerializedAsTheUrlStandardDoes) {
  struct Case {
    std::string input;
    std::string cleaned;  // "" for nothing
  };
  // A redirect link is replaced by its decoded uddg parameter, and the rut parameter beside it is
  // dropped. An address starting with "//" gets https. Serialization lowers scheme and host,
  // encodes the international host name, drops the default port 443 and writes 0x7f000001 as
  // 127.0.0.1. Addresses that are not http or https, or have no host, give nothing.
  const std::vector<Case> cases{
      {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1%26c%3D2&rut=abc",
       "https://example.com/a?b=1&c=2"},
      {"//example.org/page", "https://example.org/page"},
      {"  HTTPS://EXAMPLE.com  ", "https://example.com/"},
      {"http://münchen.de/a b", "http://xn--mnchen-3ya.de/a%20b"},
      {"https://user:pw@host.test:443/x", "https://user:pw@host.test/x"},
      {"https://0x7f000001/", "https://127.0.0.1/"},
      {"javascript:void(0)", ""},
      {"/just/a/path", ""},
      {"ftp://files.example.com/x", ""},
      {"https://", ""},
      {"", ""},
      {"/", ""},
  };
  for (const auto& [input, cleaned] : cases) {
    EXPECT_EQ(clean_url(input).value_or(""), cleaned) << input;
    // Node is asked only where both sides do the same job. It does not unwrap redirect links and
    // needs a base for "//" addresses, and it accepts schemes such as ftp that are turned down
    // here.
    if (input.find("uddg=") != std::string::npos || input.starts_with("//") || cleaned.empty())
      continue;
    EXPECT_EQ(node_serialization(std::string(utf8::trim_white_space(input))), cleaned) << input;
  }
  // Invalid bytes decoded from a redirect link become the replacement character.
  EXPECT_EQ(clean_url("/l/?uddg=https%3A%2F%2Fa.test%2F%FF").value_or(""),
            "https://a.test/%EF%BF%BD");
}

TEST(WebSearchParseTest, TextLosesItsTagsAndSevenEntities) {
  // Tags are removed before entities are decoded, so the encoded "<i>" survives as text. "&amp;"
  // is replaced in a single pass: "&amp;amp;lt;" becomes "&amp;lt;", which no longer contains
  // "&lt;" and stays. Runs of white space, non-breaking spaces included, shrink to one space and
  // are trimmed at the ends.
  EXPECT_EQ(clean_html("<b>Fish</b> &amp;amp;lt; chips &lt;i&gt;x&lt;/i&gt;\n\t&nbsp; end \u00a0"),
            "Fish &amp;lt; chips <i>x</i> end");
  // The ampersand goes first, so an encoded "&lt;" becomes "<", not a tag removed.
  EXPECT_EQ(clean_html("&amp;lt;b&amp;gt;"), "<b>");
  // Both numeric forms of the apostrophe are decoded, while an entity outside the seven, such as
  // "&copy;", is left as written.
  EXPECT_EQ(clean_html("&quot;a&#39;b&#x27;c&copy;"), "\"a'b'c&copy;");
  // Neither an empty "<>" nor a "<" that is never closed counts as a tag.
  EXPECT_EQ(clean_html("a<>b< c"), "a<>b< c");
}

TEST(WebSearchParseTest, EachEngineLayoutYieldsItsHits) {
  struct Case {
    std::string what;
    std::string body;
    // Counts the entries looked at, not the hits kept. In the tavily case a limit of 2 covers the
    // entry with the empty title and "T". The first is dropped, and "U" is not taken in its place.
    std::size_t limit;
    // Each hit appears twice, in full under results and without its snippet under sources.
    std::string hits;
  };
  // The parser is not told which engine replied, so the layout must be recognised from the body
  // alone. A field that is present but null still wins over its alternative: entry B has a null
  // url, so its link is not used and it is dropped. For instant answers, a topic's title is the
  // part before " - ", and a group without text uses up one of the two topic places. An unknown
  // body gives empty lists, not an error.
  const std::vector<Case> cases{
      {"brave",
       R"({"web":{"results":[{"title":"<b>Fish</b> &amp; chips","url":"https://fish.test",)"
       R"("description":"a &lt;b&gt;  and\nmore"}]}})",
       5,
       R"({"results":[{"snippet":"a <b> and more","title":"Fish & chips","url":"https://fish.test/"}],)"
       R"("sources":[{"title":"Fish & chips","url":"https://fish.test/"}]})"},
      {"serply: link and description, a null url takes no link",
       R"({"results":[{"title":"A","link":"https://a.test/","description":"da"},)"
       R"({"title":"B","url":null,"link":"https://b.test/"}]})",
       5,
       R"({"results":[{"snippet":"da","title":"A","url":"https://a.test/"}],)"
       R"("sources":[{"title":"A","url":"https://a.test/"}]})"},
      {"tavily: content before snippet; an empty title still counts",
       R"({"results":[{"title":"","url":"https://x.test/"},{"title":"T","url":"https://t.test/",)"
       R"("snippet":"s","content":"c"},{"title":"U","url":"https://u.test/"}]})",
       2,
       R"({"results":[{"snippet":"c","title":"T","url":"https://t.test/"}],)"
       R"("sources":[{"title":"T","url":"https://t.test/"}]})"},
      {"instant answer: abstract and only the first two topics",
       R"({"Heading":"Rust","AbstractText":"A language","AbstractURL":"https://rust.test/",)"
       R"("RelatedTopics":[{"Text":"Cargo - the build tool","FirstURL":"https://cargo.test/"},)"
       R"({"Name":"group","Topics":[]},{"Text":"Later","FirstURL":"https://later.test/"},)"
       R"({"Text":"d","FirstURL":"https://d.test/"},{"Text":"e","FirstURL":"https://e.test/"}]})",
       3,
       R"({"results":[{"snippet":"A language","title":"Rust","url":"https://rust.test/"},)"
       R"({"snippet":"Cargo - the build tool","title":"Cargo","url":"https://cargo.test/"}],)"
       R"("sources":[{"title":"Rust","url":"https://rust.test/"},{"title":"Cargo","url":"https://cargo.test/"}]})"},
      {"instant answer without heading, topic without a dash",
       R"({"AbstractText":"Abs","AbstractURL":"HTTPS://Abs.test","RelatedTopics":[{"Text":"Whole text",)"
       R"("FirstURL":"https://w.test/"}]})",
       5,
       R"({"results":[{"snippet":"Abs","title":"https://abs.test/","url":"https://abs.test/"},)"
       R"({"snippet":"Whole text","title":"Whole text","url":"https://w.test/"}],)"
       R"("sources":[{"title":"https://abs.test/","url":"https://abs.test/"},)"
       R"({"title":"Whole text","url":"https://w.test/"}]})"},
      {"wikipedia",
       R"j({"query":{"search":[{"title":"Rust (language)","snippet":"<span class=\"m\">Rust</span> is"}]}})j",
       5,
       R"j({"results":[{"snippet":"Rust is","title":"Rust (language)","url":"https://en.wikipedia.org/wiki/Rust_(language)"}],)j"
       R"j("sources":[{"title":"Rust (language)","url":"https://en.wikipedia.org/wiki/Rust_(language)"}]})j"},
      {"html results page",
       "<div><a rel=\"n\" class=\"result__a result__title\" href=\"//duckduckgo.com/l/?uddg="
       "https%3A%2F%2Fone.test%2F&amp;rut=1\">One <b>hit</b></a>\n<p>\n<a "
       "class=\"result__snippet\" "
       "href=\"x\">first\nsnippet</a></div><a class=\"result__title\" href=\"https://two.test/\">"
       "</a><a class=\"result__snippet\">empty title</a>",
       5,
       R"({"results":[{"snippet":"first snippet","title":"One hit","url":"https://one.test/"}],)"
       R"("sources":[{"title":"One hit","url":"https://one.test/"}]})"},
      {"lite results page",
       "<a rel=\"nofollow\" class=\"result-link\" href=\"https://lite.test/\">Lite</a></td></tr>"
       "<tr><td class=\"result-snippet\">\n  lite snippet </td>",
       5,
       R"({"results":[{"snippet":"lite snippet","title":"Lite","url":"https://lite.test/"}],)"
       R"("sources":[{"title":"Lite","url":"https://lite.test/"}]})"},
      {"neither JSON nor a results page", "<html>nothing</html>", 5,
       R"({"results":[],"sources":[]})"},
      {"JSON of no known layout", R"({"hits":[1,2]})", 5, R"({"results":[],"sources":[]})"},
  };
  for (const auto& [what, body, limit, hits] : cases) EXPECT_EQ(hits_of(body, limit), hits) << what;
}

TEST(WebSearchParseTest, HostilePagesEndWithoutHits) {
  // 200,000 tag openings share one closing bracket at the very end, so a scan that started afresh
  // at each opening would take time that grows with the square of the length.
  std::string opened_links;
  for (int i = 0; i < 200'000; ++i) opened_links += "<a";
  opened_links += ">";
  // Each titled link is followed by an anchor that is never finished, where a snippet would be
  // expected. Looking for that snippet from every link could mean reading to the end of the page
  // 20,000 times.
  std::string unfinished;
  for (int i = 0; i < 20'000; ++i)
    unfinished += "<a class=\"result__title\" href=\"https://h.test/\">t</a> <a ";
  for (const auto* page : {&opened_links, &unfinished})
    EXPECT_EQ(hits_of(*page, 20), R"({"results":[],"sources":[]})");
  // Everything from the first "<" to the only ">" is one tag, so nothing is left.
  EXPECT_EQ(clean_html(opened_links), "");
}

TEST(WebSearchArgsTest, QueryAndLimitAreReadWithTheirOwnTexts) {
  const std::string invalid = "validation_failure: Validation error: ";
  const std::string no_query = invalid + "missing or empty required 'query' string argument";
  struct Case {
    kelvo::Json arguments;
    std::string outcome;  // query|limit, or the failure
  };
  // The query is trimmed, and one of blanks alone counts as missing. A fractional, negative or
  // null limit quietly becomes 5, while text in its place is refused. The value 100 passes
  // unchanged here, because each engine applies its own ceiling when the request is built.
  const std::vector<Case> cases{
      {{{"query", "  rust  "}}, "rust|5"},
      {{{"query", "   "}}, no_query},
      {{{"query", 5}}, no_query},
      {kelvo::Json::array({"q"}), no_query},
      {{{"query", "q"}, {"limit", 0}}, "q|0"},
      {{{"query", "q"}, {"limit", 100}}, "q|100"},
      {{{"query", "q"}, {"limit", 3.5}}, "q|5"},
      {{{"query", "q"}, {"limit", -2}}, "q|5"},
      {{{"query", "q"}, {"limit", nullptr}}, "q|5"},
      {{{"query", "q"}, {"limit", "3"}}, invalid + "'limit' must be a number"},
  };
  for (const auto& [arguments, outcome] : cases) {
    const auto parsed = parse_web_search_args(arguments);
    EXPECT_EQ(parsed ? parsed->query + "|" + std::to_string(parsed->limit)
                     : std::string(parsed.error().kind()) + ": " + parsed.error().message(),
              outcome)
        << arguments.dump();
  }
}

TEST(WebSearchArgsTest, ExtensionRepliesAreCheckedAndCut) {
  const std::string two =
      R"({"results":[{"title":" A ","url":"https://a.test","snippet":" s "},)"
      R"({"title":5,"url":"https://b.test/"},{"title":"bad","url":"ftp://x"}]})";
  const std::string two_hits =
      R"({"results":[{"snippet":"s","title":"A","url":"https://a.test/"},)"
      R"({"snippet":"","title":"","url":"https://b.test/"}],)"
      R"("sources":[{"title":"A","url":"https://a.test/"},{"title":"","url":"https://b.test/"}]})";
  // Title and snippet are trimmed, and a title that is not a string becomes empty. The entry with
  // the ftp address is dropped without an error. As the reply names no sources, they are derived
  // from the two hits kept.
  EXPECT_EQ(normalize_extension_response(kelvo::Json::parse(two), 5)->dump(), two_hits);
  auto with_empty_sources = kelvo::Json::parse(two);
  with_empty_sources["sources"] = kelvo::Json::array({1, {{"title", "t"}, {"url", "nope"}}});
  // Neither source entry is usable, so the list is treated as absent and derived from the hits
  // again.
  EXPECT_EQ(normalize_extension_response(with_empty_sources, 5)->dump(), two_hits);
  // Sources given by the extension are kept, although they differ from the hits. The limit of 1
  // cuts both lists, and it also means that the entry 7, which would be refused as no object, is
  // never reached.
  EXPECT_EQ(normalize_extension_response(
                kelvo::Json::parse(
                    R"({"results":[{"url":"https://a.test/"},7],"sources":[)"
                    R"({"title":"S","url":"https://s.test/"},{"url":"https://t.test/"}]})"),
                1)
                ->dump(),
            R"({"results":[{"snippet":"","title":"","url":"https://a.test/"}],)"
            R"("sources":[{"title":"S","url":"https://s.test/"}]})");
  // Gives the bare message without its kind, and "ok" if a reply is unexpectedly accepted.
  const auto refusal = [](const char* reply) {
    const auto outcome = normalize_extension_response(kelvo::Json::parse(reply), 5);
    return outcome ? "ok" : outcome.error().message();
  };
  EXPECT_EQ(refusal("[]"), "Validation error: extension web search result must be an object");
  EXPECT_EQ(refusal(R"({"results":{}})"),
            "Validation error: extension web search result missing 'results' array");
  // A wrong entry within the limit refuses the whole reply, unlike an object with an unusable
  // address, which is only skipped.
  EXPECT_EQ(refusal(R"({"results":[3]})"),
            "Validation error: search result entry must be an object");
}

// One loopback server standing in for every service, each on its own path.
class WebSearchToolTest : public ::testing::Test {
 protected:
  // Key variables come from the test, and the base addresses are added to the same map, replacing
  // any the test passed. Both waits are short so that the tests with a stalled server or a silent
  // extension end quickly.
  WebSearchOptions options(std::map<std::string, std::string> variables = {}) {
    variables[kBraveBaseVariable] = server_.url();
    variables[kSerplyBaseVariable] = server_.url();
    variables[kTavilyBaseVariable] = server_.url();
    variables[kDuckDuckGoHtmlBaseVariable] = server_.url();
    variables[kDuckDuckGoAnswersBaseVariable] = server_.url();
    variables[kWikipediaBaseVariable] = server_.url();
    return {web_search_endpoints(variables), variables, 2s, 300ms};
  }

  // Runs one search to its end on its own io_context, so a tool can be used for several searches
  // in turn. Leaving out the context means no engine is configured, which is a different case from
  // naming one, as the tool then looks at the key variables to choose.
  static std::string search(WebSearchTool& tool, kelvo::Json arguments,
                            std::optional<ToolContext> context = std::nullopt) {
    boost::asio::io_context io;
    auto outcome = boost::asio::co_spawn(
        io,
        context ? tool.invoke_with_context(std::move(arguments), std::move(*context))
                : tool.invoke(std::move(arguments)),
        boost::asio::use_future);
    io.run();
    const auto result = outcome.get();
    return result ? result->dump() : failure_of(result);
  }

  // Builds a context that holds only the engine choice. Without a dispatcher, an extension engine
  // could not be called through it.
  static ToolContext engine(std::string name, std::optional<std::string> base_url = std::nullopt) {
    return {WebSearchConfig{std::move(name), std::move(base_url)}, std::nullopt, nullptr};
  }

  // The fixture is built anew for each test, so recorded requests and routes start empty.
  LoopbackServer server_;
};

// Uses the general "results" layout, which the parser accepts from any engine, so one body can
// serve them all.
constexpr std::string_view kOneHit =
    R"({"results":[{"title":"Hit","url":"https://hit.test/","content":"c"}]})";
constexpr std::string_view kOneHitResult =
    R"({"results":[{"snippet":"c","title":"Hit","url":"https://hit.test/"}],)"
    R"("sources":[{"title":"Hit","url":"https://hit.test/"}]})";
constexpr std::string_view kNoHits = R"({"results":[],"sources":[]})";

TEST_F(WebSearchToolTest, KeyedEnginesSendTheirOwnRequestsWithTheKey) {
  // This response is repeated for every request until answer is called again.
  server_.answer({http_response(200, kOneHit)});
  const auto tool = WebSearchTool::without_credentials(
      options({{"BRAVE_API_KEY", " bk "}, {"SERPLY_API_KEY", "sk"}, {"TAVILY_API_KEY", "tk "}}));
  const std::string agent = "kelvo/0.1.2 (" + std::string(kProjectUrl) + ")";

  // The query is trimmed before it is encoded: the spaces become "+" and the ampersand "%26". The
  // limit of 100 is lowered to 20 for this engine.
  EXPECT_EQ(search(*tool, {{"query", " fish & chips "}, {"limit", 100}}, engine("brave")),
            kOneHitResult);
  // The same limit of 20 is lowered to 10 here, since the ceiling differs between engines.
  EXPECT_EQ(search(*tool, {{"query", "q"}, {"limit", 20}}, engine("serply")), kOneHitResult);
  // A limit of 0 is raised to 1 in the request, so the call still returns a hit.
  EXPECT_EQ(search(*tool, {{"query", "q"}, {"limit", 0}}, engine("tavily")), kOneHitResult);
  const auto asked = server_.requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].method + " " + asked[0].target,
            "GET /res/v1/web/search?q=fish+%26+chips&count=20");
  // The key variable was " bk ", so for a configured engine the blanks are removed before sending.
  EXPECT_EQ(asked[0].header("x-subscription-token"), "bk");
  EXPECT_EQ(asked[1].method + " " + asked[1].target, "GET /v1/search?q=q&num=10");
  EXPECT_EQ(asked[1].header("x-api-key"), "sk");
  EXPECT_EQ(asked[2].method + " " + asked[2].target, "POST /search");
  EXPECT_EQ(asked[2].body, R"({"api_key":"tk","max_results":1,"query":"q"})");
  EXPECT_EQ(asked[2].header("content-type"), "application/json");
  for (const auto& request : asked) EXPECT_EQ(request.header("user-agent"), agent);

  // Without any configuration the first key variable set picks the engine, its value untrimmed.
  const auto tavily_only = WebSearchTool::without_credentials(
      options({{"BRAVE_API_KEY", "  "}, {"TAVILY_API_KEY", " t"}}));
  // The first variable holds only blanks and counts as unset, so the choice falls on Tavily. Its
  // key keeps the leading blank on this path, unlike that of an engine named in the context.
  EXPECT_EQ(search(*tavily_only, {{"query", "q"}}), kOneHitResult);
  EXPECT_EQ(server_.requests().back().body, R"({"api_key":" t","max_results":5,"query":"q"})");

  server_.answer({http_response(429, "slow down")});
  // A keyed engine's HTTP error is the answer itself: the search does not move on to DuckDuckGo.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("serply")),
            "unknown: Serply search returned HTTP 429 Too Many Requests");
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("brave")),
            "unknown: Brave search returned HTTP 429 Too Many Requests");
  // The server takes the request and never replies, so the tool's own time limit has to end the
  // call. Only the start of the message is compared, as the rest depends on the network layer.
  server_.answer({.stall = true});
  const auto stalled = search(*tool, {{"query", "q"}}, engine("tavily"));
  EXPECT_TRUE(stalled.starts_with("network_failure: Network error: ")) << stalled;
}

// Brave and Tavily are looked up in three situations: nothing stored, a readable stored key, and
// one that cannot be decrypted. The order of the steps matters, because each builds on what the
// store holds by then.
TEST_F(WebSearchToolTest, KeysComeFromTheStoreThenTheEnvironment) {
  testing::TempDir dir;
  auto opened = storage::DataStore::initialize(dir.path());
  ASSERT_TRUE(opened) << opened.error().message();
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(7);
  // The same data key encrypts the Tavily entry below and is held by the tool, which is what makes
  // that entry readable.
  const auto keys = std::make_shared<platform::KeystoreState>(platform::DataKey(bytes), false);
  server_.answer({http_response(200, kOneHit)});
  const auto tool = WebSearchTool::with_store(*opened, keys, testing::inline_blocking(),
                                              options({{"TAVILY_API_KEY", " env "}}));

  // Brave has neither a stored key nor a variable, and the search stops before any request is
  // sent.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("brave")),
            "validation_failure: Validation error: Brave Search API key is required. Add it in "
            "Settings > AI or set BRAVE_API_KEY.");
  // A key from the environment is trimmed; a stored one is used as stored.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("tavily")), kOneHitResult);
  EXPECT_EQ(server_.requests().back().body, R"({"api_key":"env","max_results":5,"query":"q"})");
  {
    // The inner block gives the connection back before the tool opens the store for its own
    // lookup.
    auto connection = opened->conn();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(storage::ai_credentials::set(**connection, "web_search:tavily",
                                             SecretString(" stored "), keys->data_key().bytes()));
    // The Brave entry is encrypted with different bytes, 8 instead of 7, so it exists in the store
    // but cannot be decrypted with the tool's key.
    std::array<std::uint8_t, 32> other{};
    other.fill(8);
    ASSERT_TRUE(storage::ai_credentials::set(**connection, "web_search:brave", SecretString("b"),
                                             platform::DataKey(other).bytes()));
  }
  // The stored key now wins although the variable is still set, and its blanks are sent unchanged.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("tavily")), kOneHitResult);
  EXPECT_EQ(server_.requests().back().body,
            R"({"api_key":" stored ","max_results":5,"query":"q"})");
  // An entry that cannot be decrypted has its own message and is not treated as a missing key, so
  // the user is told to enter it again.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("brave")),
            "validation_failure: Validation error: Web search API key cannot be decrypted "
            "(keychain master key changed). Please re-enter your key in Settings → AI.");

  // A tool built without a store cannot tell whether a key has been saved, so its message says
  // where keys are available and does not ask for one.
  const auto outside = WebSearchTool::without_credentials(options());
  EXPECT_EQ(search(*outside, {{"query", "q"}}, engine("tavily")),
            "validation_failure: Validation error: This search engine's API key is only available "
            "to Kelvo's built-in AI chat, not to CLI providers");
  // Only the two successful Tavily searches reached the server. The three refusals were decided
  // beforehand.
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Follows the chain of free sources: the HTML page first, then instant answers if the page gives
// nothing, then Wikipedia for whatever number is still short of the limit.
TEST_F(WebSearchToolTest, DuckDuckGoFallsBackToInstantAnswersThenWikipedia) {
  const auto tool = WebSearchTool::without_credentials(options({{"BRAVE_API_KEY", "bk"}}));
  const std::string page =
      "<a class=\"result__title\" href=\"https://one.test/\">One</a><a class=\"result__snippet\">"
      "s1</a><a class=\"result__title\" href=\"https://two.test/\">Two</a>"
      "<a class=\"result__snippet\">s2</a>";
  server_.route("/html/", {http_response(200, page)});
  // A configured engine, even "duckduckgo", keeps the key variables out of it.
  EXPECT_EQ(
      search(*tool, {{"query", "q"}}, engine("duckduckgo")),
      R"({"results":[{"snippet":"s1","title":"One","url":"https://one.test/"},)"
      R"({"snippet":"s2","title":"Two","url":"https://two.test/"}],)"
      R"("sources":[{"title":"One","url":"https://one.test/"},{"title":"Two","url":"https://two.test/"}]})");
  auto asked = server_.requests();
  ASSERT_EQ(asked.size(), 1u);
  // The query travels as a form in the body. Only this one request is made, since a page with hits
  // ends the chain.
  EXPECT_EQ(asked[0].method + " " + asked[0].body, "POST q=q");
  EXPECT_EQ(asked[0].header("content-type"), "application/x-www-form-urlencoded");
  // This page is asked for with a browser's user agent, not with the program's own name as the
  // keyed engines are.
  EXPECT_TRUE(asked[0].header("user-agent")->starts_with("Mozilla/5.0"));

  // An anomaly page is not read: two Instant Answer hits, then three asked of Wikipedia,
  // one of which repeats an Instant Answer address.
  server_.route("/html/", {http_response(200, page + "<div class=\"anomaly-modal\"></div>")});
  // Gives two hits, one from the abstract and one from the topic, which leaves one place open
  // under the limit of 3. The HTML page still contains its two links, so their absence below shows
  // that the anomaly marker alone rejects it.
  server_.route(
      "/",
      {http_response(200, R"({"Heading":"H","AbstractText":"A","AbstractURL":"https://h.test/",)"
                          R"("RelatedTopics":[{"Text":"T - x","FirstURL":"https://t.test/"}]})")});
  server_.route("/w/api.php",
                {http_response(200, R"({"query":{"search":[{"title":"W one","snippet":"w"},)"
                                    R"({"title":"W two","snippet":"w2"}]}})")});
  // Engine names are case-sensitive: "Brave" is not "brave", so the search takes the DuckDuckGo
  // chain although a Brave key is set.
  EXPECT_EQ(
      search(*tool, {{"query", "q"}, {"limit", 3}}, engine("Brave")),
      R"({"results":[{"snippet":"A","title":"H","url":"https://h.test/"},)"
      R"({"snippet":"T - x","title":"T","url":"https://t.test/"},)"
      R"({"snippet":"w","title":"W one","url":"https://en.wikipedia.org/wiki/W_one"}],)"
      R"("sources":[{"title":"H","url":"https://h.test/"},{"title":"T","url":"https://t.test/"},)"
      R"({"title":"W one","url":"https://en.wikipedia.org/wiki/W_one"}]})");
  asked = server_.requests();
  // One request from the first search and three from this one: page, instant answers, Wikipedia.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[2].target, "/?q=q&format=json&no_html=1");
  // Wikipedia is asked only for what is missing, 3 wanted less 2 found. The canned reply holds two
  // titles all the same, and the second is cut.
  EXPECT_EQ(asked[3].target,
            "/w/api.php?action=query&list=search&srsearch=q&utf8=1&format=json&srlimit=1");

  // Five Instant Answer hits ask nothing of Wikipedia.
  std::string topics;
  for (int i = 0; i < 5; ++i)
    topics += std::string(i ? "," : "") + R"({"Text":"t)" + std::to_string(i) +
              R"(","FirstURL":"https://t)" + std::to_string(i) + R"(.test/"})";
  server_.route("/", {http_response(200, R"({"RelatedTopics":[)" + topics + "]}")});
  // There is no abstract this time, so all five places of the default limit go to topics.
  EXPECT_EQ(
      kelvo::Json::parse(search(*tool, {{"query", "q"}}, engine("duckduckgo")))["results"].size(),
      5u);
  // Still the one request from the search before.
  EXPECT_EQ(server_.requests_to("/w/api.php"), 1u);
}

TEST_F(WebSearchToolTest, DuckDuckGoFailsOnlyAtAConfiguredBase) {
  server_.route("/ddg", {http_response(503, "busy")});
  const auto tool = WebSearchTool::without_credentials(options());
  // A base address set by the user is taken at its word: its HTTP error is reported, and the
  // default sources are not tried in its place.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("duckduckgo", server_.url("/ddg"))),
            "unknown: web search provider returned HTTP 503 Service Unavailable");
  EXPECT_EQ(server_.requests().size(), 1u);

  // No service answering at all: an empty success.
  auto unreachable = options();
  // Nothing is expected to listen on port 1, so each connection is refused at once and the test
  // need not wait for a time-out.
  unreachable.endpoints = {"http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1",
                           "http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1"};
  // With the default addresses each failing source is passed over, and the end of the chain is an
  // empty list.
  EXPECT_EQ(search(*WebSearchTool::without_credentials(unreachable), {{"query", "q"}}), kNoHits);
  // The same refused connection is an error once the address was configured, which is the
  // difference this test is about.
  const auto refused = search(*WebSearchTool::without_credentials(unreachable), {{"query", "q"}},
                              engine("duckduckgo", "http://127.0.0.1:1/html/"));
  EXPECT_TRUE(refused.starts_with("network_failure: Network error: ")) << refused;
}

TEST_F(WebSearchToolTest, SearxngIsAskedAtItsBaseWithoutTrailingSlashes) {
  server_.route("/sx/search", {http_response(200, kOneHit)});
  const auto tool = WebSearchTool::without_credentials(options());
  // All trailing slashes are removed before "/search" is added, so "/sx///" becomes "/sx/search"
  // and matches the route exactly.
  EXPECT_EQ(search(*tool, {{"query", "a b"}}, engine("searxng", server_.url("/sx///"))),
            kOneHitResult);
  EXPECT_EQ(server_.requests().back().target, "/sx/search?q=a+b&format=json");
  const std::string no_base =
      "validation_failure: Validation error: SearXNG base URL is required. Add it in Settings > "
      "AI.";
  // A base of blanks is treated like a missing one. No default exists for this engine, so both are
  // refused before a request is made.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("searxng", "  ")), no_base);
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("searxng")), no_base);
  // The server has no route for this path and answers 404, which is reported and not replaced by
  // another engine's hits.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("searxng", server_.url("/other"))),
            "unknown: SearXNG search returned HTTP 404 Not Found");
  // A reply is read in the charset it declares.
  server_.route(
      "/latin/search",
      {http_response(200, "{\"results\":[{\"title\":\"Caf\xe9\",\"url\":\"https://c.test/\"}]}",
                     "Content-Type: application/json; charset=iso-8859-1\r\n")});
  // The single byte 0xe9 is "é" in ISO 8859-1 but invalid as UTF-8, so the right title appears
  // only if the body is converted before the JSON is parsed.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, engine("searxng", server_.url("/latin"))),
            R"({"results":[{"snippet":"","title":"Café","url":"https://c.test/"}],)"
            R"("sources":[{"title":"Café","url":"https://c.test/"}]})");
}

TEST_F(WebSearchToolTest, ExtensionEnginesAnswerThroughTheDispatcherOrFallBack) {
  // The page has no hits, which sends every fallback on to the root path, where the next route
  // answers with the one known hit.
  server_.route("/html/", {http_response(200, "<html></html>")});
  server_.route("/", {http_response(200, kOneHit)});  // generic layout, for a recognisable fallback
  struct FakeEngine {
    agent_tools::ToolOutcome reply;
    std::chrono::milliseconds delay{0};
    std::vector<ExternalToolRequest> asked;
  } fake;
  // Builds a context whose dispatcher holds a reference to the fake, so changes to the reply or
  // the delay apply to contexts made earlier, and the fake must outlive them.
  const auto context = [&fake](std::string engine_name) {
    ToolContext context{WebSearchConfig{std::move(engine_name), "https://own.test"}, std::nullopt,
                        nullptr};
    context.dispatcher = std::make_shared<const agent_tools::ExternalToolDispatcher>(
        [&fake](ExternalToolRequest request) -> boost::asio::awaitable<agent_tools::ToolOutcome> {
          // Recorded before the delay, so a request the tool gives up on still counts.
          fake.asked.push_back(request);
          if (fake.delay.count() > 0) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, fake.delay);
            auto waiting = timer.async_wait(boost::asio::use_awaitable);
            co_await std::move(waiting);
          }
          co_return fake.reply;
        });
    return context;
  };
  const auto tool = WebSearchTool::without_credentials(options());
  fake.reply =
      kelvo::Json::parse(R"({"results":[{"title":"E","url":"https://e.test/","snippet":"x"}]})");
  // The extension receives the trimmed query and a limit lowered from 50 to 20.
  EXPECT_EQ(search(*tool, {{"query", " q "}, {"limit", 50}}, context("ext:com.eng:news")),
            R"({"results":[{"snippet":"x","title":"E","url":"https://e.test/"}],)"
            R"("sources":[{"title":"E","url":"https://e.test/"}]})");
  ASSERT_EQ(fake.asked.size(), 1u);
  EXPECT_TRUE(fake.asked[0].id.starts_with("ws-"));
  // The prefix "ws-" and the 36 characters of a UUID.
  EXPECT_EQ(fake.asked[0].id.size(), 39u);
  EXPECT_EQ(fake.asked[0].name, "websearch:com.eng:news");
  EXPECT_EQ(fake.asked[0].input.dump(),
            R"({"query":"q","limit":20,"apiKey":null,"baseUrl":"https://own.test"})");
  // A usable extension reply ends the search, and no web service is asked.
  EXPECT_EQ(server_.requests().size(), 0u);

  // An invalid reply, a failure and silence past the wait each end at DuckDuckGo's
  // default endpoints (the configured base is the extension's).
  auto fallback_context = context("ext:com.eng:news");
  fallback_context.web_search->base_url = std::nullopt;
  fake.reply = kelvo::Json::parse(R"({"results":[1]})");
  // The entry 1 is not an object, so the reply as a whole is refused and the built-in chain takes
  // over. The caller does not see the refusal.
  EXPECT_EQ(search(*tool, {{"query", "q"}}, fallback_context), kOneHitResult);
  fake.reply = Unexpected(AppError::other("engine broke"));
  EXPECT_EQ(search(*tool, {{"query", "q"}}, fallback_context), kOneHitResult);
  // Two seconds is well past the 300 ms allowed, so the tool goes on without the extension.
  fake.delay = 2s;
  EXPECT_EQ(search(*tool, {{"query", "q"}}, fallback_context), kOneHitResult);
  fallback_context.dispatcher = nullptr;
  EXPECT_EQ(search(*tool, {{"query", "q"}}, fallback_context), kOneHitResult);
  // One request was answered, one reply was invalid, one failed and one was too late. The call
  // without a dispatcher adds none.
  EXPECT_EQ(fake.asked.size(), 4u);
  // "ext:" without a second colon is no extension engine.
  auto not_extension = context("ext:com.eng");
  not_extension.web_search->base_url = std::nullopt;
  EXPECT_EQ(search(*tool, {{"query", "q"}}, not_extension), kOneHitResult);
  EXPECT_EQ(fake.asked.size(), 4u);
  // Each fallback starts with the HTML page: after the invalid reply, the failure, the silence,
  // the missing dispatcher and the name without a second colon.
  EXPECT_EQ(server_.requests_to("/html/"), 5u);
}

}  // namespace
}  // namespace kelvo::builtin_tools
