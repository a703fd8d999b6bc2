#include "kelvo/app_state/app_runtime_resolver.h"

namespace kelvo::app_state {
namespace {

// An application with one installed runtime.
struct OneRuntimeApp final : RuntimeApp {
  explicit OneRuntimeApp(std::filesystem::path node) : node(std::move(node)) {}
  std::optional<std::filesystem::path> resolve_runtime(std::string_view name) const override {
    if (name == "node") return node;
    return std::nullopt;
  }
  std::filesystem::path node;
};

TEST(AppRuntimeResolverTest, AnswersNothingUntilItHasTheApplication) {
  AppRuntimeResolver resolver;
  EXPECT_EQ(resolver.resolve("node"), std::nullopt);

  resolver.set_app_handle(std::make_shared<OneRuntimeApp>("/runtimes/node/bin/node"));
  EXPECT_EQ(resolver.resolve("node"), std::filesystem::path("/runtimes/node/bin/node"));
  EXPECT_EQ(resolver.resolve("python"), std::nullopt);

  resolver.set_app_handle(std::make_shared<OneRuntimeApp>("/other/node"));
  EXPECT_EQ(resolver.resolve("node"), std::filesystem::path("/other/node"));
}

TEST(AppRuntimeResolverTest, AsksTheApplicationWithoutHoldingItsLock) {
  // An application whose runtime lookup reaches back into the resolver, as a
  // slow runtime manager racing start-up would; holding the lock would deadlock.
  struct ReentrantApp final : RuntimeApp {
    explicit ReentrantApp(AppRuntimeResolver& resolver) : resolver(resolver) {}
    std::optional<std::filesystem::path> resolve_runtime(std::string_view) const override {
      resolver.set_app_handle(std::make_shared<OneRuntimeApp>("/replaced/node"));
      return std::filesystem::path("/first/node");
    }
    AppRuntimeResolver& resolver;
  };
  AppRuntimeResolver resolver;
  resolver.set_app_handle(std::make_shared<ReentrantApp>(resolver));
  EXPECT_EQ(resolver.resolve("node"), std::filesystem::path("/first/node"));
  EXPECT_EQ(resolver.resolve("node"), std::filesystem::path("/replaced/node"));
}

}  // namespace
}  // namespace kelvo::app_state
