// The launcher shell's desktop commands through their command sets.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <future>

#include "command_sets.h"
#include "kelvo/app_events/app_events.h"
#include "kelvo/app_events/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/autostart.h"
#include "kelvo/host/install_env.h"
#include "kelvo/ipc/router.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/process.h"
#include "kelvo/system_settings/commands.h"
#include "kelvo/system_settings/system_settings.h"
#include "temp_directory.h"

namespace kelvo {
namespace {

using extension_permissions::ExtensionPermissionRegistry;

// Gives an empty string for a successful reply. A failed one yields its message field when the
// body is an object, and otherwise the whole body as JSON text, so a failed expectation still
// prints something useful.
std::string error_text(const host::IpcReply& reply) {
  if (reply.ok) return {};
  return reply.body->is_object() ? reply.body->value("message", reply.body->dump())
                                 : reply.body->dump();
}

// Sets an environment variable for one test, restoring it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may stop being
    // valid once the variable changes. A null pointer leaves old_ empty, which records that the
    // variable was unset.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist before is removed again rather than left as an empty string,
  // since code that reads the environment can tell the two apart.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a bare pointer and used again in the destructor, so the name passed in must outlive
  // this object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Routes real command sets to a fake list of running applications and an in-memory permission
// registry. Two extensions are registered with different permissions: ext.reader holds
// application:read and files:read, while ext.watcher holds app:frontmost-watch. A test picks one
// of them to get a grant or a refusal.
class DesktopCommands : public ::testing::Test {
 protected:
  DesktopCommands() {
    for (const auto* set : {&app_events::kAppEventCommands, &commands::kEnvironmentCommands,
                            &system_settings::kSettingsPaneCommands, &commands::kSystemCommands})
      router.add(*set);
    state.manage(permissions);
    // The cast makes the fake managed under its interface type instead of its own, as state is
    // looked up by type.
    state.manage(std::static_pointer_cast<platform::AppPresenceQuery>(presence));
    app_events::install(state, env);
    permissions->register_permissions("ext.reader", {"application:read", "files:read"}, {});
    permissions->register_permissions("ext.watcher", {"app:frontmost-watch"}, {});
  }

  // Sends a command as the window "main" and waits for the answer. The callback fulfils a promise
  // and get() blocks until then, so a command finishing on another thread still reads like a plain
  // call. The wait also keeps the captured promise alive until the reply has come; a command that
  // never replied would hang the test here.
  host::IpcReply invoke(const std::string& command, kelvo::Json args = kelvo::Json::object()) {
    std::promise<host::IpcReply> reply;
    EXPECT_TRUE(router.handle({"main", "kelvo://localhost/", command,
                               std::make_shared<const kelvo::Json>(std::move(args))},
                              [&](host::IpcReply r) { reply.set_value(std::move(r)); }));
    return reply.get_future().get();
  }

