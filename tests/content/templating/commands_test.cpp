// "resolve_template" and "get_available_placeholders" through the router: the
// context's two JSON forms, the catalogue's shape, and the clipboard and the
// selection read from a real X server where xclip owns them.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "command_fixture.h"
#include "kelvo/host/install_env.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/clipboard_x11.h"
#include "kelvo/selection/selection.h"
#include "kelvo/templating/commands.h"
#include "private_xvfb.h"
#include "quiet_child.h"
#include "temp_directory.h"

namespace kelvo::templating {
namespace {

using kelvo::testing::on_path;

using storage::testing::run_child;

class TemplatingCommandsTest : public testing::CommandFixture {
 protected:
  TemplatingCommandsTest() { router.add(kTemplatingCommands); }

  // Both services are built on the same clipboard object, so {clipboard} and {selection} read from
  // one source. A test that leaves this call out has neither registered by the fixture.
  void use_clipboard(std::shared_ptr<platform::Clipboard> clipboard) {
    state.manage(clipboard);
    state.manage(std::make_shared<selection::SelectionReader>(clipboard));
  }

  // Uses EXPECT because a function that returns a value cannot use ASSERT. A refused command hands
  // back its error body, so the caller's comparison fails too.
  kelvo::Json resolve(const std::string& text, kelvo::Json context) {
    auto reply = invoke("resolve_template", {{"template", text}, {"context", context}});
    EXPECT_TRUE(reply.ok) << reply.body->dump();
    return *reply.body;
  }
};

TEST_F(TemplatingCommandsTest, ContextInBothForms) {
  // The object form is read by name: a null trigger counts as absent, so its placeholder stays,
  // and the unknown key "other" is ignored. The array form is read by position, query first and
  // trigger second.
  EXPECT_EQ(resolve("{query}/{trigger}", {{"query", "q"}, {"trigger", nullptr}, {"other", 1}}),
            "q/{trigger}");
  EXPECT_EQ(resolve("{query}/{trigger}", kelvo::Json::array({"q", "t"})), "q/t");
  EXPECT_EQ(resolve("{query}/{trigger}", kelvo::Json::array({nullptr, "t"})), "{query}/t");
  EXPECT_EQ(resolve("{query}", kelvo::Json::object()), "{query}");
}

TEST_F(TemplatingCommandsTest, RefusesMalformedArguments) {
  // In order: a context that is neither object nor array, arrays one short of and one over the two
  // expected entries, a query that is no string, no context at all, and a template that is no
  // string.
  const kelvo::Json refused[] = {
      {{"template", "x"}, {"context", "q"}},
      {{"template", "x"}, {"context", kelvo::Json::array({"q"})}},
      {{"template", "x"}, {"context", kelvo::Json::array({"q", "t", "u"})}},
      {{"template", "x"}, {"context", {{"query", 5}}}},
      {{"template", "x"}},
      {{"template", 5}, {"context", kelvo::Json::object()}},
  };
  for (const auto& args : refused) {
    auto reply = invoke("resolve_template", args);
    EXPECT_FALSE(reply.ok) << args.dump();
  }
  // A context of the wrong kind is reported with the name of the expected type, so changing that
  // name in the message breaks this check.
  auto reply = invoke("resolve_template", {{"template", "x"}, {"context", 7}});
  EXPECT_NE(reply.body->dump().find("struct TemplateContext"), std::string::npos)
      << reply.body->dump();
}

TEST_F(TemplatingCommandsTest, CatalogueShape) {
  auto reply = invoke("get_available_placeholders");
  ASSERT_TRUE(reply.ok);
  const auto& entries = *reply.body;
  // An ASSERT, because the checks below index as far as entry 7.
  ASSERT_EQ(entries.size(), 9u);
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"query", "trigger", "selected-text", "clipboard", "uuid",
                                           "date", "time", "date-time", "weekday"}));
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(
      entries[0].dump(),
      R"({"id":"query","label":"Search Query","token":"query","description":)"
      R"("The text typed in the search bar when running the portal","aliases":["Argument"]})");
  // An entry without aliases leaves the key out instead of sending null or an empty list.
  EXPECT_FALSE(entries[1].contains("aliases"));
  EXPECT_FALSE(entries[4].contains("aliases"));
  EXPECT_EQ(entries[2]["aliases"],
            kelvo::Json::array({"selection", "Selected Text", "selected-text"}));
  EXPECT_EQ(entries[7]["description"],
            "Today's date and time (supports format, e.g. {Date & Time format=\"YYYY-MM-DD "
            "HH:mm\"})");
}

