// The capture consumers through the whole application: whether a caller is
// enabled comes from the extension registry, built-in features included,
// and disabling an extension takes it out of the consumers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvo/base/json.h"
#include "test_app.h"

namespace kelvo::clipboard {
namespace {

using json = kelvo::Json;

constexpr char kStateEvent[] = "kelvo:clipboard:capture-state-changed";

class CaptureConsumersAppTest : public ::testing::Test {
 protected:
  CaptureConsumersAppTest() {
    install_extension("clip.ext");
    app.ok("discover_extensions");
    const json declaration = {{"extensionId", "clip.ext"},
                              {"permissions", {"clipboard-history:capture"}}};
    app.ok("set_extension_consent", declaration);
    EXPECT_EQ(app.ok("register_extension_permissions", declaration)["registered"], true);
  }

  // The detail of a refused subscription.
  std::string refusal(const std::string& caller) {
    const json error = app.refused("clipboard_capture_subscribe", {{"callerId", caller}});
    return error.is_null() ? std::string() : error.value("developerDetail", error.dump());
  }
  json subscribe(const std::string& caller) {
    return app.ok("clipboard_capture_subscribe", {{"callerId", caller}});
  }
  void install_extension(const std::string& id) {
    const std::filesystem::path dir = app.ok("get_extensions_dir").get<std::string>() + "/" + id;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.json")
        << json{{"id", id},
                {"name", id + " name"},
                {"version", "1.0.0"},
                {"kelvoSdk", "*"},
                {"permissions", {"clipboard-history:capture"}},
                {"background", {{"main", "worker.js"}}},
                {"commands", {{{"id", "watch"}, {"name", "Watch"}, {"mode", "background"}}}}}
               .dump();
  }

  testing::TestApp app;
  testing::TestPage& page = app.page("main");
};

TEST_F(CaptureConsumersAppTest, DisablingAnExtensionRemovesAndRefusesIt) {
  EXPECT_EQ(subscribe(" clip.ext "),
            json({{"transition", "start"}, {"activeConsumers", {"clip.ext"}}}));
  page.take_events();

  app.ok("set_extension_enabled", {{"extensionId", "clip.ext"}, {"enabled", false}});
  const auto stopped = page.events_named(kStateEvent);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].payload, json({{"transition", "stop"}, {"activeConsumers", json::array()}}));
  // The registry is asked with the trimmed id: " clip.ext " is no unknown id.
  EXPECT_EQ(refusal(" clip.ext "),
            "Validation error: Cannot subscribe capture: feature 'clip.ext' is disabled");
  EXPECT_EQ(app.ok("clipboard_capture_get_consumers"), json::array());

  app.ok("set_extension_enabled", {{"extensionId", "clip.ext"}, {"enabled", true}});
  EXPECT_EQ(subscribe("clip.ext")["transition"], "start");
}

TEST_F(CaptureConsumersAppTest, TheBuiltInFeatureIsARegistryRecord) {
  EXPECT_EQ(subscribe("clipboard-history")["transition"], "start");
  app.ok("set_extension_enabled", {{"extensionId", "clipboard-history"}, {"enabled", false}});
  EXPECT_EQ(app.ok("clipboard_capture_get_consumers"), json::array());
  EXPECT_EQ(refusal("  clipboard-history"),
            "Validation error: Cannot subscribe capture: feature 'clipboard-history' is disabled");
  EXPECT_EQ(app.ok("clipboard_capture_get_consumers"), json::array());
}

TEST_F(CaptureConsumersAppTest, AnIdTheRegistryDoesNotHoldCountsAsEnabled) {
  // The host's own id passes without a record or a permission.
  EXPECT_EQ(subscribe("kelvo")["transition"], "start");
  // Any other unknown id is enabled too, and then refused for want of the permission.
  const std::string unknown = refusal("no.such.ext");
  EXPECT_EQ(unknown.find("is disabled"), std::string::npos) << unknown;
  EXPECT_EQ(app.ok("clipboard_capture_get_consumers"), json({"kelvo"}));
}

}  // namespace
}  // namespace kelvo::clipboard
