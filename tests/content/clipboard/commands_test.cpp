// The clipboard commands over a router, on a real database and the in-memory
// clipboard, playing the front end's capture loop.

#include "kelvo/base/json.h"

#include "command_fixture.h"
#include "kelvo/base/clock.h"
#include "kelvo/clipboard/capture_manager.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/clipboard/commands.h"
#include "kelvo/clipboard/privacy.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/secret_detection/secret_detection.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::clipboard {
namespace {

using json = kelvo::Json;

class ClipboardCommandsTest : public testing::CommandFixture {
 protected:
  ClipboardCommandsTest() {
    router.add(kClipboardCommands);
    router.add(kClipboardCaptureCommands);
    router.add(kClipboardPrivacyCommands);
    auto store = storage::DataStore::initialize(dir.path());
    EXPECT_TRUE(store);
    state.manage(std::make_shared<storage::DataStore>(*store));
    std::array<std::uint8_t, 32> key{};
    key.fill(3);
    state.manage(std::make_shared<platform::KeystoreState>(platform::DataKey(key), false));
    auto fts = storage::clipboard::ClipboardFts::new_in_memory();
    (*fts)->mark_ready();
    state.manage(*fts);
    auto context = std::make_shared<clipboard::ClipboardHistoryContext>();
    context->clock = std::make_shared<ManualClock>();
    context->data_dir = dir.path();
    now = double(context->clock->wall_millis());
    state.manage(context);
    state.manage(std::make_shared<clipboard::UserDenylist>());
    state.manage(std::make_shared<clipboard::ClipboardPrivacyState>());
    state.manage(std::make_shared<clipboard::ClipboardCaptureManager>());
    state.manage(std::make_shared<extension_permissions::ExtensionPermissionRegistry>());
    state.manage(std::make_shared<secret_detection::SecretDetectionState>());
    state.manage(std::static_pointer_cast<platform::Clipboard>(system));
  }

  // One turn of the front end's loop: classify, redact, record.
  std::optional<json> capture_current(const std::string& id) {
    const auto verdict = ok("clipboard_privacy_classify", {{"sourceBundleId", "org.editor"}});
    if (verdict["skip"].get<bool>()) return std::nullopt;
    const auto text = *system->read_snapshot()->contents.text;
    const auto redacted = ok("secret_detection_redact", {{"input", text}});
    json item = {{"id", id},
                 {"type", "text"},
                 {"content", redacted["content"]},
                 {"preview", redacted["content"]},
                 {"createdAt", now},
                 {"favorite", false},
                 {"redactedKinds", redacted["kinds"]},
                 {"sourceApp", {{"name", "Editor"}, {"bundleId", "org.editor"}}}};
    return ok("clipboard_record_capture", {{"item", item}});
  }

  kelvo::testing::TempDir dir;
  std::shared_ptr<platform::FakeClipboard> system = std::make_shared<platform::FakeClipboard>();
  double now = 0;
};

TEST_F(ClipboardCommandsTest, CaptureLoopRecordsFindsAndReplaces) {
  system->copy_for_testing({.text = "deploy key AKIAIOSFODNN7EXAMPLE today"});
  auto first = capture_current("one");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["insertedId"], "one");

  const auto listed = ok("clipboard_list_initial", {{"limit", 10}});
  ASSERT_EQ(listed["recent"].size(), 1u);
  EXPECT_EQ(listed["recent"][0]["redactedKinds"], json::array({"aws_access_key"}));
  const auto found = ok("clipboard_search", {{"query", "deploy"}, {"limit", 50}});
  ASSERT_EQ(found["items"].size(), 1u);
  EXPECT_EQ(found["indexState"], "ready");
  const auto item = ok("clipboard_get_item", {{"id", "one"}});
  EXPECT_EQ(item["content"], "deploy key [redacted: aws_access_key] today");

  system->copy_for_testing({.text = "deploy key AKIAIOSFODNN7EXAMPLE today"});
  auto second = capture_current("two");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["replacedId"], "one");
  EXPECT_EQ(ok("clipboard_count")["total"], 1);
  EXPECT_EQ(ok("secret_detection_get_session_stats")["aws_access_key"], 2);
}

TEST_F(ClipboardCommandsTest, AVerdictIsMadeOnTheCurrentChange) {
  system->copy_for_testing(
      {.text = "hunter2"},
      std::vector<std::string>{"TARGETS", "org.nspasteboard.ConcealedType", "UTF8_STRING"});
  const auto concealed = ok("clipboard_privacy_classify");
  system->copy_for_testing({.text = "ordinary"});
  const auto ordinary = ok("clipboard_privacy_classify");
  EXPECT_TRUE(concealed["skip"].get<bool>());
  EXPECT_EQ(concealed["reason"], json({{"kind", "concealed"}}));
  EXPECT_FALSE(ordinary["skip"].get<bool>());
  EXPECT_EQ(ordinary, json({{"skip", false}, {"reason", {{"kind", "none"}}}}));
  EXPECT_EQ(ok("clipboard_privacy_get_session_stats"), json({{"concealed", 1}}));
}

