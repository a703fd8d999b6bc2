/*
 * Checks the tool registry directly, with no app around it. Builtins, extension tools and MCP
 * tools go in under their owners, come back as one ordered list and are looked up by fully
 * qualified id. A small builtin that echoes its arguments takes the place of real tools, and
 * helpers build manifest tools and reduce a list to its ids, so that order and content are
 * compared in one step. The last test runs a builtin through the invoke coroutine on an io_context
 * of its own.
 */
#include "kelvo/agent_tools/tool_registry.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace kelvo::agent_tools {
namespace {

class NamedTool final : public BuiltinTool {
 public:
  NamedTool(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
  ToolDescriptor descriptor() const override {
    return {id_,
            name_,
            "says its arguments",
            {{"type", "object"}},
            tool_source::Builtin{},
            "builtin:" + id_};
  }
  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    // Wraps the arguments under "echo", so a test can tell from the result exactly what reached
    // the tool.
    co_return kelvo::Json::object({{"echo", arguments}});
  }

 private:
  std::string id_;
  std::string name_;
};

ManifestTool tool(std::string id, std::string name = "Tool") {
  return {std::move(id), std::move(name), "does a thing", kelvo::Json::object()};
}

// Dumps a source on its own, to check its JSON form without the rest of the descriptor.
std::string source_json(const ToolSource& source) {
  kelvo::Json out;
  to_json(out, source);
  return out.dump();
}

// Does not sort, so the order the registry lists its tools in can be compared as well.
std::vector<std::string> listed_ids(const ToolRegistry& registry) {
  std::vector<std::string> ids;
  for (const auto& descriptor : registry.list_all()) ids.push_back(descriptor.fully_qualified_id);
  return ids;
}

TEST(ToolRegistryTest, ListsBuiltinsThenExtensionThenMcpToolsEachInByteOrder) {
  ToolRegistry registry;
  EXPECT_TRUE(registry.list_all().empty());
  // Registered in the reverse of the expected order, MCP first and builtins last, so the listing
  // cannot be right by following the order of registration.
  ASSERT_TRUE(registry.register_mcp("srv", {tool("b"), tool("B")}));
  ASSERT_TRUE(registry.register_tier2("zeta", {tool("x")}));
  ASSERT_TRUE(registry.register_tier2("Alpha", {tool("y"), tool("é"), tool("z")}));
  ASSERT_TRUE(registry.register_builtin(std::make_shared<NamedTool>("web-search", "Web")));
  ASSERT_TRUE(registry.register_builtin(std::make_shared<NamedTool>("Calc", "Calc")));
  ASSERT_TRUE(registry.register_builtin(std::make_shared<NamedTool>("calculator", "C")));
  // Byte order puts capitals before small letters, so "Calc" comes before "calculator" and "B"
  // before "b". The first UTF-8 byte of "é" is C3, above "z" at 7A, so it comes last within Alpha.
  EXPECT_EQ(listed_ids(registry),
            (std::vector<std::string>{"builtin:Calc", "builtin:calculator", "builtin:web-search",
                                      "Alpha:y", "Alpha:z", "Alpha:é", "zeta:x", "mcp:srv:B",
                                      "mcp:srv:b"}));
}

TEST(ToolRegistryTest, RegistrationReplacesAnOwnersWholeListOrChangesNothing) {
  ToolRegistry registry;
  // The id "a" occurs twice in one list. That is no error: the later entry wins and the id is
  // listed once.
  ASSERT_TRUE(registry.register_tier2("ext", {tool("a"), tool("b"), tool("a", "Later")}));
  EXPECT_EQ(listed_ids(registry), (std::vector<std::string>{"ext:a", "ext:b"}));
  EXPECT_EQ(registry.get_tool_descriptor("ext:a")->name, "Later");

  ASSERT_TRUE(registry.register_tier2("ext", {tool("c")}));
  EXPECT_EQ(listed_ids(registry), (std::vector<std::string>{"ext:c"}));
  EXPECT_FALSE(registry.get_tool_descriptor("ext:a"));

  struct Refused {
    std::string owner;
    std::vector<ManifestTool> tools;
    std::string message;
  };
  // The no-break space counts as blank too. In the third case two good tools come before the bad
  // one, so a registry that stored tools while checking them would be caught. The message shows
  // the id with its leading space.
  const std::vector<Refused> refused{
      {" \t\u00a0", {tool("d")}, "extension_id must not be empty"},
      {"", {}, "extension_id must not be empty"},
      {"ext", {tool("d"), tool("e"), tool(" f:g")}, "tool id ' f:g' must not contain ':'"},
      {"ext", {tool("d"), tool(" ")}, "tool id must not be empty"},
  };
  for (const auto& [owner, tools, message] : refused) {
    const auto outcome = registry.register_tier2(owner, tools);
    ASSERT_FALSE(outcome) << owner;
    EXPECT_EQ(outcome.error().message(), "Validation error: " + message);
    // After each refusal the earlier list must still be there whole, with none of the new tools
    // added.
    EXPECT_EQ(listed_ids(registry), (std::vector<std::string>{"ext:c"}));
  }
  // The owner is checked even when there are no tools to register.
  EXPECT_EQ(registry.register_mcp("  ", {}).error().message(),
            "Validation error: server_id must not be empty");

  // Spaces count when testing for a blank owner but are not trimmed from the stored id, so " ext "
  // and "ext" are two owners. The MCP server "ext" is a third, kept apart by its "mcp:" prefix.
  ASSERT_TRUE(registry.register_tier2(" ext ", {tool("c")}));
  ASSERT_TRUE(registry.register_mcp("ext", {tool("c")}));
  EXPECT_EQ(listed_ids(registry), (std::vector<std::string>{" ext :c", "ext:c", "mcp:ext:c"}));
  EXPECT_EQ(
      std::get<tool_source::Tier2>(registry.get_tool_descriptor(" ext :c")->source).extension_id,
      " ext ");

  ASSERT_TRUE(registry.unregister_tier2("nobody"));
  ASSERT_TRUE(registry.unregister_mcp("nobody"));
  // An empty list clears the extension's tools, while the MCP tools of the same name need their
  // own unregister call.
  ASSERT_TRUE(registry.register_tier2("ext", {}));
  ASSERT_TRUE(registry.unregister_mcp("ext"));
  EXPECT_EQ(listed_ids(registry), (std::vector<std::string>{" ext :c"}));
}

// Lists share the registry's descriptors: one handed out must keep its
// moment's tools while their owners register again or go away.
TEST(ToolRegistryTest, AListHandedOutKeepsItsMomentsTools) {
  ToolRegistry registry;
  ASSERT_TRUE(registry.register_tier2("ext", {tool("a", "First")}));
  ASSERT_TRUE(registry.register_mcp("srv", {tool("m")}));
  const auto earlier = registry.list_all();
  std::vector<std::string> earlier_json;
  for (const auto& descriptor : earlier) {
    // The text is taken before anything changes. Comparing the old list with itself later would
    // prove nothing.
    earlier_json.push_back(kelvo::Json(descriptor).dump());
    EXPECT_EQ(earlier_json.back(),
              kelvo::Json(*registry.get_tool_descriptor(descriptor.fully_qualified_id)).dump());
  }

  // One owner replaces its tool under the same id and the other goes away, the two ways a
  // descriptor in the earlier list could be lost or changed.
  ASSERT_TRUE(registry.register_tier2("ext", {tool("a", "Second"), tool("b")}));
  ASSERT_TRUE(registry.unregister_mcp("srv"));
  std::vector<std::string> kept;
  for (const auto& descriptor : earlier) kept.push_back(kelvo::Json(descriptor).dump());
  EXPECT_EQ(kept, earlier_json);
  EXPECT_EQ(earlier[0].name, "First");
  EXPECT_EQ(listed_ids(registry), (std::vector<std::string>{"ext:a", "ext:b"}));
  EXPECT_EQ(registry.list_all()[0].name, "Second");
}

TEST(ToolRegistryTest, LooksToolsUpOnlyByTheirFullyQualifiedIds) {
  ToolRegistry registry;
  auto web = std::make_shared<NamedTool>("web-search", "Web Search");
  ASSERT_TRUE(registry.register_builtin(web));
  const auto twice = registry.register_builtin(std::make_shared<NamedTool>("web-search", "Other"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "Validation error: tool with id web-search already registered");
  // Compares pointers: the refused second registration must leave the first object in place.
  EXPECT_EQ(registry.get_builtin("web-search"), web);
  EXPECT_FALSE(registry.get_builtin("builtin:web-search"));

  // An extension may be called "builtin", which gives its tools the same prefix as the real
  // builtins. Both kinds must then be found, each with its own source.
  ASSERT_TRUE(registry.register_tier2("builtin", {tool("nothing")}));
  const auto found = registry.get_tool_descriptor("builtin:web-search");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Web Search");
  EXPECT_FALSE(registry.get_tool_descriptor("web-search"));
  EXPECT_FALSE(registry.get_tool_descriptor("builtin:missing"));
  // An extension whose id is "builtin" is found by the same text.
  EXPECT_EQ(registry.get_tool_descriptor("builtin:nothing")->source,
            ToolSource(tool_source::Tier2{"builtin"}));

  // A builtin's source is a plain string, while the extension and MCP sources checked below are
  // objects with one key.
  EXPECT_EQ(kelvo::Json(*found).dump(),
            R"({"id":"web-search","name":"Web Search","description":"says its arguments",)"
            R"("parameters":{"type":"object"},"source":"builtin",)"
            R"("fullyQualifiedId":"builtin:web-search"})");
  ASSERT_TRUE(registry.register_mcp("files", {tool("read")}));
  EXPECT_EQ(source_json(registry.get_tool_descriptor("mcp:files:read")->source),
            R"({"mcpServerId":"files"})");
  EXPECT_EQ(source_json(registry.get_tool_descriptor("builtin:nothing")->source),
            R"({"extensionId":"builtin"})");
}

TEST(ToolRegistryTest, RunsABuiltinByItsBareIdOnly) {
  auto registry = std::make_shared<ToolRegistry>();
  ASSERT_TRUE(registry->register_builtin(std::make_shared<NamedTool>("echo", "Echo")));
  boost::asio::io_context io;
  // Starts the coroutine, runs the context on this thread until no work is left, then takes the
  // result from the future, which is ready by then.
  auto run = [&](std::string id) {
    auto outcome = boost::asio::co_spawn(
        io, agents_invoke_builtin_tool_with_context_impl(registry, std::move(id), {{"a", 1}}, {}),
        boost::asio::use_future);
    // Once run() has used up its work the context counts as stopped. Without the restart, the
    // second call's run() would return at once and get() would wait for ever.
    io.restart();
    io.run();
    return outcome.get();
  };
  EXPECT_EQ(run("echo")->dump(), R"({"echo":{"a":1}})");
  const auto prefixed = run("builtin:echo");
  ASSERT_FALSE(prefixed);
  EXPECT_EQ(prefixed.error().message(), "Not found: builtin tool 'builtin:echo' not found");
}

}  // namespace
}  // namespace kelvo::agent_tools
