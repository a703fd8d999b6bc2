#pragma once
// Snippet expansion in other programs: the keyword map the front end sends,
// the shortcodes extensions contribute, the key monitor that recognises them
// as the user types, and the paste that replaces a typed keyword.
//
// On a key the monitor tells the launcher window with "expand-snippet"
// ({"keywordLen", "expansion"}) or "shortcode-miss" ({"shortcode"}); the
// window resolves the text, puts it on the clipboard and calls
// `expand_and_paste`. The typed text is never logged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::app_state {
class AppState;
}
namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::storage {
class DataStore;
}
namespace kelvo::platform {
class GlobalKeyMonitor;
class KeySynthesiser;
}  // namespace kelvo::platform

namespace kelvo::snippets {

class ExpansionIndex;
class TypedBuffer;

// The typed buffer's size in characters, and so the longest keyword.
inline constexpr std::size_t kTypedBufferSize = 64;

// A shortcode key: the trigger, 1 to 32 of [a-z0-9_+-], the trigger again
// (lengths in bytes).
bool is_valid_shortcode_key(std::string_view key, std::string_view trigger);

class SnippetExpansion {
 public:
  using TextMap = std::map<std::string, std::string>;
  // Sends an event to the launcher window; must not block, since it runs on
  // the key monitor's thread.
  using EmitToMain = std::function<void(const std::string& event, const kelvo::Json& payload)>;
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  SnippetExpansion(std::shared_ptr<app_state::AppState> state,
                   std::shared_ptr<platform::GlobalKeyMonitor> monitor,
                   std::shared_ptr<platform::KeySynthesiser> synthesiser, EmitToMain emit,
                   Sleep sleep);
  ~SnippetExpansion();
  SnippetExpansion(const SnippetExpansion&) = delete;
  SnippetExpansion& operator=(const SnippetExpansion&) = delete;

  // Replaces the keyword map; a later pair with the same keyword wins.
  Expected<void, AppError> sync_snippets(const std::vector<std::pair<std::string, std::string>>&);
  // Replaces the extension's shortcodes whole; every key must pass
  // is_valid_shortcode_key with ":".
  Expected<void, AppError> contribute_shortcodes(const std::string& extension_id, TextMap map);
  Expected<void, AppError> revoke_shortcodes(const std::string& extension_id);
  // Replaces the triggers of shortcode-miss reports whole.
  Expected<void, AppError> set_shortcode_triggers(std::vector<std::string> triggers);

  // The key monitor and the synthesiser both work here.
  bool is_trusted();
  // Enabling starts the monitor the first time; a monitor that cannot
  // start is a Platform error and the next enable tries again.
  Expected<void, AppError> set_enabled(bool enabled);
  // BackSpace `keyword_len` times, then the paste chord. Refuses more than
  // the buffer can hold; a call while another runs posts nothing.
  Expected<void, AppError> expand_and_paste(std::uint32_t keyword_len);

  // The monitor's callbacks, public for the in-process benchmark.
  bool should_monitor() const;
  void on_char(char32_t c);
  void on_reset();
  void on_delete();

 private:
  void rebuild_index();
  std::shared_ptr<const ExpansionIndex> index() const;

  std::shared_ptr<app_state::AppState> state_;
  std::shared_ptr<platform::GlobalKeyMonitor> monitor_;
  std::shared_ptr<platform::KeySynthesiser> synthesiser_;
  EmitToMain emit_;
  Sleep sleep_;

  std::mutex start_mutex_;    // one monitor start at a time
  std::mutex rebuild_mutex_;  // a rebuild reads the maps and stores its index as one step
  mutable std::mutex index_mutex_;
  std::shared_ptr<const ExpansionIndex> index_;
  std::mutex buffer_mutex_;
  std::unique_ptr<TypedBuffer> buffer_;
};

// Manages SnippetExpansion on the X11 key monitor and synthesiser, with
// "expand-snippet" and "shortcode-miss" sent to the window "main".
void install(host::ManagedState& registry, const host::InstallEnv& env);

// The triggers of the silent agents that answer shortcode misses, distinct
// and non-blank, in row order; they replace the expansion's list.
Expected<void, AppError> sync_shortcode_triggers(SnippetExpansion& expansion,
                                                 const storage::DataStore& store);

// Loads the triggers from the registry's DataStore now and again on every
// "agents:changed"; a failed load leaves the list as it was. The start keeps
// its listener in the registry for the rest of the run.
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::snippets
