// The hotkey commands: the key vocabulary, the item hotkeys, pausing while the
// front end records a chord, and the launcher chord. Registrations take effect
// on the main thread, where the synchronous ones run; the launcher chord's
// update is posted there and awaited, so no lock is held across the wait.

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "chords.h"
#include "kelvo/app_state/app_state.h"
#include "kelvo/base/log.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/global_shortcut_plugin.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/hotkeys/commands.h"
#include "kelvo/hotkeys/hotkey_service.h"
#include "kelvo/hotkeys/hotkeys.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::hotkeys {

namespace {

using app_state::AppState;
using host::GlobalShortcutPlugin;

// The modifier and key arrive as separate raw fields; the service joins them and puts them in
// canonical order.
struct ItemChordArgs {
  std::string object_id;
  std::string modifier;
  std::string key;
};
KELVO_FIELDS(ItemChordArgs, object_id, modifier, key);

struct ChordArgs {
  std::string modifier;
  std::string key;
};
KELVO_FIELDS(ChordArgs, modifier, key);

// Copies the shared views into strings the answer owns.
std::vector<std::string> get_valid_shortcut_keys() {
  const auto& names = hotkeys::valid_shortcut_keys();
  return {names.begin(), names.end()};
}

// The object id comes first in the arguments but last in the service call. All three are strings,
// so a swapped order could still compile.
ipc::Answer<void> register_item_shortcut_handler(const ItemChordArgs& args, AppState& state,
                                                 GlobalShortcutPlugin& plugin) {
  return hotkeys::register_item_shortcut({state, plugin}, args.modifier, args.key, args.object_id);
}

ipc::Answer<void> unregister_item_shortcut_handler(const ChordArgs& args, AppState& state,
                                                   GlobalShortcutPlugin& plugin) {
  return hotkeys::unregister_item_shortcut({state, plugin}, args.modifier, args.key);
}

// Only the plug-in's registrations go; the launcher chord and the item map stay in AppState, which
// is where resume_all_shortcuts finds what to register again.
ipc::Answer<void> pause_all_shortcuts_handler(AppState& state, GlobalShortcutPlugin& plugin) {
  return hotkeys::pause_all_shortcuts({state, plugin});
}
ipc::Answer<void> resume_all_shortcuts_handler(AppState& state, GlobalShortcutPlugin& plugin) {
  return hotkeys::resume_all_shortcuts({state, plugin});
}
// The launcher chord stays registered, so its hotkey keeps working while the item chords are off.
ipc::Answer<void> pause_user_shortcuts_handler(AppState& state, GlobalShortcutPlugin& plugin) {
  return hotkeys::pause_user_shortcuts({state, plugin});
}
ipc::Answer<void> resume_user_shortcuts_handler(AppState& state, GlobalShortcutPlugin& plugin) {
  return hotkeys::resume_user_shortcuts({state, plugin});
}

// Carries a launcher chord update to the main loop and brings its result back to the awaiting
// coroutine. Both commands that change the launcher chord go through here, so conflicts and
// refusals reach them in the same form.
boost::asio::awaitable<ipc::Answer<void>> update_on_main_thread(
    ChordArgs args, std::shared_ptr<AppState> state, std::shared_ptr<GlobalShortcutPlugin> plugin,
    std::shared_ptr<host::MainLoop> main_loop) {
  auto updated =
      host::await_callback<ipc::Answer<void>>([=](host::Completion<ipc::Answer<void>> done) {
        // Captured by value: the posted task runs later and holds its own copies of the arguments
        // and shared pointers, so it does not depend on this coroutine's frame.
        main_loop->post([=] {
          // The inner lambda runs at once, so capturing by reference is fine. It turns a
          // std::exception into an ordinary error answer; without that, the exception would leave
          // the main loop's task and skip the done call below.
          ipc::Answer<void> answer = [&]() -> ipc::Answer<void> {
            try {
              return hotkeys::update_launcher_shortcut({*state, *plugin}, args.modifier, args.key);
            } catch (const std::exception& e) {
              return kelvo::Unexpected(
                  AppError::other(std::string("hotkey update failed: ") + e.what()));
            }
          }();
          done(std::move(answer));
        });
      });
  ipc::Answer<void> answer = co_await std::move(updated);
  co_return answer;
}

// The parameters are taken by value because a coroutine outlives the expression that started it;
// references could dangle once it suspends.
boost::asio::awaitable<ipc::Answer<void>> update_global_shortcut(
    ChordArgs args, std::shared_ptr<AppState> state, std::shared_ptr<GlobalShortcutPlugin> plugin,
    std::shared_ptr<host::MainLoop> main_loop) {
  auto updated = update_on_main_thread(std::move(args), state, plugin, main_loop);
  ipc::Answer<void> answer = co_await std::move(updated);
  co_return answer;
}

boost::asio::awaitable<ipc::Answer<void>> initialize_shortcut_from_settings(
    ChordArgs args, std::shared_ptr<AppState> state, std::shared_ptr<GlobalShortcutPlugin> plugin,
    std::shared_ptr<host::MainLoop> main_loop) {
  // Logged before the call below, which moves the arguments away.
  kelvo::log_info("hotkeys",
                  "Initializing shortcut from settings: " + args.modifier + " + " + args.key);
  auto updated = update_on_main_thread(std::move(args), state, plugin, main_loop);
  ipc::Answer<void> answer = co_await std::move(updated);
  co_return answer;
}

// The saved chord lives in the front end's settings only.
hotkeys::ShortcutConfig get_persisted_shortcut() {
  // Answers "Alt" and "Space" whatever launcher chord AppState holds at that moment.
  return hotkeys::ShortcutConfig::default_config();
}

// Nothing is cached here, so the file checks run again on each call.
hotkeys::ShortcutBackendInfo get_shortcut_backend_info_handler(
    const hotkeys::DesktopSession& session) {
  return hotkeys::get_shortcut_backend_info(session);
}

}  // namespace

// Maps the names the front end calls to their handlers. The two coroutine commands are Async
// because they suspend until a main loop task has run. The handlers that call the plug-in directly
// are Sync, which keeps them on the main thread; making one Async would need the same posting that
// update_on_main_thread does.
const ipc::CommandSet kShortcutCommands = {
    {"get_valid_shortcut_keys", ipc::Sync, ipc::bind<&get_valid_shortcut_keys>},
    {"register_item_shortcut", ipc::Sync, ipc::bind<&register_item_shortcut_handler>},
    {"unregister_item_shortcut", ipc::Sync, ipc::bind<&unregister_item_shortcut_handler>},
    {"pause_all_shortcuts", ipc::Sync, ipc::bind<&pause_all_shortcuts_handler>},
    {"resume_all_shortcuts", ipc::Sync, ipc::bind<&resume_all_shortcuts_handler>},
    {"pause_user_shortcuts", ipc::Sync, ipc::bind<&pause_user_shortcuts_handler>},
    {"resume_user_shortcuts", ipc::Sync, ipc::bind<&resume_user_shortcuts_handler>},
    {"get_shortcut_backend_info", ipc::Sync, ipc::bind<&get_shortcut_backend_info_handler>},
    {"update_global_shortcut", ipc::Async, ipc::bind<&update_global_shortcut>},
    {"initialize_shortcut_from_settings", ipc::Async,
     ipc::bind<&initialize_shortcut_from_settings>},
    {"get_persisted_shortcut", ipc::Async, ipc::bind<&get_persisted_shortcut>},
};

}  // namespace kelvo::hotkeys
