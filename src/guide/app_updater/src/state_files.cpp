/*
 * Reads and writes two small JSON files in the data directory and reads the update settings from
 * the store. Readers turn failures into none or a default; the write and mark functions return a
 * text naming the failed step. The daily check works in this order: snapshot_install_origin
 * records whether the installation is new, flags_for_today compares the recorded date with today,
 * and mark_checked_today stores the date and clears the new-installation mark. Nothing is kept in
 * memory here between calls.
 */
#include "state_files.h"

#include <ctime>
#include <system_error>

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/json_store.h"

namespace kelvo::app_updater {

// The file as written: snake_case keys, a null or absent date, any other key
// ignored.
KELVO_FIELDS(DailyCheckState, last_check_date, first_install_pending);
KELVO_FIELD_KEY(DailyCheckState, last_check_date, "last_check_date");
KELVO_FIELD_KEY(DailyCheckState, first_install_pending, "first_install_pending");
KELVO_FIELD_DEFAULTED(DailyCheckState, first_install_pending);
KELVO_FIELDS_UNKNOWN_KEYS(DailyCheckState, Skip);

namespace {

// Both files are a few dozen bytes; anything far larger is not ours.
constexpr std::size_t kStateFileLimit = 64 * 1024;

// Missing, oversized and unreadable files all give none, so a caller that must tell missing from
// damaged asks entry_exists first, as flags_for_dir does.
std::optional<std::string> read_state_file(const std::filesystem::path& path) {
  auto text = kelvo::read_small_file(path, {.regular_only = true, .max_bytes = kStateFileLimit});
  if (!text) return std::nullopt;
  return std::move(*text);
}

TextResult write_state_file(const std::filesystem::path& path, const std::string& text,
                            const std::string& what) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Unexpected("create_dir_all for " + what + ": " + error.message());
  if (auto written = kelvo::write_file_atomically(path, text); !written)
    return Unexpected("write " + what + ": " + written.error().message());
  return {};
}

// symlink_status does not follow links, so a link whose target is gone still counts as present. A
// lookup that fails counts as absent.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string daily_check_text(const DailyCheckState& state) {
  auto object = kelvo::Json::object();
  object["last_check_date"] =
      state.last_check_date ? kelvo::Json(*state.last_check_date) : kelvo::Json(nullptr);
  object["first_install_pending"] = state.first_install_pending;
  return object.dump();
}

// Returns a copy, since the settings it was found in are gone on return. A missing or wrongly
// typed step on the way gives none.
std::optional<kelvo::Json> updates_section(host::StorePlugin* stores) {
  if (!stores) return std::nullopt;
  auto store = stores->store("settings.dat");
  if (!store) return std::nullopt;
  auto settings = (*store)->get("settings");
  if (!settings || !settings->is_object()) return std::nullopt;
  const auto updates = settings->find("updates");
  if (updates == settings->end() || !updates->is_object()) return std::nullopt;
  return *updates;
}

}  // namespace

Expected<std::filesystem::path, std::string> sentinel_path(const std::filesystem::path& data_dir) {
  // An empty directory would leave a bare file name, which resolves against the working directory.
  if (data_dir.empty()) return Unexpected(std::string("app_data_dir: no data directory"));
  return data_dir / kSentinelFile;
}

std::optional<UpdateSentinel> read_sentinel(const std::filesystem::path& data_dir) {
  auto path = sentinel_path(data_dir);
  if (!path) return std::nullopt;
  auto text = read_state_file(*path);
  if (!text) return std::nullopt;
  const auto parsed = kelvo::parse_json_or_discarded(*text);
  if (!parsed.is_object()) return std::nullopt;
  const auto version = parsed.find("version");
  if (version == parsed.end() || !version->is_string()) return std::nullopt;
  return UpdateSentinel{version->get<std::string>()};
}

TextResult write_sentinel(const std::filesystem::path& data_dir, const std::string& version) {
  auto path = sentinel_path(data_dir);
  if (!path) return Unexpected(std::move(path).error());
  std::string text;
  try {
    text = kelvo::Json{{"version", version}}.dump();
  } catch (const std::exception& e) {
    return Unexpected(std::string("serialize sentinel: ") + e.what());
  }
  return write_state_file(*path, text, "sentinel");
}

