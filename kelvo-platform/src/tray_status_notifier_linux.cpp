// Status-bar items as StatusNotifierItems with com.canonical.dbusmenu menus.
// Every item owns a connection (and so a bus name) of its own, served by its
// own thread; the item data lives here, under `mutex_`, and the bus thread
// reads it while answering. Lock order: a connection's lock, then `mutex_`;
// no connection is used while `mutex_` is held.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "dbus_bus_loop.h"
#include "kelvo/base/log.h"
#include "kelvo/platform/tray_backend.h"
#include "kelvo/platform/tray_status_notifier.h"

namespace kelvo::platform {

namespace {

// A watcher is told only a bus name, so the status bar looks for the item at this conventional
// path on that name.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kTrayLogSource = "platform";
// The arg0 part makes the bus deliver owner changes of the watcher's name alone, not those of
// every name on the bus.
constexpr const char* kWatcherOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";

// A menu entry's number on the bus: 0 is the root, the entries count from 1
// in depth-first order, so the numbers follow the menu as it is now.
struct MenuNode {
  // Valid only for the menu it was counted from: inserting an entry shifts the numbers of those
  // after it.
  std::int32_t id = 0;
  const TrayMenuItem* entry = nullptr;  // null for the root
  std::vector<MenuNode> children;
};

// Builds a tree that mirrors the menu and points into it, so the menu must outlive the result and
// stay unchanged meanwhile. For the entries A, Sub with children B and C, then D, the numbers are
// A 1, Sub 2, B 3, C 4, D 5.
MenuNode number_menu(const TrayMenu& menu) {
  std::int32_t next = 1;
  auto number = [&next](auto& self,
                        const std::vector<TrayMenuItem>& entries) -> std::vector<MenuNode> {
    std::vector<MenuNode> nodes;
    for (const auto& entry : entries) {
      // The number is taken before the children are visited, which is what puts a submenu ahead of
      // its own entries. Separators use up a number as well.
      MenuNode node{next++, &entry, {}};
      node.children = self(self, entry.children);
      nodes.push_back(std::move(node));
    }
    return nodes;
  };
  // The lambda is handed to itself as its first argument because a lambda has no name to recurse
  // by.
  return MenuNode{0, nullptr, number(number, menu)};
}

// Parent first, then each child's subtree. The result points into the tree passed in, so it is
// good only as long as that tree.
const MenuNode* find_node(const MenuNode& node, std::int32_t id) {
  if (node.id == id) return &node;
  for (const auto& child : node.children)
    if (const auto* found = find_node(child, id)) return found;
  return nullptr;
}

// Looks up by the entry's own id rather than its bus number, which is what still holds after the
// menu was renumbered. Separators are skipped, and a disabled match gives null, so a click on it
// has no effect.
TrayMenuItem* find_menu_entry(std::vector<TrayMenuItem>& entries, const std::string& id) {
  for (auto& entry : entries) {
    if (entry.kind == TrayMenuEntryKind::Separator) continue;
    if (entry.id == id) return entry.enabled ? &entry : nullptr;
    if (auto* inner = find_menu_entry(entry.children, id)) return inner;
  }
  return nullptr;
}

// dbusmenu labels take "_" as the mnemonic mark; a literal one is doubled.
std::string menu_label(const std::string& text) {
  // For example, "save_as" becomes "save__as", which the status bar shows with one underscore and
  // no mnemonic.
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

using MenuProperty = std::variant<std::string, bool, std::int32_t>;
using MenuProperties = std::vector<std::pair<std::string, MenuProperty>>;

// Lists only what differs from the protocol's defaults: an enabled entry has no "enabled"
// property, and a plain one has no "type". GetLayout, GetGroupProperties and GetProperty all
// answer from this list, so a new property added here reaches all three.
MenuProperties node_properties(const MenuNode& node) {
  // The root has no entry behind it; it only says that it has children to show.
  if (!node.entry) return {{"children-display", std::string("submenu")}};
  const TrayMenuItem& entry = *node.entry;
  if (entry.kind == TrayMenuEntryKind::Separator) return {{"type", std::string("separator")}};
  MenuProperties properties = {{"label", menu_label(entry.text)}};
  if (!entry.enabled) properties.emplace_back("enabled", false);
  if (entry.kind == TrayMenuEntryKind::Check) {
    properties.emplace_back("toggle-type", std::string("checkmark"));
    properties.emplace_back("toggle-state", std::int32_t{entry.checked ? 1 : 0});
  }
  if (entry.kind == TrayMenuEntryKind::Submenu)
    properties.emplace_back("children-display", std::string("submenu"));
  return properties;
}

// Writes the value as a D-Bus variant, whose inner signature has to match the C type passed after
// it. A D-Bus boolean is read from the argument list as an int, hence the cast.
int append_property_value(sd_bus_message* m, const MenuProperty& value) {
  if (const auto* text = std::get_if<std::string>(&value))
    return sd_bus_message_append(m, "v", "s", text->c_str());
  if (const auto* flag = std::get_if<bool>(&value))
    return sd_bus_message_append(m, "v", "b", static_cast<int>(*flag));
  return sd_bus_message_append(m, "v", "i", std::get<std::int32_t>(value));
}

// a{sv} of the node's properties; `names` empty means all of them.
int append_properties(sd_bus_message* m, const MenuNode& node,
                      const std::vector<std::string>& names) {
  // Once a step fails, r stays negative and is returned with the containers still open. The
  // callers then drop the message instead of sending it.
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [name, value] : node_properties(node)) {
    if (r < 0) return r;
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
    if (r >= 0) r = append_property_value(m, value);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// (ia{sv}av): the node and its children down to `depth` levels (-1: all).
int append_layout(sd_bus_message* m, const MenuNode& node, std::int32_t depth,
                  const std::vector<std::string>& names) {
  // The order of writes follows the signature: number, properties, then the array of children. The
  // array is opened and closed even when no child is written, since the structure needs it.
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", node.id);
  if (r >= 0) r = append_properties(m, node, names);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (depth != 0) {
    for (const auto& child : node.children) {
      if (r < 0) break;
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      // Each child goes down with one level less, while a negative depth is passed on as it is and
      // so never reaches 0. With depth 1 on the root, its direct entries are written with depth 0,
      // each with an empty child array.
      if (r >= 0) r = append_layout(m, child, depth < 0 ? depth : depth - 1, names);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// The list read from the message belongs to the caller, both the array and each string in it, so
// everything is copied and then freed. On a failed read the list stays null, the result is empty,
// and the error is left in r for the caller to check.
std::vector<std::string> read_strings(sd_bus_message* m, int* r) {
  char** texts = nullptr;
  std::vector<std::string> values;
  *r = sd_bus_message_read_strv(m, &texts);
  for (char** each = texts; each && *each; ++each) {
    values.emplace_back(*each);
    std::free(*each);
  }
  std::free(texts);
  return values;
}

}  // namespace

class StatusNotifierTray;

// One item on the bus: its connection, name and exported objects.
struct ItemExport {
  // A plain pointer, since the tray owns the exports through exports_; a shared one would make a
  // cycle.
  StatusNotifierTray* owner = nullptr;
  std::string item_id;
  std::string bus_name;
  // Bus callbacks reach this object through a raw pointer, so the loop must end before the other
  // fields do.
  std::unique_ptr<DbusBusLoop> loop;
  // Atomic because emit_layout_updated raises it before taking the loop's lock, while the bus
  // thread reads it to answer GetLayout.
  std::atomic<std::uint32_t> revision{1};
  bool named = false;  // under the loop's lock
  bool watcher_missing_logged = false;
  // The two exported objects and the watcher match, each registered with this object's address;
  // dropped in the destructor.
  std::vector<sd_bus_slot*> slots;

  ~ItemExport() {
    if (!loop) return;
    // Dropped under the loop's lock, so that the slots do not go away while the bus thread is
    // working with the connection.
    loop->with([this](sd_bus*) {
      for (auto* slot : slots) sd_bus_slot_unref(slot);
      return 0;
    });
    // Ended here by hand: members are destroyed in reverse order, so slots and the flags would
    // otherwise go before the loop, while a late registration reply could still use them.
    loop.reset();
  }
  // Requests or releases the bus name; the status bar follows the name.
  kelvo::Expected<void, PlatformError> set_named(bool wanted);
  void emit_item_signal(const char* member);
  void emit_layout_updated();
};

// The desktop side of the tray. Callers change items_ under mutex_, and the change is then
// announced by a signal on the item's connection; the status bar answers by reading the properties
// or the layout again, which the bus thread serves from a snapshot. Clicks travel the other way:
// the bus thread resolves them and posts them to the main thread, where the handlers run. It must
// be held by a shared_ptr, because posted clicks refer to it through weak_from_this.
class StatusNotifierTray final : public TrayBackend,
                                 public std::enable_shared_from_this<StatusNotifierTray> {
 public:
  explicit StatusNotifierTray(StatusNotifierOptions options) : options_(std::move(options)) {}
  ~StatusNotifierTray() override {
    // Declared outside the locked block, so the exports are destroyed after mutex_ is released. A
    // bus thread that is answering a call may be waiting for that mutex, and ending its loop with
    // the mutex held could block both. items_ is still alive at that point.
    std::map<std::string, std::shared_ptr<ItemExport>> exports;
    {
      std::lock_guard lock(mutex_);
      exports.swap(exports_);
    }
  }

  // Adds an item or replaces the one with the same id. A replacement keeps its connection and bus
  // name and is only announced again; a new id gets a connection, its exported objects and, if
  // visible, its name.
  kelvo::Expected<void, kelvo::AppError> create(TrayItem item) override {
    // Both are read out first, because the item is moved into the map before they are needed.
    const std::string id = item.id;
    const bool visible = item.visible;
    std::shared_ptr<ItemExport> exported;
    {
      std::lock_guard lock(mutex_);
      // Stored before the export, so that the bus thread finds the item from its first call on.
      items_.insert_or_assign(id, std::move(item));
      if (auto it = exports_.find(id); it != exports_.end()) exported = it->second;
    }
    if (exported) {  // a replaced item: the status bar reads it again
      exported->emit_item_signal("NewIcon");
      exported->emit_item_signal("NewTitle");
      exported->emit_item_signal("NewToolTip");
      exported->emit_layout_updated();
      if (auto named = exported->set_named(visible); !named)
        return kelvo::Unexpected(named.error().to_app_error());
      return {};
    }
    auto made = export_item(id);
    if (!made) {
      // Without a connection the item could never be shown, so the entry stored above is taken
      // back.
      std::lock_guard lock(mutex_);
      items_.erase(id);
      return kelvo::Unexpected(made.error().to_app_error());
    }
    exported = std::move(*made);
    {
      // From here on change finds the export; until now the setters reported the item as missing.
      std::lock_guard lock(mutex_);
      exports_.insert_or_assign(id, exported);
    }
    // The name comes last, since taking it also registers with the watcher, and the status bar may
    // start reading the item straight away. For a hidden item this does nothing.
    if (auto named = exported->set_named(visible); !named)
      return kelvo::Unexpected(named.error().to_app_error());
    return {};
  }

  kelvo::Expected<void, kelvo::AppError> set_title(const std::string& item_id,
                                                   std::string title) override {
    // The lock is held only inside change. The signal goes out after it, as the lock order forbids
    // using a connection while mutex_ is held.
    auto exported = change(item_id, [&](TrayItem& item) { item.title = std::move(title); });
    if (!exported) return kelvo::Unexpected(kelvo::AppError::not_found("no tray item " + item_id));
    exported->emit_item_signal("NewTitle");
    return {};
  }

  bool remove(const std::string& item_id) override {
    std::shared_ptr<ItemExport> removed;  // destroyed after the lock: its thread may wait for it
    // Locals are destroyed in reverse order, so this guard, declared second, is released before
    // the export goes. A bus name ends with the connection that owns it, so no separate release is
    // made.
    std::lock_guard lock(mutex_);
    if (auto it = exports_.find(item_id); it != exports_.end()) {
      removed = std::move(it->second);
      exports_.erase(it);
    }
    return items_.erase(item_id) > 0;
  }

  bool contains(const std::string& item_id) const override {
    std::lock_guard lock(mutex_);
    return items_.contains(item_id);
  }

  kelvo::Expected<void, kelvo::AppError> set_visible(const std::string& item_id,
                                                     bool visible) override {
    // Hiding only gives up the bus name. The connection, the exported objects and the item data
    // stay, so showing it again just takes the same name back and registers once more.
    auto exported = change(item_id, [&](TrayItem& item) { item.visible = visible; });
    if (!exported) return kelvo::Unexpected(kelvo::AppError::not_found("no tray item " + item_id));
    if (auto named = exported->set_named(visible); !named)
      return kelvo::Unexpected(named.error().to_app_error());
    return {};
  }

  void set_menu_handler(TrayMenuHandler handler) override {
    std::lock_guard lock(mutex_);
    // The fallback for items that have no on_menu_activation of their own.
    handler_ = std::move(handler);
  }

  std::optional<TrayItem> find(const std::string& item_id) const override {
    // Returns a copy, which is what lets the bus thread build a long answer without holding
    // mutex_.
    std::lock_guard lock(mutex_);
    auto it = items_.find(item_id);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  kelvo::Expected<void, std::string> set_image(const std::string& item_id,
                                               std::optional<TrayIconImage> image) override {
    // No image leaves a default one, which get_icon_pixmap answers with an empty list of pixmaps
    // once its rgba is empty.
    auto exported = change(
        item_id, [&](TrayItem& item) { item.icon = image ? std::move(*image) : TrayIconImage{}; });
    if (!exported) return kelvo::Unexpected("no tray item " + item_id);
    exported->emit_item_signal("NewIcon");
    return {};
  }

  kelvo::Expected<void, std::string> set_menu(const std::string& item_id,
                                              std::optional<TrayMenu> menu) override {
    auto exported =
        change(item_id, [&](TrayItem& item) { item.menu = menu ? std::move(*menu) : TrayMenu{}; });
    if (!exported) return kelvo::Unexpected("no tray item " + item_id);
    // Entries are renumbered by the change, so the numbers the status bar holds may mean other
    // entries until it has fetched the layout again.
    exported->emit_layout_updated();
    return {};
  }

  kelvo::Expected<void, std::string> set_tooltip(const std::string& item_id,
                                                 std::optional<std::string> tooltip) override {
    auto exported = change(item_id, [&](TrayItem& item) { item.tooltip = tooltip.value_or(""); });
    if (!exported) return kelvo::Unexpected("no tray item " + item_id);
    exported->emit_item_signal("NewToolTip");
    return {};
  }

  kelvo::Expected<TrayMenuItem, std::string> build_entry(TrayMenuItem entry) override {
    // Entries and menus are plain data here and cross to the bus only when the status bar asks, so
    // building them cannot fail.
    return entry;
  }
  kelvo::Expected<TrayMenu, std::string> build_menu(std::vector<TrayMenuItem> entries) override {
    return entries;
  }
  kelvo::Expected<TrayIconImage, std::string> decode_image(
      std::span<const std::uint8_t> bytes) override {
    return decode_png_rgba(bytes);
  }

  // For the bus thread: a copy of the item as it is now.
  std::optional<TrayItem> snapshot(const std::string& item_id) const { return find(item_id); }

  // From the bus thread: the entry numbered `number` was clicked. Answers
  // false for a number the menu does not have.
  bool menu_clicked(const std::string& item_id, std::int32_t number) {
    // Only the entry's id leaves the lock. A pointer into the menu could dangle by the time the
    // main thread runs, and the number could have come to mean another entry.
    std::string entry_id;
    {
      std::lock_guard lock(mutex_);
      auto it = items_.find(item_id);
      if (it == items_.end()) return false;
      // Numbered afresh from the current menu with the same rule as GetLayout, so a number matches
      // what the status bar was shown as long as the menu has kept its shape.
      const MenuNode root = number_menu(it->second.menu);
      const MenuNode* node = find_node(root, number);
      // The root is number 0 and has no entry, so a click on it is refused like an unknown number.
      if (!node || !node->entry) return false;
      entry_id = node->entry->id;
    }
    post([item_id, entry_id](StatusNotifierTray& tray) { tray.activate(item_id, entry_id); });
    return true;
  }

  // From the bus thread: the icon itself was clicked.
  void icon_clicked(const std::string& item_id, TrayMouseButton button) {
    // The item is looked up again on the main thread, so one removed in the meantime gets no call.
    // The handler is taken from a copy and runs without mutex_, free to call the tray.
    post([item_id, button](StatusNotifierTray& tray) {
      TrayIconEventHandler handler;
      if (auto item = tray.find(item_id)) handler = item->on_icon_event;
      if (handler) handler(item_id, TrayIconEvent{TrayIconEventKind::Click, button});
    });
  }

 private:
  template <class Task>
  void post(Task task) {
    // A click can still be queued on the main thread when the tray is destroyed. The weak pointer
    // turns such a task into nothing, and a successful lock keeps the tray alive until the task is
    // done.
    std::weak_ptr<StatusNotifierTray> weak = weak_from_this();
    auto run = [weak, task = std::move(task)] {
      if (auto tray = weak.lock()) task(*tray);
    };
    options_.post_to_main(std::move(run));
  }

  // On the main thread: the handler for a chosen entry, as the in-memory
  // items do it (a check entry's mark flips first).
  void activate(const std::string& item_id, const std::string& entry_id) {
    // These are copied out under the lock and used after it, so that a handler may change or
    // remove the item and no connection is used with mutex_ held.
    TrayMenuActivationHandler activation;
    TrayMenuHandler handler;
    std::shared_ptr<ItemExport> exported;
    bool flipped = false;
    {
      std::lock_guard lock(mutex_);
      // The click was posted, so the item or entry may be gone or disabled by now; the click is
      // then dropped silently.
      auto it = items_.find(item_id);
      if (it == items_.end()) return;
      auto* entry = find_menu_entry(it->second.menu, entry_id);
      if (!entry) return;
      if (entry->kind == TrayMenuEntryKind::Check) {
        entry->checked = !entry->checked;
        flipped = true;
      }
      activation = it->second.on_menu_activation;
      handler = handler_;
      if (auto e = exports_.find(item_id); e != exports_.end()) exported = e->second;
    }
    // Sent before the handler runs, so the new mark is announced whatever the handler does to the
    // item afterwards.
    if (flipped && exported) exported->emit_layout_updated();
    // The item's own handler wins and gets the entry id alone; the shared one is called only
    // without it and is also told which item it was.
    if (activation)
      activation(entry_id);
    else if (handler)
      handler(item_id, entry_id);
  }

  // Applies `mutate` to the item and answers its export; null (and nothing
  // changed) without the item, or while it is still being exported.
  template <class Mutate>
  std::shared_ptr<ItemExport> change(const std::string& item_id, Mutate mutate) {
    // The change and the lookup of the export share one lock, so the returned export belongs to
    // the item that was changed. The caller uses it after the lock ends, and the shared pointer
    // keeps it alive even if the item is removed at that moment.
    std::lock_guard lock(mutex_);
    auto it = items_.find(item_id);
    auto e = exports_.find(item_id);
    if (it == items_.end() || e == exports_.end()) return nullptr;
    mutate(it->second);
    return e->second;
  }

  kelvo::Expected<std::shared_ptr<ItemExport>, PlatformError> export_item(const std::string& id);

  StatusNotifierOptions options_;
  // Guards items_, handler_ and exports_. It is not recursive, so code that holds it must not call
  // find, snapshot or change.
  mutable std::mutex mutex_;
  std::map<std::string, TrayItem> items_;
  TrayMenuHandler handler_;
  // Same keys as items_, except while create is still exporting a new item.
  std::map<std::string, std::shared_ptr<ItemExport>> exports_;
};

namespace {

// The userdata is the address export_item registered with the bus, so each callback knows its item
// without a search.
ItemExport& item_of(void* userdata) { return *static_cast<ItemExport*>(userdata); }

// The error is copied into the sd_bus_error, so a temporary message is fine. The result is a
// negative errno, and returning it from a callback makes sd-bus send the error as the reply.
int reply_error(sd_bus_error* error, const char* name, const std::string& message) {
  return sd_bus_error_set(error, name, message.c_str());
}

// org.kde.StatusNotifierItem.

int get_text_property(sd_bus*, const char*, const char*, const char* property,
                      sd_bus_message* reply, void* userdata, sd_bus_error*) {
  // One getter for all the string properties, told apart by name. Whatever is not matched below is
  // taken as Title, so a new string property needs its own branch.
  const std::string name = property;
  if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
  // An empty name leaves the status bar to use IconPixmap.
  if (name == "IconName") return sd_bus_message_append(reply, "s", "");
  auto item = item_of(userdata).owner->snapshot(item_of(userdata).item_id);
  if (name == "Id") return sd_bus_message_append(reply, "s", item_of(userdata).item_id.c_str());
  // The item can be removed while its connection is still answering, so a missing one reads as an
  // empty title instead of an error.
  return sd_bus_message_append(reply, "s", item ? item->title.c_str() : "");
}

int get_window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  // Zero stands for no window.
  return sd_bus_message_append(reply, "i", 0);
}

int get_item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* userdata, sd_bus_error*) {
  auto item = item_of(userdata).owner->snapshot(item_of(userdata).item_id);
  // Tells the status bar to prefer the menu on a click; one that follows it may open the menu
  // without calling Activate. An item without a menu says false, so that clicks arrive as
  // Activate.
  return sd_bus_message_append(reply, "b", static_cast<int>(item && !item->menu.empty()));
}

int get_menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  // Has to be the path where export_item puts the dbusmenu object.
  return sd_bus_message_append(reply, "o", kMenuPath);
}

// a(iiay): the icon as one ARGB32 pixmap, bytes in network order.
int get_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                    void* userdata, sd_bus_error*) {
  // The copy is held for the whole function, since icon points into it.
  auto item = item_of(userdata).owner->snapshot(item_of(userdata).item_id);
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  const TrayIconImage* icon = item ? &item->icon : nullptr;
  // Pixels are sent only if the buffer has exactly four bytes for each one, for example 16 bytes
  // for 2 by 2. This keeps the loop below inside the buffer; otherwise the reply is an empty but
  // valid array. The product is computed as size_t, so it is not cut to the width's own type.
  if (r >= 0 && icon && !icon->rgba.empty() &&
      icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    std::vector<std::uint8_t> argb(icon->rgba.size());
    for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
      // Alpha moves from last to first: the RGBA bytes 10 20 30 255 become 255 10 20 30.
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0)
      r = sd_bus_message_append(reply, "ii", static_cast<std::int32_t>(icon->width),
                                static_cast<std::int32_t>(icon->height));
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', argb.data(), argb.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

// (sa(iiay)ss): no icon of its own, the tooltip text as its title.
int get_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                void* userdata, sd_bus_error*) {
  auto item = item_of(userdata).owner->snapshot(item_of(userdata).item_id);
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "");
  // Opened and closed at once: the empty pixmap list still has to be there for the reply to match
  // its signature.
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_append(reply, "ss", item ? item->tooltip.c_str() : "", "");
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int on_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // Serves all four item methods. ContextMenu and Scroll are answered without any action, and the
  // arguments are not read. The reply goes out without waiting for the handler, which runs later
  // on the main thread.
  const std::string member = sd_bus_message_get_member(m);
  auto& exported = item_of(userdata);
  if (member == "Activate")
    exported.owner->icon_clicked(exported.item_id, TrayMouseButton::Left);
  else if (member == "SecondaryActivate")
    exported.owner->icon_clicked(exported.item_id, TrayMouseButton::Middle);
  return sd_bus_reply_method_return(m, "");
}

// Each signature must match what its getter writes or its method reads, or the reply fails. The
// const flag marks values that stay the same for the item's whole life; Title, IconPixmap and
// ToolTip can change and are announced by the New signals. The 0 after each getter is an offset,
// so the getter receives the ItemExport address unchanged.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text_property, 0, 0),
    SD_BUS_PROPERTY("Status", "s", get_text_property, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", get_text_property, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon_pixmap, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tooltip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", get_menu_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// com.canonical.dbusmenu.

std::optional<MenuNode> current_menu(ItemExport& exported, std::optional<TrayItem>& item) {
  // The copy goes into the caller's variable because the nodes returned point into its menu; the
  // caller must keep it as long as it uses them.
  item = exported.owner->snapshot(exported.item_id);
  if (!item) return std::nullopt;
  return number_menu(item->menu);
}

int on_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  std::int32_t parent = 0, depth = -1;
  // The arguments are read in signature order, the two numbers first and the string list after
  // them.
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  auto names = read_strings(m, &r);
  if (r < 0) return r;
  auto& exported = item_of(userdata);
  std::optional<TrayItem> item;  // keeps the entries the nodes point at
  auto root = current_menu(exported, item);
  // Parent 0 finds the root and so gives the whole menu; another number gives just that entry's
  // subtree.
  const MenuNode* node = root ? find_node(*root, parent) : nullptr;
  if (!node)
    return reply_error(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry " + std::to_string(parent));
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  // The same counter that LayoutUpdated carries, by which the status bar can tell whether its
  // layout is current.
  if (r >= 0) r = sd_bus_message_append(reply, "u", exported.revision.load());
  if (r >= 0) r = append_layout(reply, *node, depth, names);
  // With no bus given, the one the message was made for is used. The unref below is needed whether
  // or not sending worked, and it accepts null.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int on_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::vector<std::int32_t> ids;
  const void* data = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  // The array stays inside the message and its size is in bytes, so 12 bytes are three numbers.
  const auto* numbers = static_cast<const std::int32_t*>(data);
  ids.assign(numbers, numbers + size / sizeof(std::int32_t));
  auto names = read_strings(m, &r);
  if (r < 0) return r;
  std::optional<TrayItem> item;
  auto root = current_menu(item_of(userdata), item);
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (std::int32_t id : ids) {
    const MenuNode* node = root ? find_node(*root, id) : nullptr;
    // After a failure the remaining numbers are passed over and r keeps the error, so nothing is
    // sent.
    if (!node || r < 0) continue;  // unknown numbers are left out
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = append_properties(reply, *node, names);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int on_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  std::int32_t id = 0;
  const char* name = nullptr;
  // The name points into the message, which lives until this callback returns, so it needs no
  // copy.
  if (int r = sd_bus_message_read(m, "is", &id, &name); r < 0) return r;
  std::optional<TrayItem> item;
  auto root = current_menu(item_of(userdata), item);
  const MenuNode* node = root ? find_node(*root, id) : nullptr;
  if (node) {
    // Looks in the same list GetLayout sends. The first match is answered and ends the call;
    // otherwise control falls through to the error at the end.
    for (const auto& [key, value] : node_properties(*node)) {
      if (key != name) continue;
      sd_bus_message* reply = nullptr;
      int r = sd_bus_message_new_method_return(m, &reply);
      if (r >= 0) r = append_property_value(reply, value);
      if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return r;
    }
  }
  return reply_error(error, SD_BUS_ERROR_INVALID_ARGS,
                     "no property " + std::string(name) + " on entry " + std::to_string(id));
}

// Only "clicked" means anything; "opened", "closed" and "hovered" are answered.
bool deliver_event(ItemExport& exported, std::int32_t id, const std::string& event) {
  if (event != "clicked") return true;
  return exported.owner->menu_clicked(exported.item_id, id);
}

int on_event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  std::int32_t id = 0;
  const char* event = nullptr;
  // Only the first two of the four arguments are read; the event's data and timestamp have no use
  // here.
  if (int r = sd_bus_message_read(m, "is", &id, &event); r < 0) return r;
  // Fails only for a click on a number that the menu does not have. Other events are accepted
  // without looking the number up.
  if (!deliver_event(item_of(userdata), id, event))
    return reply_error(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry " + std::to_string(id));
  return sd_bus_reply_method_return(m, "");
}

int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::vector<std::int32_t> unknown;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  while (r >= 0) {
    // Gives a positive value for another event, 0 at the end of the array and a negative one on
    // failure. Both of the latter leave the loop, and the check after it tells them apart.
    r = sd_bus_message_enter_container(m, 'r', "isvu");
    if (r <= 0) break;
    std::int32_t id = 0;
    const char* event = nullptr;
    std::uint32_t timestamp = 0;
    r = sd_bus_message_read(m, "is", &id, &event);
    // Arguments can only be read in order, so the variant is skipped to get to the timestamp, and
    // the structure can be left only once it has been read to its end.
    if (r >= 0) r = sd_bus_message_skip(m, "v");
    if (r >= 0) r = sd_bus_message_read(m, "u", &timestamp);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    // A bad number does not stop the others. With a menu of five entries, clicks on 2 and 99
    // deliver the first and answer with the list 99.
    if (r >= 0 && !deliver_event(item_of(userdata), id, event)) unknown.push_back(id);
  }
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0)
    r = sd_bus_message_append_array(reply, 'i', unknown.data(),
                                    unknown.size() * sizeof(std::int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int on_about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
  // False means the status bar need not fetch the menu again before showing it: changes were
  // already announced by LayoutUpdated.
  return sd_bus_reply_method_return(m, "b", 0);
}

int on_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
  // The two zeros are the lengths of two empty arrays: no entry needs an update and no number is
  // reported as unknown.
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int get_menu_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
  // Passed as unsigned to match "u", since the variable arguments are not checked against the
  // signature by the compiler.
  return sd_bus_message_append(reply, "u", 3u);
}

int get_menu_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void*, sd_bus_error*) {
  // Shared by Status and TextDirection; any name other than Status gets the text direction.
  return sd_bus_message_append(reply, "s", std::string(property) == "Status" ? "normal" : "ltr");
}

int get_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
  // The 0 is the number of strings that follow, so this is an empty list.
  return sd_bus_message_append(reply, "as", 0);
}

// The menu object of one item. As with the item's table, signatures and handlers must be changed
// together. The const properties have fixed answers, and the entries are fetched through the
// methods.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_menu_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

// The watcher's answer to a registration; a missing watcher is told once.
int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& exported = item_of(userdata);
  // Success needs no action. The flag is never reset, so an item logs one refusal at most, even if
  // the watcher comes and goes many times.
  if (const sd_bus_error* error = sd_bus_message_get_error(reply);
      error && !exported.watcher_missing_logged) {
    exported.watcher_missing_logged = true;
    kelvo::log_info(kTrayLogSource, "[tray] no status notifier watcher took \"" + exported.item_id +
                                        "\": " + (error->message ? error->message : error->name));
  }
  return 0;
}

int register_with_watcher(sd_bus* bus, ItemExport& exported) {
  // Asynchronous because it is called with the loop's lock held, and waiting for an answer there
  // would stall the connection. No slot is kept, so the reply may arrive at any time until the
  // connection ends, and the export has to live that long.
  return sd_bus_call_method_async(bus, nullptr, kWatcherName, "/StatusNotifierWatcher",
                                  kWatcherName, "RegisterStatusNotifierItem", on_registered,
                                  &exported, "s", exported.bus_name.c_str());
}

// A watcher that starts (or restarts) after the item learns of it here.
int on_watcher_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  auto& exported = item_of(userdata);
  // An empty new owner means that the watcher went away, which needs nothing. On a restart the
  // first signal has an empty new owner and is ignored, and the next one, with the new owner set,
  // registers the item again. Hidden items have no name to register and are left out.
  if (name && std::string_view(name) == kWatcherName && exported.named && new_owner && *new_owner)
    register_with_watcher(sd_bus_message_get_bus(m), exported);
  return 0;
}

