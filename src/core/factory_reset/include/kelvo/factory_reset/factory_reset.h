#pragma once
// The factory reset, in two halves so that nothing is deleted while files are
// open: a request only leaves the sentinel file "pending_factory_reset" in the
// data directory; the next start, before any store is opened, finds it, empties
// the data directories, and removes the key-store slots and paired browser
// tokens, so the program then starts as at its first installation.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/key_store.h"

namespace kelvo::app_state {
class AppLifecycle;
}

namespace kelvo::factory_reset {

inline constexpr std::string_view kSentinelName = "pending_factory_reset";
inline constexpr std::string_view kFactoryResetLogSource = "kelvo_lib::commands::factory_reset";

std::filesystem::path sentinel_path(const std::filesystem::path& data_dir);

// Writes the sentinel (an empty file, replacing any earlier one) and logs it.
// The caller then ends the process. Failures are Io errors.
Expected<void, AppError> request_factory_reset(const std::filesystem::path& data_dir);

// The paired browsers' tokens, as far as the reset needs them.
class PairedBrowserTokens {
 public:
  virtual ~PairedBrowserTokens() = default;
  virtual Expected<std::vector<std::string>, std::string> list_paired() = 0;
  virtual Expected<void, std::string> remove(const std::string& browser) = 0;
};

// How entries are deleted; tests replace it to make a deletion fail.
class EntryRemover {
 public:
  virtual ~EntryRemover() = default;
  virtual std::error_code remove_file(const std::filesystem::path& path);  // also links
  virtual std::error_code remove_tree(const std::filesystem::path& path);
};

// Entry names deleted before and after all others.
struct WipeOrder {
  std::vector<std::string> first;
  std::vector<std::string> last;
};

// Deletes every entry of `dir`: links as links, directories with their
// contents, regular files; other kinds (pipes, sockets, devices) are left. A
// missing directory is success; the first error stops the wipe.
Expected<void, std::error_code> wipe_dir_contents(const std::filesystem::path& dir,
                                                  const WipeOrder& order = {},
                                                  EntryRemover* remover = nullptr);

struct FactoryResetTargets {
  Expected<std::filesystem::path, std::string> data_dir;
  // Nothing when the local data directory cannot be resolved.
  std::optional<std::filesystem::path> local_data_dir;
  const platform::KeyStore* key_store = nullptr;
  // Nothing until the browser bridge exists; its step is then skipped.
  PairedBrowserTokens* browser_tokens = nullptr;
  EntryRemover* remover = nullptr;
};

// True when a reset was performed. Never fails: problems are logged.
bool perform_pending_factory_reset_if_marked(const FactoryResetTargets& targets);

// The "factory_reset" command: leaves the sentinel for the next start, then
// ends the application with code 0. When the sentinel cannot be written the
// error is returned and the application goes on.
kelvo::Expected<void, kelvo::AppError> factory_reset(const app_state::AppLifecycle& app);

}  // namespace kelvo::factory_reset