void delete_sentinel(const std::filesystem::path& data_dir) {
  auto path = sentinel_path(data_dir);
  if (!path) return;
  // A file that is not there is no error, and other failures are dropped too.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

std::string local_date(std::time_t now) {
  std::tm local{};
  // localtime_r fills the caller's struct, so threads do not share a buffer. The fallback keeps
  // the usual form, so it can be compared like any other date.
  if (!::localtime_r(&now, &local)) return "1970-01-01";
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return std::string(text, length);
}

std::string today_local_date() { return local_date(std::time(nullptr)); }

std::optional<DailyCheckState> read_daily_check(const std::filesystem::path& dir) {
  auto text = read_state_file(dir / kDailyCheckFile);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  auto state = fields::read<DailyCheckState>(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// With no state file the check is due, and the installation counts as new only if neither data
// file exists. A damaged state file also makes the check due but does not count as new. Otherwise
// the dates are compared as text for equality, so a clock set back to an earlier day also starts a
// new day.
DayFlags flags_for_dir(const std::filesystem::path& dir, std::string_view today) {
  if (!entry_exists(dir / kDailyCheckFile))
    return {true, !entry_exists(dir / "settings.dat") && !entry_exists(dir / "usage.db")};
  const auto state = read_daily_check(dir);
  if (!state) return {true, false};
  return {!state->last_check_date || *state->last_check_date != today,
          state->first_install_pending};
}

DayFlags flags_for_today(const std::filesystem::path& data_dir, std::string_view today) {
  if (data_dir.empty()) return {};
  return flags_for_dir(data_dir, today);
}

TextResult mark_checked_in_dir(const std::filesystem::path& dir, const std::string& date) {
  std::string text;
  try {
    // The false ends the pending first install, which is reported until the first successful mark.
    // The date must have the same form as the text later passed as today, or the two never match.
    text = daily_check_text({date, false});
  } catch (const std::exception& e) {
    return Unexpected(std::string("serialize daily_check: ") + e.what());
  }
  return write_state_file(dir / kDailyCheckFile, text, "daily_check");
}

TextResult mark_checked_today(const std::filesystem::path& data_dir, const std::string& date) {
  if (data_dir.empty()) return Unexpected(std::string("app_data_dir: no data directory"));
  return mark_checked_in_dir(data_dir, date);
}

// Must run before anything creates settings.dat or usage.db, or a new installation looks like an
// old one. An existing entry is left alone, even a damaged one, so later runs do not change the
// record.
void snapshot_install_origin_in_dir(const std::filesystem::path& dir) {
  if (entry_exists(dir / kDailyCheckFile)) return;
  const bool fresh = !entry_exists(dir / "settings.dat") && !entry_exists(dir / "usage.db");
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return;
  // The null date keeps the first check due. If the write fails, flags_for_dir finds no state file
  // and judges by the same two data files.
  static_cast<void>(write_state_file(dir / kDailyCheckFile, daily_check_text({std::nullopt, fresh}),
                                     "daily_check"));
}

void snapshot_install_origin(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return;
  snapshot_install_origin_in_dir(data_dir);
}

// Each value falls back by itself: a channel that is a number gives "stable", while a valid
// autoCheck beside it still counts. The channel text is not compared with known names.
UpdateSettings read_update_settings(host::StorePlugin* stores) {
  UpdateSettings settings;
  const auto updates = updates_section(stores);
  if (!updates) return settings;
  if (const auto auto_check = updates->find("autoCheck");
      auto_check != updates->end() && auto_check->is_boolean())
    settings.auto_check = auto_check->get<bool>();
  if (const auto channel = updates->find("channel");
      channel != updates->end() && channel->is_string())
    settings.channel = channel->get<std::string>();
  return settings;
}

std::string read_channel_from_store(host::StorePlugin* stores) {
  return read_update_settings(stores).channel;
}

}  // namespace kelvo::app_updater
