// The clipboard plug-in's commands over the X11 clipboard, with xclip as the
// other application, under a private Xvfb. Skipped only when Xvfb or xclip is
// not installed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "child_process.h"
#include "kelvo/app/application.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/platform/clipboard_x11.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/platform/notification_backend.h"
#include "private_xvfb.h"
#include "quiet_child.h"
#include "temp_directory.h"

namespace kelvo::testing {
namespace {

using json = kelvo::Json;
using storage::testing::run_child;

// Builds the whole application on a real X11 clipboard and checks its plug-in commands against
// xclip, a separate client of the same display. One X server serves the suite, while each test
// gets its own directory, clipboard and application. A test sends commands through call, which
// waits for the reply, and uses xclip_copy and xclip_paste to take or read the same selection from
// outside. Both directions therefore cross the X server rather than a cache inside the
// application.
class ClipboardPluginX11Test : public ::testing::Test {
 protected:
  // The server outlives every fixture and the clipboard connections they hold.
  static void SetUpTestSuite() {
    // When either program is missing the pointer stays null, and SetUp takes that as the sign to
    // skip.
    if (on_path("Xvfb") && on_path("xclip")) xvfb_ = new PrivateXvfb();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!xvfb_ || xvfb_->display().empty()) GTEST_SKIP() << "Xvfb or xclip is not installed";
    std::filesystem::create_directory(images_);
    // Replaces the mode the umask produced, so that the owner alone can enter the directory where
    // image copies land.
    std::filesystem::permissions(images_, std::filesystem::perms::owner_all);
    clipboard_ =
        platform::make_x11_clipboard({.display = xvfb_->display(), .image_directory = images_});
    ASSERT_TRUE(clipboard_);
    // The application as `kelvo` builds it, on this display's clipboard; plug-in
    // calls need neither its windows nor its start-up.
    app::AppEnvironment env;
    env.paths = host::app_paths_under(root_.path());
    env.args = {"/usr/bin/kelvo"};
    env.cwd = root_.path().string();
    env.clock = std::make_shared<SystemClock>();
    env.platform.clipboard = clipboard_;
    env.platform.notifications = std::make_shared<platform::FakeNotificationBackend>();
    env.key_store = std::make_shared<platform::FakeKeyStore>();
    env.single_instance = false;
    env.ipc_socket = false;
    env.install_log_sink = false;
    auto built = app::Application::build(std::move(env));
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(std::get<std::unique_ptr<app::Application>>(*built));
  }

  // Turns the callback reply into a return value: the callback fills a promise and reply.get()
  // blocks until it has, with no time limit. The promise is shared because the callback keeps its
  // own reference to it. A refusal comes back as the error side, carrying the reply body.
  kelvo::Expected<json, json> call(const std::string& command, const json& args) {
    auto replied = std::make_shared<std::promise<host::IpcReply>>();
    auto reply = replied->get_future();
    app_->invoke({"main", "kelvo-app://localhost/index.html", "plugin:clipboard-x|" + command,
                  std::make_shared<const json>(args)},
                 [replied](host::IpcReply answer) { replied->set_value(std::move(answer)); });
    const auto answer = reply.get();
    if (!answer.ok) return kelvo::Unexpected(*answer.body);
    return *answer.body;
  }

  // xclip takes the clipboard with `bytes` under `type` and stays as its owner.
  void xclip_copy(const std::string& type, const std::string& bytes) {
    const auto file = root_.path() / "copied.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // xclip opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    // Read before xclip starts; taken later, the count could already include the copy and the wait
    // below would see no change.
    const auto before = clipboard_->change_count();
    ASSERT_EQ(run_quietly({"xclip", "-display", xvfb_->display(), "-selection", "clipboard", "-t",
                           type, "-i", file.string()}),
              0);
    // The clipboard learns of a new owner with some delay, so poll for up to 200 rounds of 10 ms,
    // about two seconds.
    for (int i = 0; i < 200 && clipboard_->change_count() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(clipboard_->change_count(), before) << "the copy was not noticed";
  }

  std::string xclip_paste(const std::string& type) {
    return run_child(
               {"xclip", "-display", xvfb_->display(), "-selection", "clipboard", "-o", "-t", type})
        .out;
  }

  static inline PrivateXvfb* xvfb_ = nullptr;
  TempDir root_;
  // Computed from root_, so it has to be declared after it. Members are destroyed in reverse
  // order, so the application goes first and the directory last.
  std::filesystem::path images_ = root_.path() / "images";
  std::shared_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<app::Application> app_;
};

TEST_F(ClipboardPluginX11Test, XclipReadsWhatAPageWritesAndThePageReadsWhatXclipCopies) {
  ASSERT_TRUE(call("write_text", {{"text", "grüße über X11"}}));
  EXPECT_EQ(xclip_paste("UTF8_STRING"), "grüße über X11");

  ASSERT_TRUE(call("write_html", {{"html", "<b>fett</b> & <i>kursiv</i>"}, {"text", "fett"}}));
  EXPECT_EQ(xclip_paste("text/html"), "<b>fett</b> & <i>kursiv</i>");
  EXPECT_EQ(xclip_paste("UTF8_STRING"), "fett");
  EXPECT_EQ(call("has_html", json::object()).value_or(json()), true);

  xclip_copy("UTF8_STRING", "von xclip kopiert");
  EXPECT_EQ(call("read_text", json::object()).value_or(json()), "von xclip kopiert");
  EXPECT_EQ(call("has_text", json::object()).value_or(json()), true);
  EXPECT_EQ(call("has_html", json::object()).value_or(json()), false);
  // The fallback "unset" tells a refused call from a successful one that answers null, which is
  // what missing HTML gives.
  EXPECT_EQ(call("read_html", json::object()).value_or(json("unset")), json(nullptr));
}

TEST_F(ClipboardPluginX11Test, AnImageXclipCopiesIsHandedOverOnlyToReadImage) {
  // Filler follows the eight signature bytes, 300008 bytes in all and no decodable picture, so the
  // content has to pass through unchanged.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300000, '\x07');
  xclip_copy("image/png", png);
  EXPECT_EQ(call("has_image", json::object()).value_or(json()), true);
  // Reading anything else leaves no copy of the image behind.
  EXPECT_EQ(call("read_text", json::object()).value_or(json("unset")), json(nullptr));
  EXPECT_TRUE(std::filesystem::is_empty(images_));

  // The command answers with the path of a file, not with the bytes.
  auto path = call("read_image", json::object());
  ASSERT_TRUE(path && path->is_string()) << (path ? *path : path.error());
  const std::filesystem::path file = path->get<std::string>();
  EXPECT_EQ(file.parent_path(), images_);
  std::ifstream in(file, std::ios::binary);
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print both 300 kB strings.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == png);
}

}  // namespace
}  // namespace kelvo::testing