TEST_F(TemplatingCommandsTest, WithoutAClipboardItsPlaceholdersStay) {
  EXPECT_EQ(resolve("{clipboard} {selection}", kelvo::Json::object()), "{clipboard} {selection}");
}

TEST_F(TemplatingCommandsTest, ClipboardAndSelectionFromTheFakeClipboard) {
  auto clipboard = std::make_shared<platform::FakeClipboard>();
  clipboard->copy_for_testing({.text = "copied"});
  clipboard->select_primary_for_testing("selected");
  use_clipboard(clipboard);
  EXPECT_EQ(resolve("{Clipboard}|{Selected Text}", kelvo::Json::object()), "copied|selected");
  // An empty selection is treated as none, so the placeholder stays instead of vanishing.
  clipboard->select_primary_for_testing("");
  EXPECT_EQ(resolve("{selection}", kelvo::Json::object()), "{selection}");
}

// What xclip reads back from the selection, "" when it has no owner.
std::string xclip_read(const std::string& display, const std::string& selection) {
  const std::string command =
      "xclip -display " + display + " -selection " + selection + " -o 2>/dev/null </dev/null";
  std::string out;
  // A failed popen also gives "", the same as no owner, so xclip_own just keeps polling.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// xclip stays behind as the owner of what it was given; through system(), so
// it holds no pipe of ours open. Its first process exits before the one left
// behind has taken the selection, so wait until the text reads back.
void xclip_own(const std::string& display, const std::string& selection, const std::string& text) {
  kelvo::testing::TempDir dir;
  const auto file = dir.path() / "in.txt";
  // The temporary stream closes at the end of the statement, so the text is written out before
  // xclip opens the file. The directory goes when this function returns; on success the text has
  // read back from the selection by then.
  std::ofstream(file) << text;
  const std::string command = "xclip -display " + display + " -selection " + selection + " -i '" +
                              file.string() + "' >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each round starts a new xclip and then sleeps 20 ms; the ten-second deadline ends the wait if
  // another text, or none, keeps coming back.
  while (xclip_read(display, selection) != text) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xclip never owned " << selection;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The server outlives every fixture: the clipboard the fixture's state holds
// would take the process down with Xlib's I/O error if its server went first.
class TemplatingX11Test : public TemplatingCommandsTest {
 protected:
  static void SetUpTestSuite() {
    // The pointer stays null when a tool is missing, and the test then skips itself.
    if (on_path("Xvfb") && on_path("xclip")) xvfb_ = new kelvo::testing::PrivateXvfb();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  static inline kelvo::testing::PrivateXvfb* xvfb_ = nullptr;
};

TEST_F(TemplatingX11Test, ClipboardAndPrimaryFromXclip) {
  if (!xvfb_) GTEST_SKIP() << "Xvfb or xclip is not installed";
  const std::string display = xvfb_->display();
  ASSERT_FALSE(display.empty());
  kelvo::testing::TempDir images;
  auto clipboard =
      platform::make_x11_clipboard({.display = display,
                                    .conversion_timeout = std::chrono::milliseconds(1500),
                                    .image_directory = images.path()});
  ASSERT_TRUE(clipboard);
  use_clipboard(clipboard);

  xclip_own(display, "clipboard", "from the clipboard");
  // The selected text carries a placeholder of its own, which must come out as written because
  // inserted text is not searched for the clipboard again. The two different strings also show
  // that neither selection is mistaken for the other.
  xclip_own(display, "primary", "from the selection {clipboard}");
  EXPECT_EQ(resolve("{clipboard} / {selection}", kelvo::Json::object()),
            "from the clipboard / from the selection {clipboard}");
}

}  // namespace
}  // namespace kelvo::templating
