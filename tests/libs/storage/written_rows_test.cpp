// The rows' JSON as replies and exports carry it, byte for byte: keys in
// their order, an absent member null or left out as each row has it.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"
#include "kelvo/storage/agents.h"
#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/extension_state.h"
#include "kelvo/storage/lan_allowed_hosts.h"
#include "kelvo/storage/notes.h"
#include "kelvo/storage/oauth_tokens.h"
#include "kelvo/storage/shortcuts.h"
#include "kelvo/storage/snippets.h"
#include "kelvo/storage/sticky_notes.h"

namespace kelvo::storage {
namespace {

// One row to serialize and the exact text it must give. The name only labels a failure.
struct Written {
  const char* row;
  // Each row struct is converted to Json while the table is being built, so the conversions under
  // test have already run before the loop starts. A new row type needs such a conversion to be
  // listed here.
  kelvo::Json value;
  // Compared with a compact dump, so spaces, key order and number form all count: 1.5 stays 1.5
  // and a whole 5 has no decimal point.
  const char* text;
};

// The cases fix how each type treats an absent member. A snippet leaves out keyword and
// redactedKinds, and a shortcut leaves out its unset member, while agents, threads, messages,
// captures, source apps and tokens write null. Empty lists are still written, as [], for example
// removedImagePaths in the clear result. Swapping one form for the other changes the bytes that
// readers of this JSON get.
TEST(WrittenRowsTest, EachRowWritesItsKeysInOrder) {
  namespace clip = clipboard;
  // Used twice: as a row of its own and as nextCursor inside the export page, where the same
  // object text must appear nested.
  const clip::Cursor cursor{1.5, "c"};
  // Members are given by position, so reordering the fields of a struct can silently shift values
  // here. The two snippets swap their true and false flags, which would expose pinned and
  // isPrivate being mixed up. The extension state holds "b" before "a" and must come out in that
  // order, so stored values keep their key order and are not sorted. Enumerators are written as
  // lower-case words, such as "clipboard", "hud" and "assistant".
  const Written cases[] = {
      {"lan host", lan_allowed_hosts::LanAllowedHost{"h", "e", "10.0.0.2", 8080, "NAS", 5},
       R"({"id":"h","extensionId":"e","host":"10.0.0.2","port":8080,"label":"NAS","createdAt":5})"},
      {"snippet",
       snippets::Snippet{"s", "k", "x", "n", 1.5, true, false, std::vector<std::string>{"email"}},
       R"({"id":"s","keyword":"k","expansion":"x","name":"n","createdAt":1.5,"pinned":true,)"
       R"("isPrivate":false,"redactedKinds":["email"]})"},
      {"snippet without keyword", snippets::Snippet{"s", {}, "x", "n", 1.5, false, true, {}},
       R"({"id":"s","expansion":"x","name":"n","createdAt":1.5,"pinned":false,"isPrivate":true})"},
      {"agent",
       agents::AgentRow{"a",
                        "A",
                        {},
                        "p",
                        "pr",
                        "m",
                        {"t"},
                        true,
                        agents::SilentInputSource::Clipboard,
                        agents::SilentOutputAction::Hud,
                        false,
                        ";",
                        1,
                        {}},
       R"({"id":"a","name":"A","description":null,"systemPrompt":"p","providerId":"pr",)"
       R"("modelId":"m","toolSelection":["t"],"silent":true,"inputSource":"clipboard",)"
       R"("outputAction":"hud","cacheResponses":false,"shortcodeTrigger":";","createdAt":1,)"
       R"("updatedAt":null})"},
      {"thread", agents::ThreadRow{"t", "a", {}, true, "pr", {}, 1, 2},
       R"({"id":"t","agentId":"a","title":null,"isPinned":true,"providerId":"pr","modelId":null,)"
       R"("createdAt":1,"updatedAt":2})"},
      {"message",
       agents::MessageRow{"m", "t", agents::MessageRole::Assistant, kelvo::Json::array(), 3, {}},
       R"({"id":"m","threadId":"t","role":"assistant","content":[],"createdAt":3,"runId":null})"},
      {"run origin", agents::RunOrigin{"a", "t"}, R"({"agentId":"a","threadId":"t"})"},
      {"extension state", extension_state::StateEntry{"k", {{"b", 1}, {"a", 2}}, 4},
       R"({"key":"k","value":{"b":1,"a":2},"updatedAt":4})"},
      {"cursor", cursor, R"({"createdAt":1.5,"id":"c"})"},
      {"capture", clip::CaptureResult{"i", {}, "p.png", true, {}, {"o"}},
       R"({"insertedId":"i","replacedId":null,"replacedImagePath":"p.png","favorite":true,)"
       R"("customTitle":null,"evictedIds":["o"]})"},
      {"count", clip::ClipboardCount{3, 1}, R"({"total":3,"favorites":1})"},
      {"clear", clip::ClearResult{{"a"}, {}}, R"({"removedIds":["a"],"removedImagePaths":[]})"},
      {"export page", clip::ExportPage{{}, cursor},
       R"({"items":[],"nextCursor":{"createdAt":1.5,"id":"c"}})"},
      {"initial page", clip::InitialPage{{}, {}, {}},
       R"({"favorites":[],"recent":[],"nextCursor":null})"},
      {"older page", clip::OlderPage{{}, {}}, R"({"items":[],"nextCursor":null})"},
      {"source app", clip::SourceAppSummary{"Term", {}, "u", 2},
       R"({"name":"Term","bundleId":null,"iconUrl":"u","count":2})"},
      {"merged text", clip::MergedText{"ab", 1}, R"({"text":"ab","skippedCount":1})"},
      {"note", notes::Note{"n", "T", "b", 1.5, 2.5, true},
       R"({"id":"n","title":"T","body":"b","createdAt":1.5,"updatedAt":2.5,"pinned":true})"},
      {"sticky note", sticky_notes::StickyNote{"n", 1.5, 2.5, 3.5, 4.5, 5.5},
       R"({"noteId":"n","x":1.5,"y":2.5,"width":3.5,"height":4.5,"createdAt":5.5})"},
      {"oauth token", oauth_tokens::OAuthToken{"a", {}, "Bearer", {"s"}, 9},
       R"({"accessToken":"a","refreshToken":null,"tokenType":"Bearer","scopes":["s"],)"
       R"("expiresAt":9})"},
      {"shortcut", shortcuts::ItemShortcut{"i", "o", "N", "app", "/p", {}, "ctrl+k", 1.5},
       R"({"id":"i","objectId":"o","itemName":"N","itemType":"app","itemPath":"/p",)"
       R"("shortcut":"ctrl+k","createdAt":1.5})"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the others. dump() returns a
  // std::string, so the comparison is by content and not by pointer.
  for (const auto& [row, value, text] : cases) EXPECT_EQ(value.dump(), text) << row;
}

}  // namespace
}  // namespace kelvo::storage
