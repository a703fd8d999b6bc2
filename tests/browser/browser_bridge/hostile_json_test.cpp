// A hostile companion on 127.0.0.1: a message whose first member nests
// 300,000 deep is passed over as an unreadable message is, the connection
// serving on, and a message of 100,000 other members is read.

#include <fstream>

#include "bridge_peer.h"
#include "browser_keys.h"
#include "hostile_json.h"
#include "temp_directory.h"

namespace kelvo::browser_bridge {
namespace {

using kelvo::testing::deep_first_member;
using kelvo::testing::wide_object;
using testing::eventually;
using testing::kChrome;

using HostileCompanionTest = testing::BridgeFixture;

// A tabs.snapshot event of one tab titled `title`, as members of the message.
std::string snapshot_members(const std::string& title) {
  const kelvo::Json tab = {
      {"id", "1"},
      {"browser", {{"family", "chromium"}, {"variant", "chrome"}, {"profileId", "Default"}}},
      {"windowId", "1"},
      {"index", 1},
      {"title", title},
      {"url", "https://example.test/1"},
      {"isActive", true},
      {"isPinned", false},
      {"isAudible", false}};
  return R"("type":"event","name":"tabs.snapshot","payload":[)" + tab.dump() + "]";
}

TEST_F(HostileCompanionTest, ADeepMessageIsPassedOverAndAWideOneIsRead) {
  const auto token = generate_token();
  ASSERT_TRUE(store->set(kChrome, token));
  kelvo::testing::TempDir dir;
  const auto wide = dir / "wide";
  const auto deep = dir / "deep";
  std::ofstream(wide, std::ios::binary) << wide_object(snapshot_members("wide"));
  std::ofstream(deep, std::ios::binary) << deep_first_member("meta", snapshot_members("deep"));

  auto companion = std::async(std::launch::async, [&] {
    auto spec = platform::ProcessSpec::of(
        "node", {(testing::peers_dir() / "file_companion.mjs").string(), port, "chromium", "chrome",
                 token, wide.string(), deep.string()});
    spec.deadline = std::chrono::minutes(2);
    return platform::run(spec);
  });
  ASSERT_TRUE(eventually(
      [&] {
        const auto tabs = state.tab_cache->get(kChrome);
        return tabs.size() == 1 && tabs[0].title == "wide";
      },
      std::chrono::seconds(60)));
  // Answered after the deep message, which came before the answer on the connection.
  const auto activated = send(kChrome, "tabs.activate", {{"tabId", "1"}}, std::chrono::seconds(60));
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_EQ(*activated, kelvo::Json({{"tabId", "1"}}));
  EXPECT_EQ(state.tab_cache->get(kChrome).at(0).title, "wide");

  EXPECT_EQ(send(kChrome, "quit", nullptr).error(), "connection closed");
  const auto run = companion.get();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  EXPECT_EQ(kelvo::Json::parse(run->stdout_text)["close"], 1000) << run->stdout_text;
}

}  // namespace
}  // namespace kelvo::browser_bridge