  // Declaration order matters from here on: the initialisers of env and router use the state,
  // runtime, paths and variables declared above them. Members are destroyed in reverse, so router
  // and env go before the things they were built from.
  host::ManagedState state;
  host::AsyncRuntime runtime{host::AsyncRuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
  host::AppPaths paths;
  // Stays empty; the path test below changes the process environment with ScopedEnv instead.
  std::map<std::string, std::string> variables;
  const host::InstallEnv env{paths,   variables,          nullptr,
                             runtime, runtime.blocking(), runtime.coroutines()};
  ipc::Router router{
      state, runtime, {.coroutines = &runtime.coroutines(), .blocking = &runtime.blocking()}};
  std::shared_ptr<ExtensionPermissionRegistry> permissions =
      std::make_shared<ExtensionPermissionRegistry>();
  std::shared_ptr<platform::FakeAppPresence> presence =
      std::make_shared<platform::FakeAppPresence>();
};

// The id is compared exactly: another letter case or surrounding spaces give a plain false, and
// just a blank id is a validation error. The extension id "kelvo" passes although the fixture
// registers no permissions for it, whereas ext.unknown is refused as unregistered. ext.watcher is
// registered but lacks the permission that ext.reader has.
TEST_F(DesktopCommands, AppIsRunningChecksPermissionThenTheExactId) {
  presence->set_running({{.pid = 5, .name = "a", .executable = {}, .bundle_id = "org.a.desktop"}});
  struct Case {
    kelvo::Json args;
    // Empty when the command must fail; error then holds a part of the expected message.
    std::optional<bool> answer;
    std::string error;
  } cases[] = {
      {{{"bundleId", "org.a.desktop"}}, true, ""},
      {{{"bundleId", "ORG.A.desktop"}}, false, ""},
      {{{"bundleId", " org.a.desktop "}}, false, ""},
      {{{"bundleId", "org.a.desktop"}, {"extensionId", "kelvo"}}, true, ""},
      {{{"bundleId", "org.a.desktop"}, {"extensionId", "ext.reader"}}, true, ""},
      {{{"bundleId", "   "}}, {}, "Validation error: bundleId must be non-empty"},
      {{{"bundleId", "x"}, {"extensionId", "ext.watcher"}}, {}, "Permission denied"},
      {{{"bundleId", "x"}, {"extensionId", "ext.unknown"}}, {}, "not registered"},
  };
  for (const auto& c : cases) {
    auto reply = invoke("app_is_running", c.args);
    if (c.answer) {
      ASSERT_TRUE(reply.ok) << c.args.dump() << error_text(reply);
      EXPECT_EQ(*reply.body, *c.answer) << c.args.dump();
    } else {
      ASSERT_FALSE(reply.ok) << c.args.dump();
      EXPECT_NE(error_text(reply).find(c.error), std::string::npos) << error_text(reply);
    }
  }
}

// Walks one subscription through its life: refused requests first, then a good one, refused
// removals, the owner's removal and a repeat of it. Event type names are case-sensitive, so
// "LAUNCHED" and "x" leave no valid type. ext.reader sends an empty list but is told "Permission
// denied", which shows that the permission is checked before the types.
TEST_F(DesktopCommands, SubscribeAndUnsubscribe) {
  struct Case {
    kelvo::Json args;
    std::string error;
  } refusals[] = {
      {{{"eventTypes", {"launched"}}}, "extensionId required for subscribe"},
      {{{"extensionId", "ext.watcher"}, {"eventTypes", {"LAUNCHED", "x"}}},
       "at least one valid event type required"},
      {{{"extensionId", "ext.reader"}, {"eventTypes", kelvo::Json::array()}}, "Permission denied"},
  };
  for (const auto& c : refusals) {
    auto reply = invoke("app_events_subscribe", c.args);
    ASSERT_FALSE(reply.ok) << c.args.dump();
    EXPECT_NE(error_text(reply).find(c.error), std::string::npos) << error_text(reply);
  }

  // One recognised name is enough. "Launched" with a capital is not a type name, yet it does not
  // fail the call.
  auto subscribed = invoke("app_events_subscribe", {{"extensionId", "ext.watcher"},
                                                    {"eventTypes", {"launched", "Launched"}}});
  ASSERT_TRUE(subscribed.ok) << error_text(subscribed);
  const std::string id = subscribed.body->get<std::string>();

  // This refusal and the next must leave the subscription in place, because the owner's removal
  // after them has to succeed. Even "kelvo", which needed no registration for app_is_running, may
  // not remove another extension's subscription.
  auto no_id = invoke("app_events_unsubscribe", {{"subscriptionId", id}});
  EXPECT_NE(error_text(no_id).find("extensionId required for unsubscribe"), std::string::npos);
  auto foreign =
      invoke("app_events_unsubscribe", {{"extensionId", "kelvo"}, {"subscriptionId", id}});
  EXPECT_NE(error_text(foreign).find("different extension"), std::string::npos);
  auto done =
      invoke("app_events_unsubscribe", {{"extensionId", "ext.watcher"}, {"subscriptionId", id}});
  ASSERT_TRUE(done.ok) << error_text(done);
  EXPECT_TRUE(done.body->is_null());
  // The first removal dropped the id, so repeating it is an error rather than a silent success.
  auto again =
      invoke("app_events_unsubscribe", {{"extensionId", "ext.watcher"}, {"subscriptionId", id}});
  EXPECT_NE(error_text(again).find("is not active"), std::string::npos);
}

TEST_F(DesktopCommands, EnvironmentPathsFollowXdgAndReplaceBadBytes) {
  // The byte E9 on its own is not valid UTF-8 and could not go into JSON as it stands. The reply
  // carries U+FFFD in its place, the bytes EF BF BD, in both paths built from HOME.
  ScopedEnv home("HOME", "/home/caf\xe9");
  ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
  // The XDG rules accept absolute paths only, so this value is ignored and config falls back to
  // .config under HOME. XDG_DATA_HOME is absolute and supplies both appData and localAppData.
  ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
  auto reply = invoke("environment_get_paths");
  ASSERT_TRUE(reply.ok) << error_text(reply);
  EXPECT_EQ(reply.body->dump(),
            "{\"home\":\"/home/caf\xEF\xBF\xBD\",\"appData\":\"/xdg/data\","
            "\"localAppData\":\"/xdg/data\",\"config\":\"/home/caf\xEF\xBF\xBD/.config\"}");
  // A call that names no extension passed above, and so does ext.reader. ext.watcher has neither
  // of the reader's permissions and is refused.
  EXPECT_TRUE(invoke("environment_get_paths", {{"extensionId", "ext.reader"}}).ok);
  auto refused = invoke("environment_get_paths", {{"extensionId", "ext.watcher"}});
  EXPECT_NE(error_text(refused).find("Permission denied"), std::string::npos);
}

// A stand-in "xdg-open" first on PATH records its arguments and exits as told.
class SettingsPaneCommands : public DesktopCommands {
 protected:
  SettingsPaneCommands() {
    const auto script = dir / "xdg-open";
    // The script appends each argument on a line of its own, so the log shows both how often it
    // ran and with what. It reads its exit status from a file on each run, which lets a test
    // change the answer by rewriting that file.
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + log.string() +
                                    "\"\nexit \"$(cat \"" + code.string() + "\")\"\n");
    ::chmod(script.c_str(), 0755);
    state.manage(platform::make_linux_opener());
    system_settings::install(state, env);
  }
  // Declared first because log, code and path are built from it. In reverse order, PATH is
  // restored before the directory object is destroyed.
  testing::TempDir dir;
  std::filesystem::path log = dir / "opened.log";
  std::filesystem::path code = dir / "exit-code";
  ScopedEnv path{"PATH", dir.path().string() + ":" + std::getenv("PATH")};
};

TEST_F(SettingsPaneCommands, OnlyAllowedPanesReachTheOpenerWhoseExitDecides) {
  // The opener's exit status becomes the answer: 0 gives true and 1 gives false. A failing opener
  // is still a successful command, so reply.ok holds in both rounds.
  for (const char* exit_code : {"0", "1"}) {
    testing::write_file(code, exit_code);
    auto reply = invoke("open_settings_pane", {{"bundleId", "com.apple.Sound-Settings.extension"}});
    ASSERT_TRUE(reply.ok) << error_text(reply);
    EXPECT_EQ(*reply.body, std::string(exit_code) == "0");
  }
  // Another letter case, a leading space and a string that is no pane id at all: each answers
  // false without an error.
  for (const char* refused :
       {"com.apple.sound-settings.extension", " com.apple.Sound-Settings.extension", "rm -rf /"}) {
    auto reply = invoke("open_settings_pane", {{"bundleId", refused}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(*reply.body, false);
  }
  // Two lines for the two allowed calls prove that none of the three refused ids started the
  // opener. The pane id arrives behind the URL scheme as a single argument.
  EXPECT_EQ(testing::read_file(log),
            "x-apple.systempreferences:com.apple.Sound-Settings.extension\n"
            "x-apple.systempreferences:com.apple.Sound-Settings.extension\n");
}

// Launch at login that can be told what its query answers after a change.
class ScriptedLaunchAtLogin final : public host::LaunchAtLogin {
 public:
  // A set query_fails wins over everything else, then a scripted reads_back, and with neither set
  // the answer is what enable or disable last stored.
  kelvo::Expected<bool, kelvo::AppError> query() const override {
    if (query_fails) return kelvo::Unexpected(kelvo::AppError::io("no session"));
    return reads_back.value_or(enabled);
  }
  kelvo::Expected<void, kelvo::AppError> enable() const override {
    enabled = true;
    // Counts calls rather than changes of value, so a test can tell that the command left the
    // login entry alone.
    ++changes;
    return {};
  }
  kelvo::Expected<void, kelvo::AppError> disable() const override {
    enabled = false;
    ++changes;
    return {};
  }
  // Mutable because the overridden enable and disable are const and still have to record what they
  // did.
  mutable bool enabled = false;
  mutable int changes = 0;
  bool query_fails = false;
  // When set, query returns this whatever was enabled, which imitates a system that accepts a
  // change without applying it.
  std::optional<bool> reads_back;
};

TEST_F(DesktopCommands, AutostartIsSetFromTheSettingAndVerified) {
  auto login = std::make_shared<ScriptedLaunchAtLogin>();
  state.manage(std::static_pointer_cast<host::LaunchAtLogin>(login));

  // Login launch is already off, so the command must succeed without calling enable or disable.
  auto off = invoke("initialize_autostart_from_settings", {{"enable", false}});
  ASSERT_TRUE(off.ok) << error_text(off);
  EXPECT_EQ(login->changes, 0);

  login->query_fails = true;  // counts as off: enables, then the check fails too
  auto failing = invoke("initialize_autostart_from_settings", {{"enable", true}});
  EXPECT_EQ(login->changes, 1);
  EXPECT_NE(error_text(failing).find("Failed to set autostart: expected true, got false"),
            std::string::npos);
  // The status command passes the same failing query on as an error, where the initialising
  // command took it for "off".
  EXPECT_NE(error_text(invoke("get_autostart_status")).find("Failed to get autostart status"),
            std::string::npos);

  login->query_fails = false;
  // The earlier call did set this to true although its check failed, so it is put back before the
  // next case.
  login->enabled = false;
  login->reads_back = false;  // says yes, reads false
  auto lying = invoke("initialize_autostart_from_settings", {{"enable", true}});
  EXPECT_NE(error_text(lying).find("Failed to set autostart: expected true, got false"),
            std::string::npos);

  // With the script gone, query tells the truth again. enabled is still true from the call before,
  // so both the command and the status query find autostart on.
  login->reads_back.reset();
  auto on = invoke("initialize_autostart_from_settings", {{"enable", true}});
  ASSERT_TRUE(on.ok) << error_text(on);
  EXPECT_EQ(*invoke("get_autostart_status").body, true);
}

TEST(AutostartEntry, PassesDesktopFileValidate) {
  testing::TempDir dir;
  // The program path contains a space, which separates arguments in an Exec line unless the path
  // is quoted.
  host::Autostart autostart(dir.path(), "/opt/Kelvo App/kelvo", {"--hidden"});
  ASSERT_TRUE(autostart.enable());
  auto checked = platform::run(
      platform::ProcessSpec::of("desktop-file-validate", {autostart.entry_path().string()}));
  // The skip returns from the test, so without the validator the query check at the end does not
  // run either.
  if (!checked) GTEST_SKIP() << "desktop-file-validate is not installed";
  EXPECT_EQ(checked->exit_code, 0) << checked->stdout_text << checked->stderr_text;
  EXPECT_EQ(autostart.query().value(), true);
}

}  // namespace
}  // namespace kelvo
