#include "kelvo/extension_tray/backend.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "extension_lookup.h"
#include "icon.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/platform/tray_backend.h"
#include "path.h"

namespace kelvo::extension_tray {

namespace fs = std::filesystem;
using platform::TrayIconImage;
using platform::TrayMenu;
using platform::TrayMenuEntryKind;
using platform::TrayMenuItem;
using CheckStates = std::map<std::string, bool>;

constexpr std::string_view kLogSource = "extension_tray";
constexpr std::string_view kClickEvent = "kelvo:tray-item-click";
// An icon file larger than this is not read: no sane status-bar image comes
// near it, and a device node or a huge file must not be pulled into memory.
constexpr std::uintmax_t kMaxIconFileBytes = 8u << 20;

// The state the click handlers need, shared by every icon's handlers.
struct ClickRouter {
  std::mutex mutex;
  CheckStates check_states;              // menu id -> checked
  std::map<std::string, bool> has_menu;  // tray id -> whether it has one
  ClickEmitter emit;
};

namespace {

Unexpected<AppError> platform_error(std::string_view what, const std::string& error) {
  return Unexpected(AppError::platform(std::string(what) + ": " + error));
}

std::string error_text(const AppError& error) {
  return error.text().empty() ? error.message() : error.text();
}

bool belongs_to(const std::string& key, const std::string& tray_id) {
  return key == tray_id ||
         (key.size() > tray_id.size() && key.starts_with(tray_id) && key[tray_id.size()] == ':');
}

void replace_check_state_for_tray(CheckStates& states, const std::string& tray_id,
                                  CheckStates fresh) {
  std::erase_if(states, [&](const auto& entry) { return belongs_to(entry.first, tray_id); });
  states.merge(fresh);
}

std::string format_label(const StatusBarItem& row) {
  if (row.icon && !row.icon->empty())
    return row.text.empty() ? *row.icon : *row.icon + " " + row.text;
  return row.text;
}

std::optional<std::string> resolve_title(const StatusBarItem& item, bool has_image) {
  const bool has_title = item.title && !item.title->empty();
  if (!has_image && item.icon && !item.icon->empty())
    return has_title ? *item.icon + " " + *item.title : *item.icon;
  if (has_title) return *item.title;
  return std::nullopt;
}

Expected<TrayMenuItem, AppError> build_item(platform::TrayBackend& platform,
                                            const std::string& extension_id,
                                            const std::vector<std::string>& parent_path,
                                            const StatusBarItem& row, CheckStates& states) {
  if (row.separator.value_or(false)) {
    TrayMenuItem separator;
    separator.kind = TrayMenuEntryKind::Separator;
    auto built = platform.build_entry(std::move(separator));
    if (!built) return platform_error("Failed to build separator", built.error());
    return std::move(*built);
  }
  auto path = parent_path;
  path.push_back(row.id);
  auto menu_id = encode(extension_id, path);
  if (!menu_id) return Unexpected(std::move(menu_id.error()));
  TrayMenuItem entry;
  entry.id = *menu_id;
  entry.text = format_label(row);
  entry.enabled = row.enabled.value_or(true);
  const char* failure = "Failed to build menu item";
  if (row.submenu && !row.submenu->empty()) {
    entry.kind = TrayMenuEntryKind::Submenu;
    entry.children.reserve(row.submenu->size());
    for (const auto& child : *row.submenu) {
      auto built = build_item(platform, extension_id, path, child, states);
      if (!built) return built;
      entry.children.push_back(std::move(*built));
    }
    failure = "Failed to build submenu";
  } else if (row.checked) {
    states.insert_or_assign(entry.id, *row.checked);
    entry.kind = TrayMenuEntryKind::Check;
    entry.checked = *row.checked;
    failure = "Failed to build check item";
  }
  auto built = platform.build_entry(std::move(entry));
  if (!built) return platform_error(failure, built.error());
  return std::move(*built);
}

struct BuiltMenu {
  std::optional<TrayMenu> menu;
  CheckStates states;
};

Expected<BuiltMenu, AppError> build_menu_for_item(platform::TrayBackend& platform,
                                                  const ItemKey& key, const StatusBarItem& item) {
  BuiltMenu result;
  if (!item.submenu || item.submenu->empty()) return result;
  std::vector<TrayMenuItem> entries;
  entries.reserve(item.submenu->size());
  const std::vector<std::string> parent{key.second};
  for (const auto& row : *item.submenu) {
    auto built = build_item(platform, key.first, parent, row, result.states);
    if (!built) return Unexpected(std::move(built.error()));
    entries.push_back(std::move(*built));
  }
  auto menu = platform.build_menu(std::move(entries));
  if (!menu) return platform_error("Failed to build tray menu", menu.error());
  result.menu = std::move(*menu);
  return result;
}

std::optional<TrayIconImage> load_icon_from_path(platform::TrayBackend& platform,
                                                 const fs::path& path) {
  const auto fail = [&](const std::string& error) -> std::optional<TrayIconImage> {
    log_warn(kLogSource,
             "[extension_tray] failed to load icon from " + path.string() + ": " + error);
    return std::nullopt;
  };
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return fail("not a regular file");
  const auto size = fs::file_size(path, error);
  if (error) return fail(error.message());
  if (size > kMaxIconFileBytes) return fail("file is larger than 8 MiB");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return fail("read failed");
  auto image = platform.decode_image(bytes);
  if (!image) return fail(image.error());
  return std::move(*image);
}

// Whether `candidate`, symbolic links resolved, lies inside `base`.
bool lies_within(const fs::path& base, const fs::path& candidate) {
  std::error_code error;
  const auto canonical_base = fs::canonical(base, error);
  if (error) return false;
  const auto canonical_file = fs::canonical(candidate, error);
  if (error) return false;
  const auto relative = canonical_file.lexically_relative(canonical_base);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

std::optional<TrayIconImage> resolve_icon_image(platform::TrayBackend& platform,
                                                const ExtensionDirLookup* lookup,
                                                const StatusBarItem& item) {
  if (!item.icon_path || item.icon_path->empty()) return std::nullopt;
  auto spec = parse_spec(*item.icon_path);
  if (!spec) {
    log_warn(kLogSource, "[extension_tray] rejecting iconPath '" + *item.icon_path + "' on item '" +
                             item.id + "': " + spec.error().text());
    return std::nullopt;
  }
  if (auto* absolute = std::get_if<AbsolutePath>(&*spec))
    return load_icon_from_path(platform, absolute->path);
  if (auto* data = std::get_if<PngData>(&*spec)) {
    auto image = platform.decode_image(data->bytes);
    if (image) return std::move(*image);
    log_warn(kLogSource, "[extension_tray] failed to decode data: icon on item '" + item.id +
                             "': " + image.error());
    return std::nullopt;
  }
  const auto& file = std::get<ExtensionFile>(*spec);
  const auto base = lookup ? lookup->base_dir(file.extension_id) : std::nullopt;
  if (!base) return std::nullopt;
  for (const auto& candidate : {*base / "dist" / file.relative_path, *base / file.relative_path}) {
    std::error_code error;
    if (!fs::exists(candidate, error)) continue;
    if (!lies_within(*base, candidate)) {
      log_warn(kLogSource, "[extension_tray] iconPath for '" + item.id + "' leaves " +
                               base->string() + "; ignored");
      continue;
    }
    if (auto image = load_icon_from_path(platform, candidate)) return image;
  }
  log_debug(kLogSource, "[extension_tray] iconPath for '" + item.id + "' did not resolve under " +
                            base->string());
  return std::nullopt;
}

void dispatch_menu_event(ClickRouter& router, const std::string& id) {
  auto decoded = decode(id);
  if (!decoded) {
    log_warn(kLogSource, "[extension_tray] ignoring un-parseable menu id '" + id +
                             "': " + decoded.error().text());
    return;
  }
  std::optional<bool> checked;
  {
    std::lock_guard lock(router.mutex);
    if (auto it = router.check_states.find(id); it != router.check_states.end()) {
      it->second = !it->second;
      checked = it->second;
    }
  }
  kelvo::Json event = {{"itemPath", decoded->segments}};
  if (checked) event["checked"] = *checked;
  kelvo::Json payload = {{"extensionId", decoded->extension_id}, {"event", std::move(event)}};
  log_info(kLogSource, "[extension_tray] emitting " + std::string(kClickEvent) + " for ext='" +
                           decoded->extension_id + "' path=" + payload["event"]["itemPath"].dump() +
                           " checked=" + (checked ? (*checked ? "true" : "false") : "none"));
  if (router.emit) router.emit(kClickEvent, payload);
}

void on_icon_event(ClickRouter& router, const std::string& icon_id,
                   const platform::TrayIconEvent& event) {
  if (event.kind != platform::TrayIconEventKind::Click ||
      event.button != platform::TrayMouseButton::Left ||
      event.state != platform::TrayButtonState::Up)
    return;
  bool has_menu = false;
  {
    std::lock_guard lock(router.mutex);
    if (auto it = router.has_menu.find(icon_id); it != router.has_menu.end()) has_menu = it->second;
  }
  log_info(kLogSource, "[extension_tray] on_tray_icon_event: id='" + icon_id +
                           "' has_menu=" + (has_menu ? "true" : "false"));
  if (!has_menu) dispatch_menu_event(router, icon_id);
}

// Field by field, submenus included, without copying either tree.
bool same_except_title_and_text(const StatusBarItem& a, const StatusBarItem& b) {
  return a.id == b.id && a.extension_id == b.extension_id && a.icon == b.icon &&
         a.icon_path == b.icon_path && a.checked == b.checked && a.submenu == b.submenu &&
         a.enabled == b.enabled && a.separator == b.separator;
}

Expected<std::string, AppError> tray_id_of(const ItemKey& key) {
  return encode(key.first, {key.second});
}

}  // namespace

DesktopTrayBackend::DesktopTrayBackend(std::shared_ptr<platform::TrayBackend> platform,
                                       std::shared_ptr<const ExtensionDirLookup> dir_lookup,
                                       ClickEmitter emit)
    : platform_(std::move(platform)),
      dir_lookup_(std::move(dir_lookup)),
      router_(std::make_shared<ClickRouter>()) {
  router_->emit = std::move(emit);
}

DesktopTrayBackend::~DesktopTrayBackend() = default;

Expected<void, AppError> DesktopTrayBackend::create(const ItemKey& key, const StatusBarItem& item) {
  auto tray_id = tray_id_of(key);
  if (!tray_id) return Unexpected(std::move(tray_id.error()));
  auto built = build_menu_for_item(*platform_, key, item);
  if (!built) return Unexpected(std::move(built.error()));
  {
    std::lock_guard lock(router_->mutex);
    replace_check_state_for_tray(router_->check_states, *tray_id, std::move(built->states));
    router_->has_menu[*tray_id] = built->menu.has_value();
  }
  platform::TrayItem icon;
  icon.id = *tray_id;
  auto image = resolve_icon_image(*platform_, dir_lookup_.get(), item);
  const bool has_image = image.has_value();
  if (image) icon.icon = std::move(*image);
  icon.title = resolve_title(item, has_image).value_or("");
  icon.tooltip = item.text;
  if (built->menu) icon.menu = std::move(*built->menu);
  icon.on_menu_activation = [router = router_](const std::string& entry_id) {
    log_info(kLogSource, "[extension_tray] on_menu_event: id='" + entry_id + "'");
    dispatch_menu_event(*router, entry_id);
  };
  icon.on_icon_event = [router = router_](const std::string& icon_id,
                                          const platform::TrayIconEvent& event) {
    on_icon_event(*router, icon_id, event);
  };
  if (auto created = platform_->create(std::move(icon)); !created)
    return platform_error("Failed to build tray icon", error_text(created.error()));
  std::lock_guard lock(items_mutex_);
  items_.insert_or_assign(*tray_id, Applied{item, has_image});
  return {};
}

Expected<void, AppError> DesktopTrayBackend::update(const ItemKey& key, const StatusBarItem& item) {
  auto tray_id = tray_id_of(key);
  if (!tray_id) return Unexpected(std::move(tray_id.error()));
  if (!platform_->contains(*tray_id))
    return Unexpected(AppError::not_found("Tray '" + *tray_id + "' is not registered"));
  std::lock_guard items_lock(items_mutex_);
  bool has_image = false;
  auto stored = items_.find(*tray_id);
  const bool title_only =
      stored != items_.end() && same_except_title_and_text(stored->second.item, item);
  if (title_only) {
    has_image = stored->second.has_image;
  } else {
    auto built = build_menu_for_item(*platform_, key, item);
    if (!built) return Unexpected(std::move(built.error()));
    auto image = resolve_icon_image(*platform_, dir_lookup_.get(), item);
    has_image = image.has_value();
    if (auto set = platform_->set_image(*tray_id, std::move(image)); !set)
      return platform_error("Failed to set tray icon", set.error());
    const bool has_menu = built->menu.has_value();
    if (auto set = platform_->set_menu(*tray_id, std::move(built->menu)); !set)
      return platform_error("Failed to set tray menu", set.error());
    std::lock_guard router_lock(router_->mutex);
    replace_check_state_for_tray(router_->check_states, *tray_id, std::move(built->states));
    router_->has_menu[*tray_id] = has_menu;
  }
  if (auto set = platform_->set_title(*tray_id, resolve_title(item, has_image).value_or("")); !set)
    return platform_error("Failed to set tray title", error_text(set.error()));
  std::optional<std::string> tooltip;
  if (!item.text.empty()) tooltip = item.text;
  if (auto set = platform_->set_tooltip(*tray_id, std::move(tooltip)); !set)
    return platform_error("Failed to set tray tooltip", set.error());
  if (title_only) {
    // Only these two differ, so the stored tree is kept rather than copied.
    stored->second.item.title = item.title;
    stored->second.item.text = item.text;
  } else {
    items_.insert_or_assign(*tray_id, Applied{item, has_image});
  }
  return {};
}

Expected<void, AppError> DesktopTrayBackend::destroy(const ItemKey& key) {
  auto tray_id = tray_id_of(key);
  if (!tray_id) return Unexpected(std::move(tray_id.error()));
  {
    std::lock_guard lock(items_mutex_);
    items_.erase(*tray_id);
  }
  {
    std::lock_guard lock(router_->mutex);
    std::erase_if(router_->check_states,
                  [&](const auto& entry) { return belongs_to(entry.first, *tray_id); });
    router_->has_menu.erase(*tray_id);
  }
  platform_->remove(*tray_id);
  return {};
}

}  // namespace kelvo::extension_tray
