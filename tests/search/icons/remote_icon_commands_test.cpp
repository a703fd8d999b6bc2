// "fetch_remote_icon" through the whole application: who may call it, a
// cached icon answered without the network, and the real address check,
// which no test setting relaxes here.

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/managed_state.h"
#include "remote_icon_cache.h"
#include "test_app.h"

namespace kelvo::remote_icons {
namespace {

class RemoteIconCommandsTest : public ::testing::Test {
 protected:
  // Only ext.net is registered here; ext.none is left out on purpose of the refusal test. Members
  // are built before this body runs, so app is ready to use.
  RemoteIconCommandsTest() {
    app.app()
        .state()
        .try_get<extension_permissions::ExtensionPermissionRegistry>()
        ->register_permissions("ext.net", {"network"}, {});
  }
  testing::InvokeResult fetch(const std::string& extension_id, const std::string& url) {
    return app.invoke("main", "fetch_remote_icon", {{"extensionId", extension_id}, {"url", url}});
  }

  testing::TestApp app;
  // Declared after app because its initialiser asks app for the root folder.
  std::filesystem::path cache = host::app_paths_under(app.root()).data_dir / "icon_cache";
};

TEST_F(RemoteIconCommandsTest, CallersWithoutTheNetworkAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Remote icons require an extension caller"},
      {"kelvo", "Remote icons require an extension caller"},
      {"ext.none", nullptr},  // the registry's own text
  };
  for (const auto& [id, message] : cases) {
    const auto reply = fetch(id, "https://icons.example/a.png");
    ASSERT_FALSE(reply) << id;
    EXPECT_EQ(reply.error()["kind"], "permission_denied") << id;
    if (message) {
      // The whole error is searched, so the test does not depend on which field carries the text.
      EXPECT_NE(reply.error().dump().find(message), std::string::npos) << reply.error().dump();
    }
  }
}

TEST_F(RemoteIconCommandsTest, ACachedIconIsAnsweredAndTheLoopbackIsNotReached) {
  const std::string url = "https://127.0.0.1:1/a.png";
  // The file is planted under the key of store and this address. Six bytes are no whole picture,
  // so a success shows that the file's presence is enough and it is not decoded again.
  const std::string name = "remote-" + cache_key("store", url) + ".gif";
  std::filesystem::create_directories(cache);
  std::ofstream(cache / name) << "GIF89a";
  const auto cached = fetch("store", url);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(*cached, "kelvo-icon://localhost/" + name);

  // Same address, other caller: the key includes the caller's id, so the planted file is not found
  // and the request goes on to the address check.
  const auto refused = fetch("ext.net", url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["kind"], "permission_denied");
  EXPECT_NE(refused.error().dump().find("127.0.0.1"), std::string::npos) << refused.error();

  // The kind differs from the refusal above because the scheme is wrong, not the caller or the
  // address.
  const auto insecure = fetch("ext.net", "http://icons.example/a.png");
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error()["kind"], "validation_failure");
}

}  // namespace
}  // namespace kelvo::remote_icons