// Shared by all trays in the process, so that no two exports get the same bus name. A number spent
// on a failed export is not used again.
std::atomic<unsigned> next_item_number{1};

}  // namespace

// Brings the bus name in line with the wanted visibility, all under the loop's lock, so the flag
// and the name change together as seen by the bus thread.
kelvo::Expected<void, PlatformError> ItemExport::set_named(bool wanted) {
  return loop->with([&](sd_bus* bus) -> kelvo::Expected<void, PlatformError> {
    // Lets create and set_visible call this without checking; a repeated request neither takes the
    // name nor registers again.
    if (named == wanted) return {};
    if (wanted) {
      // Without flags the request fails if another connection owns the name, rather than waiting
      // in line for it.
      if (int r = sd_bus_request_name(bus, bus_name.c_str(), 0); r < 0)
        return kelvo::Unexpected(dbus_os_error("cannot own " + bus_name, r));
      // Set as soon as the name is owned and before registering, so it stays true to the name even
      // if the registration cannot be sent. A later hide then still releases it.
      named = true;
      if (int r = register_with_watcher(bus, *this); r < 0)
        return kelvo::Unexpected(dbus_os_error("cannot register " + bus_name, r));
      return {};
    }
    if (int r = sd_bus_release_name(bus, bus_name.c_str()); r < 0)
      return kelvo::Unexpected(dbus_os_error("cannot release " + bus_name, r));
    named = false;
    return {};
  });
}

