/*
 * Checks the web fetch tool in two halves: how its arguments are parsed, and whether a call goes
 * to a configured extension reader or to the plain fetch. No network is used. The plain fetch is
 * given no services, so reaching it shows as one fixed network failure, while the reader is a fake
 * behind the dispatcher that records its requests. The answer's text therefore tells which path a
 * call took.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "kelvo/network/scoped_fetch.h"
#include "run_tool.h"
#include "web_fetch.h"

namespace kelvo::builtin_tools {
namespace {

using namespace std::chrono_literals;
using agent_tools::ExternalToolRequest;
using agent_tools::ToolContext;
using testing::failure_of;

TEST(WebFetchTest, ArgumentsAreReadInOrderWithTheirOwnTexts) {
  const std::string invalid = "validation_failure: Validation error: ";
  struct Case {
    kelvo::Json arguments;
    std::string outcome;  // "ok", or the failure
  };
  // The first fault met is the one answered: with both method and body wrong, the method is named.
  // Both header values are bad too, and 'Accept' is reported although 'b' is written first. Null
  // counts as absent for headers and method, and an empty url passes this stage.
  const std::vector<Case> cases{
      {{{"url", 5}}, invalid + "missing required 'url' string argument"},
      {kelvo::Json::array({"http://x"}), invalid + "missing required 'url' string argument"},
      {{{"url", ""}}, "ok"},
      {{{"url", "u"}, {"method", 1}, {"body", 2}}, invalid + "'method' must be a string"},
      {{{"url", "u"}, {"headers", {{"b", 1}, {"Accept", 1}}}},
       invalid + "header 'Accept' must have a string value"},
      {{{"url", "u"}, {"headers", kelvo::Json::array()}}, invalid + "'headers' must be an object"},
      {{{"url", "u"}, {"headers", nullptr}, {"method", nullptr}}, "ok"},
      {{{"url", "u"}, {"body", true}}, invalid + "'body' must be a string"},
      {{{"url", "u"}, {"timeoutMs", "1500"}}, invalid + "'timeoutMs' must be a number"},
  };
  for (const auto& [arguments, outcome] : cases) {
    const auto parsed = parse_fetch_args(arguments);
    EXPECT_EQ(parsed ? "ok" : std::string(parsed.error().kind()) + ": " + parsed.error().message(),
              outcome)
        << arguments.dump();
  }
  // Only a value that is not a number is refused. A fractional or negative time-out is dropped as
  // if none had been given.
  EXPECT_EQ(parse_fetch_args({{"url", "u"}, {"timeoutMs", 1500.5}})->timeout_ms, std::nullopt);
  EXPECT_EQ(parse_fetch_args({{"url", "u"}, {"timeoutMs", -1}})->timeout_ms, std::nullopt);
  EXPECT_EQ(parse_fetch_args({{"url", "u"}, {"timeoutMs", 1500}})->timeout_ms, 1500u);
}

// A reader that answers `reply` after `delay`, recording what it was asked.
struct FakeReader {
  agent_tools::ToolOutcome reply = kelvo::Json::object();
  std::chrono::milliseconds delay{0};
  std::vector<ExternalToolRequest> asked;

  // The dispatcher captures this object by pointer, so the reader must outlive every call made
  // with the context. Reply and delay are read when a call arrives, so changing them also affects
  // contexts built earlier.
  ToolContext context(std::string reader) {
    auto dispatcher = std::make_shared<const agent_tools::ExternalToolDispatcher>(
        [this](ExternalToolRequest request) -> boost::asio::awaitable<agent_tools::ToolOutcome> {
          // Recorded before the delay, so a request the tool stops waiting for is still counted.
          asked.push_back(request);
          if (delay.count() > 0) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
            auto waiting = timer.async_wait(boost::asio::use_awaitable);
            co_await std::move(waiting);
          }
          co_return reply;
        });
    return {std::nullopt, agent_tools::WebReaderConfig{std::move(reader), "https://reader.test"},
            std::move(dispatcher)};
  }
};

// The counterpart of run_tool for calls that carry a context. The io_context runs until the call
// has finished, so getting the result does not block.
std::string fetch_with(BuiltinTool& tool, kelvo::Json arguments, ToolContext context) {
  boost::asio::io_context io;
  auto outcome =
      boost::asio::co_spawn(io, tool.invoke_with_context(std::move(arguments), std::move(context)),
                            boost::asio::use_future);
  io.run();
  const auto result = outcome.get();
  return result ? result->dump() : failure_of(result);
}

TEST(WebFetchTest, APlainReadGoesToTheConfiguredReaderWithTheFetchAsFallback) {
  // No network services: a call that reaches the plain fetch says so.
  const std::string native = "network_failure: Network error: the network services are not running";
  // The 200 ms bounds the wait for a reader and is far below the 2 s delay set further down.
  const auto tool = make_web_fetch_tool({{}, std::nullopt, nullptr, nullptr, 200ms});
  FakeReader reader;
  reader.reply = kelvo::Json{{"content", "Hello"}, {"status", 404}, {"title", "T"}, {"url", 5}};
  // The method is compared without regard to case, so "get" is still a plain read. Status 404
  // makes ok false with the text "Error", and the reply's url is left out because 5 is not a
  // string.
  EXPECT_EQ(
      fetch_with(*tool, {{"url", "https://a.test/x"}, {"method", "get"}},
                 reader.context("ext:com.read:clean")),
      R"({"body":"Hello","headers":{},"ok":false,"status":404,"statusText":"Error","title":"T"})");
  ASSERT_EQ(reader.asked.size(), 1u);
  EXPECT_TRUE(reader.asked[0].id.starts_with("wr-"));
  // Three characters of prefix and 36 more, the length of a UUID written as text.
  EXPECT_EQ(reader.asked[0].id.size(), 39u);
  EXPECT_EQ(reader.asked[0].name, "webreader:com.read:clean");
  EXPECT_EQ(reader.asked[0].input.dump(),
            R"({"url":"https://a.test/x","apiKey":null,"baseUrl":"https://reader.test"})");

  reader.reply = kelvo::Json{{"content", "Hi"}};
  // A reply without a status counts as 200, and a missing title is left out of the answer.
  EXPECT_EQ(fetch_with(*tool, {{"url", "u"}}, reader.context("ext:com.read:clean")),
            R"({"body":"Hi","headers":{},"ok":true,"status":200,"statusText":"OK"})");
  reader.reply = kelvo::Json("not an object");
  // A reply that is not an object is still the reader's answer, an empty success, and does not
  // lead to the plain fetch.
  EXPECT_EQ(fetch_with(*tool, {{"url", "u"}}, reader.context("ext:com.read:clean")),
            R"({"body":"","headers":{},"ok":true,"status":200,"statusText":"OK"})");

  // Not a plain read, or no extension reader named: the plain fetch, the reader not asked.
  reader.asked.clear();
  EXPECT_EQ(
      fetch_with(*tool, {{"url", "u"}, {"method", "POST"}}, reader.context("ext:com.read:clean")),
      native);
  // An empty body is still a body, so the call is no longer a plain read.
  EXPECT_EQ(fetch_with(*tool, {{"url", "u"}, {"body", ""}}, reader.context("ext:com.read:clean")),
            native);
  EXPECT_EQ(fetch_with(*tool, {{"url", "u"}}, reader.context("builtin")), native);
  EXPECT_EQ(fetch_with(*tool, {{"url", "u"}}, reader.context("ext:nocolon")), native);
  EXPECT_TRUE(reader.asked.empty());

  // A failing or silent reader, or none to call: the plain fetch.
  reader.reply = Unexpected(AppError::other("reader broke"));
  // The reader's own error is not passed on: the caller sees what the plain fetch made of the
  // call.
  EXPECT_EQ(fetch_with(*tool, {{"url", "u"}}, reader.context("ext:com.read:clean")), native);
  reader.reply = kelvo::Json{{"content", "late"}};
  reader.delay = 2s;
  EXPECT_EQ(fetch_with(*tool, {{"url", "u"}}, reader.context("ext:com.read:clean")), native);
  auto no_dispatcher = reader.context("ext:com.read:clean");
  no_dispatcher.dispatcher = nullptr;
  EXPECT_EQ(fetch_with(*tool, {{"url", "u"}}, no_dispatcher), native);
  // A call made without any context also takes the plain fetch.
  EXPECT_EQ(testing::run_tool(*tool, {{"url", "u"}}).error().message(),
            "Network error: the network services are not running");
}

}  // namespace
}  // namespace kelvo::builtin_tools