TEST_F(ClipboardCommandsTest, ArgumentsAreReadAsDeclared) {
  EXPECT_FALSE(invoke("clipboard_list_initial", json::object()).ok);
  EXPECT_FALSE(invoke("clipboard_list_initial", {{"limit", -1}}).ok);
  EXPECT_TRUE(invoke("clipboard_list_initial", {{"limit", 4294967295u}, {"extra", 1}}).ok);
  const auto refused = invoke("clipboard_list_older", {{"cursor", "x"}, {"limit", 1}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(*refused.body, json("invalid args `cursor` for command `clipboard_list_older`: "
                                "invalid type: string, expected an object"));
  EXPECT_TRUE(
      invoke("clipboard_list_older", {{"cursor", json::array({1.0, "id"})}, {"limit", 1}}).ok);
  EXPECT_TRUE(
      invoke("clipboard_list_older", {{"cursor", {{"createdAt", 1}, {"id", "id"}}}, {"limit", 1}})
          .ok);
  EXPECT_EQ(*invoke("clipboard_list_older", {{"cursor", json::object()}, {"limit", 1}}).body,
            json("invalid args `cursor` for command `clipboard_list_older`: command "
                 "clipboard_list_older missing required key createdAt"));
  EXPECT_EQ(ok("clipboard_get_item", {{"id", "../etc"}}), json(nullptr));
  EXPECT_EQ(ok("clipboard_search", {{"query", std::string(10000, 'a')}, {"limit", 5}})["items"],
            json::array());
  EXPECT_EQ(ok("clipboard_search", {{"query", std::string("a\0b", 3)}, {"limit", 5}})["indexState"],
            "ready");
}

TEST_F(ClipboardCommandsTest, TheItemArgumentIsAnObjectOrTheArrayOfItsFields) {
  struct Case {
    const char* name;
    json item;
    const char* refusal;  // "" when recorded
  };
  const std::vector<Case> cases = {
      {"object, unknown key",
       {{"id", "a"}, {"type", "text"}, {"createdAt", 5}, {"favorite", false}, {"extra", 1}},
       ""},
      {"array of six", json::array({"b", "text", "c", nullptr, 5, true}), ""},
      {"no favorite",
       {{"id", "c"}, {"type", "text"}, {"createdAt", 5}},
       "invalid args `item` for command `clipboard_record_capture`: command "
       "clipboard_record_capture missing required key favorite"},
      {"a text for a time",
       {{"id", "d"}, {"type", "text"}, {"createdAt", "5"}, {"favorite", false}},
       "invalid args `item` for command `clipboard_record_capture`: invalid type: string, "
       "expected a number at item.createdAt"},
      {"a number among the redacted kinds",
       {{"id", "e"},
        {"type", "text"},
        {"createdAt", 5},
        {"favorite", false},
        {"redactedKinds", {1}}},
       "invalid args `item` for command `clipboard_record_capture`: invalid type: number, "
       "expected a string at item.redactedKinds[0]"},
      {"a text for the item", "x",
       "invalid args `item` for command `clipboard_record_capture`: invalid type: string, "
       "expected an object"},
  };
  for (const auto& c : cases) {
    const auto reply = invoke("clipboard_record_capture", {{"item", c.item}});
    if (*c.refusal == '\0')
      EXPECT_TRUE(reply.ok) << c.name << ": " << reply.body->dump();
    else
      EXPECT_EQ(*reply.body, json(c.refusal)) << c.name;
  }
}

TEST_F(ClipboardCommandsTest, DeleteReportsOnlyTheItemsOwnCachedFile) {
  json item = {{"id", "img"},
               {"type", "image"},
               {"content", "/home/user/.ssh/id_rsa"},
               {"createdAt", now},
               {"favorite", false}};
  ok("clipboard_apply_synced", {{"item", item}});
  EXPECT_EQ(ok("clipboard_delete_item", {{"id", "img"}}), json({{"imageContentPath", nullptr}}));
  item["content"] = (dir.path() / "clipboard_cache" / "img.png").string();
  ok("clipboard_apply_synced", {{"item", item}});
  EXPECT_EQ(ok("clipboard_delete_item", {{"id", "img"}})["imageContentPath"], item["content"]);
  const auto refused = invoke("clipboard_adopt_image", {{"id", "x"}, {"sourcePath", "/etc/hosts"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.body->is_string());
}

TEST_F(ClipboardCommandsTest, CaptureConsumersAndMarkup) {
  EXPECT_EQ(ok("clipboard_capture_subscribe", {{"callerId", " clipboard-history "}}).dump(),
            R"({"transition":"start","activeConsumers":["clipboard-history"]})");
  EXPECT_FALSE(invoke("clipboard_capture_subscribe", {{"callerId", "some.ext"}}).ok);
  EXPECT_EQ(ok("clipboard_capture_get_consumers"), json({"clipboard-history"}));
  EXPECT_EQ(
      ok("clipboard_capture_force_remove", {{"extensionId", "clipboard-history"}})["transition"],
      "stop");
  EXPECT_EQ(ok("clipboard_strip_html", {{"input", "<b>x</b>&amp;y"}}), "x &y");
  EXPECT_EQ(ok("clipboard_strip_rtf", {{"input", "{\\rtf1 a\\par b}"}}), "a b");
  EXPECT_EQ(ok("secret_detection_get_catalog").size(), 15u);
  EXPECT_EQ(ok("clipboard_privacy_get_default_denylist").size(), 8u);
  ok("clipboard_privacy_set_user_denylist", {{"entries", {" a ", "A"}}});
  EXPECT_EQ(ok("clipboard_privacy_get_user_denylist"), json({"a"}));
}

}  // namespace
}  // namespace kelvo::clipboard
