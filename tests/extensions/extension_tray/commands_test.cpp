// The four status-bar commands through the whole application, and the removal
// of an extension's items when it is disabled or uninstalled.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvo/extension_tray/manager.h"
#include "kelvo/host/managed_state.h"
#include "test_app.h"

namespace kelvo {
namespace {

using json = kelvo::Json;
using testing::TestApp;

// Sends the status-bar commands through the whole application and checks both their replies and
// what the tray manager still holds. Items may be registered for an extension that is not
// installed; the installing helper is needed only where an extension is disabled or uninstalled.
// What is left is counted by removing it, so each count also empties that extension's items and
// later steps start from none.
class TrayCommandsTest : public ::testing::Test {
 protected:
  void install_extension(const std::string& id) {
    const std::filesystem::path dir =
        app.ok("get_extensions_dir", json::object()).get<std::string>() + "/" + id;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.json")
        << json{{"id", id},
                {"name", id + " name"},
                {"version", "1.0.0"},
                {"kelvoSdk", "*"},
                {"background", {{"main", "worker.js"}}},
                {"commands", {{{"id", "show"}, {"name", "Show"}, {"mode", "background"}}}}}
               .dump();
  }
  // Wraps the fields in "item", the name under which the register and update commands take their
  // argument.
  json item(const std::string& extension_id, const std::string& id) {
    return {{"item", {{"id", id}, {"extensionId", extension_id}, {"icon", "☀"}}}};
  }
  std::size_t remaining(const std::string& extension_id) {
    auto manager = app.app().state().try_get<extension_tray::ExtensionTrayManager>();
    EXPECT_TRUE(manager);
    // The count is the number of items this call removes, so asking twice gives 0 the second time.
    return manager ? manager->remove_all_for_extension(extension_id)->size() : 0;
  }

  TestApp app;
};

TEST_F(TrayCommandsTest, RegisterUpdateUnregister) {
  EXPECT_EQ(app.ok("tray_register_item", item("weather", "main")), nullptr);
  EXPECT_EQ(app.ok("tray_update_item", item("weather", "main")), nullptr);
  // Updating an item that was never registered is accepted; registering and updating lead to the
  // same result.
  EXPECT_EQ(app.ok("tray_update_item", item("weather", "created")), nullptr);
  EXPECT_EQ(app.ok("tray_unregister_item", {{"extensionId", "weather"}, {"id", "main"}}), nullptr);
  // Unregistering twice is no error: the second call finds nothing to do.
  EXPECT_EQ(app.ok("tray_unregister_item", {{"extensionId", "weather"}, {"id", "main"}}), nullptr);
  EXPECT_EQ(app.ok("tray_remove_all_for_extension", {{"extensionId", "none"}}), nullptr);
  EXPECT_EQ(app.ok("tray_remove_all_for_extension", {{"extensionId", "weather"}}), nullptr);
  // The call before this already removed "created", so nothing is left to count.
  EXPECT_EQ(remaining("weather"), 0u);

  auto missing = app.refused("tray_register_item", {{"item", {{"id", "main"}, {"icon", "☀"}}}});
  EXPECT_EQ(missing["kind"], "validation_failure");
  EXPECT_EQ(missing["developerDetail"],
            "Validation error: Status-bar item is missing its extension id");
  // The item is well formed but breaks a rule: a check state belongs to menu rows, not to the icon
  // itself.
  auto rule = app.refused(
      "tray_register_item",
      {{"item", {{"id", "main"}, {"extensionId", "w"}, {"checked", true}, {"icon", "☀"}}}});
  EXPECT_EQ(rule["developerDetail"],
            "Validation error: Top-level status-bar items cannot have a checked state");
  // Malformed items are the router's argument errors; nothing is registered.
  EXPECT_FALSE(app.invoke("main", "tray_register_item", {{"item", {{"id", nullptr}}}}));
  EXPECT_FALSE(app.invoke("main", "tray_register_item", {{"item", 5}}));
  // The item with the check state named extension "w", so this shows that a refused item leaves
  // nothing behind.
  EXPECT_EQ(remaining("w"), 0u);
}

TEST_F(TrayCommandsTest, DisableAndUninstallRemoveOnlyThatExtensionsItems) {
  install_extension("weather");
  install_extension("other");
  app.ok("discover_extensions", json::object());
  for (const char* id : {"main", "second"}) app.ok("tray_register_item", item("weather", id));
  app.ok("tray_register_item", item("other", "main"));

  app.ok("set_extension_enabled", {{"extensionId", "weather"}, {"enabled", false}});
  EXPECT_EQ(remaining("weather"), 0u);
  // Registered again so that the uninstall has an item to remove; the disable has already taken
  // the earlier two.
  app.ok("tray_register_item", item("weather", "main"));
  app.ok("uninstall_extension", {{"extensionId", "weather"}});
  EXPECT_EQ(remaining("weather"), 0u);
  // The other extension kept its one item through both the disable and the uninstall.
  EXPECT_EQ(remaining("other"), 1u);
}

}  // namespace
}  // namespace kelvo
