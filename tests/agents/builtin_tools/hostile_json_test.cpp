// A hostile search engine through the built-in `web-search` tool: a page
// whose first member nests 300,000 deep is read as an unreadable page is,
// and a page of 100,000 other members gives its hit.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "hostile_json.h"
#include "loopback_server.h"
#include "run_tool.h"
#include "web_search.h"

namespace kelvo::builtin_tools {
namespace {

using namespace std::chrono_literals;
using agent_tools::ToolContext;
using agent_tools::WebSearchConfig;
using testing::deep_first_member;
using testing::http_response;
using testing::wide_object;

TEST(HostileSearchPageTest, ADeepPageIsReadAsAnUnreadableOneAndAWideOneGivesItsHit) {
  testing::LoopbackServer server;
  std::map<std::string, std::string> variables = {{"TAVILY_API_KEY", "tk"}};
  for (const auto* base :
       {kBraveBaseVariable, kSerplyBaseVariable, kTavilyBaseVariable, kDuckDuckGoHtmlBaseVariable,
        kDuckDuckGoAnswersBaseVariable, kWikipediaBaseVariable})
    variables[base] = server.url();
  const auto tool =
      WebSearchTool::without_credentials({web_search_endpoints(variables), variables, 10s, 300ms});
  const auto search = [&](const std::string& engine) {
    // SearXNG is asked at its configured base; the keyed engines at their variables'.
    const auto base = engine == "searxng" ? std::optional(server.url()) : std::nullopt;
    const ToolContext context{WebSearchConfig{engine, base}, std::nullopt, nullptr};
    boost::asio::io_context io;
    auto outcome = boost::asio::co_spawn(io, tool->invoke_with_context({{"query", "q"}}, context),
                                         boost::asio::use_future);
    io.run();
    const auto result = outcome.get();
    return result ? result->dump() : testing::failure_of(result);
  };

  const std::string hit = R"("results":[{"title":"Hit","url":"https://hit.test/"}])";
  for (const auto* engine : {"searxng", "tavily"}) {
    SCOPED_TRACE(engine);
    server.answer({http_response(200, "{\"results\":[{\"title\":")});
    const std::string unreadable = search(engine);
    EXPECT_EQ(unreadable, R"({"results":[],"sources":[]})");
    server.answer({http_response(200, deep_first_member("meta", hit))});
    EXPECT_EQ(search(engine), unreadable);
    server.answer({http_response(200, wide_object(hit))});
    EXPECT_EQ(search(engine),
              R"({"results":[{"snippet":"","title":"Hit","url":"https://hit.test/"}],)"
              R"("sources":[{"title":"Hit","url":"https://hit.test/"}]})");
  }
}

}  // namespace
}  // namespace kelvo::builtin_tools
