// The Markdown export: its text and proposed name, and the command through the
// save dialog, the file system and the opener.

#include <fstream>
#include <iterator>

#include "command_fixture.h"
#include "kelvo/base/json.h"
#include "kelvo/host/dialog_plugin.h"
#include "kelvo/notes/commands.h"
#include "kelvo/notes/notes.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/opener.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes.h"
#include "temp_directory.h"

namespace kelvo::notes {
namespace {

using json = kelvo::Json;

// Checks the file name and the Markdown text as plain functions, then runs the export command
// against a real database. The fixture stores one note and shares the store, the key, a dialog
// with scripted answers and a fake opener with the command. A test queues the dialog's answer
// before it invokes the command, since the command asks for a path while it runs. Afterwards the
// test inspects the reply, the file, the recorded dialog requests and what the opener was told.
TEST(MarkdownTextTest, ProposedNamesAndHeadings) {
  struct Case {
    std::string title;
    std::string stem;
  };
  // Punctuation such as a colon, slash or question mark drops out and a run of blanks shrinks to
  // one space, so "Weekly: plan / ideas?" becomes "Weekly plan ideas". A title with nothing left
  // becomes "note". Names stop at 80, and a space left at the cut is trimmed, which gives 79.
  // Control characters count as blanks: the two in the last case become one space.
  const std::vector<Case> cases = {
      {"   ", "note"},
      {"  Weekly: plan / ideas?  ", "Weekly plan ideas"},
      {"a\tb\nc", "a b c"},
      {"???", "note"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(79, 'x') + " tail", std::string(79, 'x')},  // the cut lands on the space
      {"日本語 ✨ v1.2", "日本語 ✨ v1.2"},
      {"bell\x07\xC2\x85here", "bell here"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.title), c.stem) << c.title;

  // The heading trims the title but keeps the characters a file name loses. The body follows one
  // empty line, unchanged.
  EXPECT_EQ(note_to_markdown("  Weekly: plan / ideas?  ", "body\n"),
            "# Weekly: plan / ideas?\n\nbody\n");
  EXPECT_EQ(note_to_markdown("Plan", ""), "# Plan\n\n");
  // A blank title gives no heading at all, and the body keeps its outer spaces.
  EXPECT_EQ(note_to_markdown(" \t", " body "), " body ");
  EXPECT_EQ(note_to_markdown("a\tb", ""), "# a\tb\n\n");
}

class ExportCommandTest : public testing::CommandFixture {
 protected:
  ExportCommandTest() {
    router.add(notes::kNotesCommands);
    auto store = storage::DataStore::initialize(dir.path());
    data = std::make_shared<storage::DataStore>(*store);
    state.manage(data);
    // Filled before its two uses: the command decrypts with the key from the state, so the note
    // below must be written with the same bytes.
    key.fill(4);
    state.manage(std::make_shared<platform::KeystoreState>(platform::DataKey(key), false));
    state.manage(dialog);
    // The state is looked up by type, so the fake goes in as the interface the command asks for.
    state.manage(std::static_pointer_cast<platform::Opener>(opener));
    auto connection = data->conn();
    EXPECT_TRUE(storage::notes::upsert(
        **connection, {"n1", "  Weekly: plan / ideas?  ", "- one\n- two", 1, 1, false}, key));
  }
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  kelvo::testing::TempDir dir;
  std::shared_ptr<storage::DataStore> data;
  std::array<std::uint8_t, 32> key{};
  std::shared_ptr<host::DialogPlugin> dialog = std::make_shared<host::DialogPlugin>();
  std::shared_ptr<platform::FakeOpener> opener = std::make_shared<platform::FakeOpener>();
};

TEST_F(ExportCommandTest, WritesTheChosenFileWholeAndRevealsIt) {
  const auto target = dir.path() / "out.md";
  {
    std::ofstream old(target);
    // Longer than the exported text, so a write that did not replace the whole file would leave a
    // tail and fail the comparison.
    old << std::string(5000, 'o');
  }
  dialog->queue_answer_for_testing({true, {target}});
  auto reply = invoke("note_export_markdown", {{"id", "n1"}});
  ASSERT_TRUE(reply.ok) << reply.body->dump();
  EXPECT_EQ(*reply.body, target.string());
  EXPECT_EQ(read(target), "# Weekly: plan / ideas?\n\n- one\n- two");
  const auto requests = dialog->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, host::DialogKind::Save);
  EXPECT_EQ(requests[0].file_name, "Weekly plan ideas.md");
  EXPECT_EQ(requests[0].filters, (std::vector<host::DialogFilter>{{"Markdown", {"md"}}}));
  EXPECT_EQ(opener->opened(),
            (std::vector<platform::FakeOpener::Opened>{{"reveal", target.string(), {}}}));
  // A temporary file left beside the target would be found here by its name.
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().find(".tmp") != std::string::npos)
      leftovers.push_back(entry.path().string());
  EXPECT_TRUE(leftovers.empty());
}

TEST_F(ExportCommandTest, CancelMissingNoteAndWriteFailure) {
  // No answer is queued, and the dialog then counts as cancelled: the command succeeds with null.
  auto cancelled = invoke("note_export_markdown", {{"id", "n1"}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(*cancelled.body, nullptr);

  auto missing = invoke("note_export_markdown", {{"id", "ghost"}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ((*missing.body)["kind"], "not_found");
  EXPECT_EQ(dialog->requests().size(), 1u);  // no dialog for a missing note

  // A regular file stands where the path needs a directory, so "file/sub/out.md" cannot be
  // created.
  const auto blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  dialog->queue_answer_for_testing({true, {blocker / "sub" / "out.md"}});
  auto unwritable = invoke("note_export_markdown", {{"id", "n1"}});
  ASSERT_FALSE(unwritable.ok);
  EXPECT_NE(unwritable.body->dump().find("Failed to write note file: "), std::string::npos)
      << unwritable.body->dump();
  // None of the three outcomes produced a file, so nothing may have been revealed.
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(ExportCommandTest, ExportsNotesOfTensOfMegabytes) {
  const std::string body(24u << 20, 'z');
  {
    auto connection = data->conn();
    ASSERT_TRUE(storage::notes::upsert(**connection, {"big", "Big", body, 1, 1, false}, key));
  }
  const auto target = dir.path() / "big.md";
  dialog->queue_answer_for_testing({true, {target}});
  auto reply = invoke("note_export_markdown", {{"id", "big"}});
  ASSERT_TRUE(reply.ok);
  // The heading "# Big" and its two line breaks take 7 bytes, so the file has 25165824 + 7 =
  // 25165831.
  EXPECT_EQ(std::filesystem::file_size(target), body.size() + 7);
}

}  // namespace
}  // namespace kelvo::notes
