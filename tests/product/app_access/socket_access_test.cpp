// A call over the IPC socket is checked as a call from the named window's own page.

#include <signal.h>

#include "kelvo/host/ipc_socket_client.h"
#include "kelvo_process.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

class SocketAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo_ = home_.start_kelvo();
    ASSERT_TRUE(home_.wait_for_socket()) << kelvo_->wait(1s).err;
  }
  void TearDown() override {
    kelvo_->signal(SIGTERM);
    kelvo_->wait();
  }

  std::string extension_dir() const { return (home_.data_dir() / "extensions").string(); }

  KelvoHome home_;
  std::unique_ptr<Child> kelvo_;
};

TEST_F(SocketAccessTest, ACallActsAsItsWindowsPage) {
  const std::string args = json{{"path", extension_dir()}}.dump();
  auto from_main = home_.run("kelvo-ipc", {"plugin:fs|exists", args});
  EXPECT_EQ(from_main.exit_code, 0) << from_main.out << from_main.err;
  EXPECT_EQ(json::parse(from_main.out), false);

  auto from_hud = home_.run("kelvo-ipc", {"--window", "hud", "plugin:fs|exists", args});
  EXPECT_EQ(from_hud.exit_code, 1);
  EXPECT_EQ(json::parse(from_hud.out), "Command plugin:fs|exists not allowed by ACL");
}

TEST_F(SocketAccessTest, ASocketCallCannotNameAnotherPage) {
  auto client = host::IpcSocketClient::connect(home_.socket());
  ASSERT_TRUE(client) << client.error();
  // A page URL in the line is not part of the protocol: the call is still the main page's.
  const json line = {{"id", 1},
                     {"window", "main"},
                     {"pageUrl", "kelvo-extension://weather/index.html"},
                     {"command", "plugin:fs|exists"},
                     {"args", {{"path", extension_dir()}}}};
  ASSERT_TRUE(client->send_line(line.dump()));
  auto reply = client->read_line(10s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json::parse(*reply), json({{"id", 1}, {"ok", true}, {"result", false}}));

  // Nor does a page address pass for a window.
  auto as_window =
      client->call("kelvo-extension://weather/index.html", "get_system_locale", json::object());
  ASSERT_TRUE(as_window) << as_window.error();
  EXPECT_EQ((*as_window)["ok"], false);
}

}  // namespace
}  // namespace kelvo::process_testing