void ItemExport::emit_item_signal(const char* member) {
  // These signals carry no value; the status bar reads the property again. Must be called without
  // mutex_ held, as it takes the loop's lock.
  loop->with(
      [&](sd_bus* bus) { return sd_bus_emit_signal(bus, kItemPath, kItemInterface, member, ""); });
}

void ItemExport::emit_layout_updated() {
  // Raised before the signal is sent, so a GetLayout that answers the signal reports at least this
  // number. It starts at 1, so the first change sends 2.
  const std::uint32_t now = ++revision;
  loop->with([&](sd_bus* bus) {
    // The final 0 is the root's number: the whole menu is to be read again, which fits the
    // renumbering on each change.
    return sd_bus_emit_signal(bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", now, 0);
  });
}

// Opens a connection, puts the item and menu objects and the watcher match on it, and starts its
// thread. It does not take the bus name; create does that afterwards through set_named. The item
// must already be in items_, since the callbacks read it from there.
kelvo::Expected<std::shared_ptr<ItemExport>, PlatformError> StatusNotifierTray::export_item(
    const std::string& id) {
  auto loop = DbusBusLoop::connect(options_.bus_address);
  if (!loop) return kelvo::Unexpected(std::move(loop).error());
  auto exported = std::make_shared<ItemExport>();
  exported->owner = this;
  exported->item_id = id;
  // For process 4321 the first export is named org.kde.StatusNotifierItem-4321-1.
  exported->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                       std::to_string(next_item_number++);
  exported->loop = std::move(*loop);
  // Serves as userdata for the callbacks. The object is never moved, so the address holds for as
  // long as the export lives.
  auto* raw = exported.get();
  const int added = raw->loop->with([raw](sd_bus* bus) {
    sd_bus_slot *item = nullptr, *menu = nullptr, *watcher = nullptr;
    int r = sd_bus_add_object_vtable(bus, &item, kItemPath, kItemInterface, kItemVtable, raw);
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus, &menu, kMenuPath, kMenuInterface, kMenuVtable, raw);
    if (r >= 0)
      r = sd_bus_add_match_async(bus, &watcher, kWatcherOwnerRule, on_watcher_owner_changed,
                                 nullptr, raw);
    // Kept even if a later step failed, so that the destructor drops those already registered when
    // the export is given up.
    for (auto* slot : {item, menu, watcher})
      if (slot) raw->slots.push_back(slot);
    return r;
  });
  if (added < 0) return kelvo::Unexpected(dbus_os_error("cannot export the tray item", added));
  // Started only after everything is registered, so the thread never serves a half-built item.
  raw->loop->start();
  return exported;
}

kelvo::Expected<std::shared_ptr<TrayBackend>, PlatformError> make_status_notifier_tray(
    StatusNotifierOptions options) {
  // Clicks reach the handlers only through this poster, so a tray without one is refused here
  // instead of failing at the first click.
  if (!options.post_to_main)
    return kelvo::Unexpected(
        PlatformError::invalid_input("the tray needs the main thread's poster"));
  // The bus is tried once here, so that a missing bus is known at start.
  if (auto probe = DbusBusLoop::connect(options.bus_address); !probe)
    return kelvo::Unexpected(std::move(probe).error());
  // Made as a shared_ptr of the concrete class, which sets up weak_from_this for post, and only
  // then converted to the interface.
  return std::shared_ptr<TrayBackend>(std::make_shared<StatusNotifierTray>(std::move(options)));
}

}  // namespace kelvo::platform
