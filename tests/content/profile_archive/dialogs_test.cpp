// The profile file dialogs through the dialog plug-in's answer queue.

#include <gtest/gtest.h>

#include "kelvo/host/dialog_plugin.h"
#include "test_app.h"

namespace kelvo::profile_archive {
namespace {

using kelvo::testing::TestApp;

// Runs the open and save commands against answers queued beforehand, then reads back what the
// dialog plug-in was asked. An answer serves one command, and a command that finds none queued, a
// cancelled one or an empty one returns null.
TEST(ProfileDialogs, AnswersCancelsAndWhatThePanelIsAsked) {
  TestApp app;
  auto& dialog = *app.app().plugins().dialog;
  dialog.queue_answer_for_testing({true, {"/home/u/backup.kelvo"}});
  EXPECT_EQ(app.ok("show_open_profile_dialog"), "/home/u/backup.kelvo");
  EXPECT_TRUE(app.ok("show_open_profile_dialog").is_null());  // nothing queued: cancelled
  dialog.queue_answer_for_testing({true, {}});                // closed without an answer
  EXPECT_TRUE(app.ok("show_open_profile_dialog").is_null());

  dialog.queue_answer_for_testing({true, {"/home/u/chosen.kelvo"}});
  EXPECT_EQ(app.ok("show_save_profile_dialog", {{"defaultFilename", "kelvo-backup.kelvo"}}),
            "/home/u/chosen.kelvo");
  dialog.queue_answer_for_testing({false, {}});
  EXPECT_TRUE(app.ok("show_save_profile_dialog", {{"defaultFilename", "x.kelvo"}}).is_null());
  // The default file name is required: without it the command is refused, and no request reaches
  // the plug-in.
  EXPECT_FALSE(app.refused("show_save_profile_dialog", kelvo::Json::object()).is_null());

  // Three opens and two saves make five requests, in call order, so index 0 is the first open and
  // index 3 the first save.
  const auto requests = dialog.requests();
  ASSERT_EQ(requests.size(), 5u);
  const host::DialogFilter filter{"Kelvo Profile", {"kelvo"}};
  for (const auto& request : requests) {
    EXPECT_EQ(request.filters, std::vector<host::DialogFilter>{filter});
    EXPECT_TRUE(request.title.empty());
    EXPECT_FALSE(request.default_path);
  }
  EXPECT_EQ(requests[0].kind, host::DialogKind::Open);
  EXPECT_FALSE(requests[0].multiple);
  EXPECT_EQ(requests[3].kind, host::DialogKind::Save);
  EXPECT_EQ(requests[3].file_name, "kelvo-backup.kelvo");
}

}  // namespace
}  // namespace kelvo::profile_archive
