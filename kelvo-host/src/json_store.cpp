/*
 * Keeps a JSON object in memory, one shared immutable value per key, and writes the whole object
 * to its file when asked. Loading fills the map from disk and falls back to an empty store when
 * the file is absent, unreadable or not an object. set(), remove() and clear() change memory only,
 * so save() must follow to persist them; update() changes and saves under one lock. StorePlugin
 * hands out one shared store per normalised file name, so callers naming the same file see the
 * same values.
 */
#include "kelvo/host/json_store.h"

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/base/small_file.h"

namespace kelvo::host {
namespace {

constexpr const char* kStoreLogSource = "kelvo::store";

// Moves a file we cannot read out of the way, under a name no other bad
// file has taken, so that saving never destroys what the user had.
void set_aside(const std::filesystem::path& path) {
  // Takes the first free name: if both "a.json.corrupt" and "a.json.corrupt-1" exist, the file
  // becomes "a.json.corrupt-2". An error from exists() also ends the search, and the rename then
  // decides the outcome.
  auto target = path;
  target += ".corrupt";
  std::error_code error;
  for (int n = 1; std::filesystem::exists(target, error); ++n) {
    target = path;
    target += ".corrupt-" + std::to_string(n);
  }
  std::filesystem::rename(path, target, error);
  if (error) {
    kelvo::log_warn(kStoreLogSource,
                    "[store] cannot move aside " + path.string() + ": " + error.message());
  } else {
    kelvo::log_warn(kStoreLogSource,
                    "[store] moved unreadable " + path.string() + " to " + target.string());
  }
}

}  // namespace

JsonStore::JsonStore(std::filesystem::path path) : path_(std::move(path)) {}

std::shared_ptr<JsonStore> JsonStore::open(std::filesystem::path path) {
  std::shared_ptr<JsonStore> store(new JsonStore(std::move(path)));
  store->reload();
  return store;
}

void JsonStore::reload() {
  std::lock_guard lock(mutex_);
  load_locked();
}

// Needs mutex_ held by the caller. The counter goes up before any early return, because the old
// values are dropped however the load ends.
void JsonStore::load_locked() {
  changes_.fetch_add(1, std::memory_order_release);
  values_.clear();
  std::error_code error;
  auto status = std::filesystem::status(path_, error);
  if (!std::filesystem::exists(status)) return;  // no file yet: an empty store
  const auto text = read_small_file(path_, {.regular_only = true});
  if (!text) {
    // Not a content problem: leave it where it is, saving will report it.
    kelvo::log_warn(kStoreLogSource, "[store] cannot read " + path_.string() + "; starting empty");
    return;
  }
  auto parsed = kelvo::parse_json_or_discarded(*text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    kelvo::log_warn(kStoreLogSource,
                    "[store] " + path_.string() + " is not a JSON object; starting empty");
    set_aside(path_);
    return;
  }
  for (auto& [key, value] : parsed.items()) {
    values_[key] = std::make_shared<const kelvo::Json>(std::move(value));
  }
}

std::optional<kelvo::Json> JsonStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it->second;
}

bool JsonStore::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

std::vector<std::string> JsonStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [key, value] : values_) result.push_back(key);
  return result;
}

void JsonStore::set(const std::string& key, kelvo::Json value) {
  // Built before the lock is taken, so other callers do not wait for the allocation.
  auto shared = std::make_shared<const kelvo::Json>(std::move(value));
  std::lock_guard lock(mutex_);
  values_[key] = std::move(shared);
  changes_.fetch_add(1, std::memory_order_release);
}

bool JsonStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Counted even when the key is absent, so a higher count does not prove that the contents
  // differ.
  changes_.fetch_add(1, std::memory_order_release);
  return values_.erase(key) > 0;
}

void JsonStore::clear() {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_release);
  values_.clear();
}

kelvo::Expected<bool, kelvo::AppError> JsonStore::update(const std::string& key,
                                                         const Change& change) {
  // Held across the read, the callback and the save, so no other caller's change can slip in
  // between and be lost.
  std::lock_guard lock(mutex_);
  std::optional<kelvo::Json> value;
  if (auto it = values_.find(key); it != values_.end()) value = *it->second;
  // The callback works on a copy. Returning false or leaving the value empty drops that copy:
  // nothing is stored, counted or saved, and a key cannot be removed this way.
  if (!change(value) || !value) return false;
  values_[key] = std::make_shared<const kelvo::Json>(std::move(*value));
  changes_.fetch_add(1, std::memory_order_release);
  // On a failed save the new value stays in memory, so a later save() tries to write it again.
  if (auto saved = save_locked(); !saved) return kelvo::Unexpected(std::move(saved).error());
  return true;
}

kelvo::Expected<void, kelvo::AppError> JsonStore::save() const {
  std::lock_guard lock(mutex_);
  return save_locked();
}

kelvo::Expected<void, kelvo::AppError> JsonStore::save_locked() const {
  // Starts as an object, not null, so an empty store is written in a form that load_locked()
  // accepts.
  kelvo::Json document = kelvo::Json::object();
  for (const auto& [key, value] : values_) document[key] = *value;
  // Values may carry outside text (file names, clipboard, child output): bad bytes are
  // stored as U+FFFD instead of failing the whole save.
  return kelvo::write_file_atomically(path_, kelvo::dump_lossy(document, 2),
                                      file_mode_.load(std::memory_order_acquire));
}

StorePlugin::StorePlugin(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

kelvo::Expected<std::shared_ptr<JsonStore>, kelvo::AppError> StorePlugin::store(
    const std::string& file_name) {
  std::filesystem::path relative(file_name);
  bool escapes = file_name.empty() || relative.is_absolute();
  // Any ".." part is refused, even in "a/../b.json", which would resolve inside the data
  // directory.
  for (const auto& part : relative) escapes = escapes || part == "..";
  if (escapes)
    return kelvo::Unexpected(kelvo::AppError::validation("invalid store file name: " + file_name));
  std::lock_guard lock(mutex_);
  // "a/./b.json" and "a/b.json" normalise to one slot; two stores on one file would overwrite each
  // other's saves. Opening under the lock keeps two first callers from loading it twice.
  auto& slot = stores_[relative.lexically_normal().string()];
  if (!slot) slot = JsonStore::open(data_dir_ / relative);
  return slot;
}

}  // namespace kelvo::host
