// The open-file dialog command: one "Kelvo Package" filter, and null when the
// user cancels.

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "kelvo/extension_updater/commands.h"
#include "kelvo/host/dialog_plugin.h"

namespace kelvo::extension_updater {
namespace {

class PackageCommandsTest : public testing::CommandFixture {
 protected:
  PackageCommandsTest() {
    state.manage(dialog);
    // The others are coroutines, which this router without a runtime refuses.
    for (const auto& command : kExtensionPackagesCommands)
      if (command.name == "show_open_extension_dialog") router.add(command);
  }
  std::shared_ptr<host::DialogPlugin> dialog = std::make_shared<host::DialogPlugin>();
};

TEST_F(PackageCommandsTest, DialogOffersPackagesAndAnswersThePath) {
  dialog->queue_answer_for_testing({true, {"/home/u/notes.kelvo"}});
  auto chosen = invoke("show_open_extension_dialog");
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(*chosen.body, "/home/u/notes.kelvo");
  auto cancelled = invoke("show_open_extension_dialog");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.body->is_null());
  const auto requests = dialog->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].kind, host::DialogKind::Open);
  EXPECT_FALSE(requests[0].multiple);
  EXPECT_FALSE(requests[0].directory);
  EXPECT_EQ(requests[0].filters, (std::vector<host::DialogFilter>{{"Kelvo Package", {"kelvo"}}}));
}

}  // namespace
}  // namespace kelvo::extension_updater
