#include <array>
#include <cmath>

#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/base/uuid.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/panel_window.h"
#include "kelvo/locale/locale_service.h"
#include "kelvo/locale/native_lang.h"
#include "kelvo/notes/notes.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/sticky_window/sticky_window.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"

namespace kelvo::sticky_window {

namespace {

namespace sticky = storage::sticky_notes;
using Reply = kelvo::Expected<void, AppError>;

constexpr std::string_view kLogSource = "sticky";
constexpr double kFirstPlace = 120;
constexpr double kCascadeStep = 28;

const std::array<std::string, 5> kTitles = {"Sticky Note", "Nota adesiva", "便笺", "便利貼",
                                            "Pense-bête"};

kelvo::Expected<storage::PooledConnection, AppError> connection_of(const host::ManagedState& app) {
  auto data = app.try_get<storage::DataStore>();
  if (!data) return kelvo::Unexpected(AppError::other("the main database is not open"));
  auto connection = data->conn();
  if (!connection) return kelvo::Unexpected(connection.error().to_app_error());
  return std::move(*connection);
}

std::string title_for(const host::ManagedState& app) {
  return locale::native_text(kTitles,
                             locale::native_lang(app.try_get<locale::LocaleService>().get()));
}

}  // namespace

double StickyWindows::now_ms() const {
  const auto millis = deps_.clock ? deps_.clock->wall_millis() : SystemClock().wall_millis();
  return millis < 0 ? 0.0 : double(millis);
}

Reply StickyWindows::open(std::string_view note_id) {
  const std::string id(note_id);
  auto window = deps_.windows.get(window_label(id));
  std::optional<sticky::StickyNote> row;
  {
    auto connection = connection_of(deps_.app);
    if (!connection) return kelvo::Unexpected(std::move(connection).error());
    auto rows = sticky::list(**connection);
    if (!rows) return kelvo::Unexpected(rows.error().to_app_error());
    for (const auto& candidate : *rows)
      if (candidate.note_id == id) row = candidate;
    if (!row) {
      const double place = kFirstPlace + kCascadeStep * double(rows->size());
      row = sticky::StickyNote{id, place, place, 320, 260, now_ms()};
      if (auto stored = sticky::upsert(**connection, *row); !stored)
        return kelvo::Unexpected(stored.error().to_app_error());
    }
  }  // the connection goes back before the window work
  if (!window) return build_window(*row, true);
  window->show();
  window->set_focus(true);
  persist_geometry(id);
  return {};
}

Reply StickyWindows::close(std::string_view note_id) {
  const std::string id(note_id);
  if (auto window = deps_.windows.get(window_label(id))) window->hide();
  auto connection = connection_of(deps_.app);
  if (!connection) return kelvo::Unexpected(std::move(connection).error());
  if (auto removed = sticky::remove(**connection, id); !removed)
    return kelvo::Unexpected(removed.error().to_app_error());
  return {};
}

kelvo::Expected<std::string, AppError> StickyWindows::sticky_new() {
  const double now = now_ms();
  const storage::notes::Note note{new_uuid_v4(), "", "", now, now, false};
  {
    auto keys = deps_.app.try_get<platform::KeystoreState>();
    auto fts = deps_.app.try_get<storage::notes::NotesFts>();
    if (!keys || !fts) return kelvo::Unexpected(AppError::other("the notes store is not ready"));
    auto connection = connection_of(deps_.app);
    if (!connection) return kelvo::Unexpected(std::move(connection).error());
    if (auto stored =
            storage::notes::upsert_with_fts(**connection, note, keys->data_key().bytes(), *fts);
        !stored)
      return kelvo::Unexpected(stored.error().to_app_error());
  }
  if (auto opened = open(note.id); !opened) return kelvo::Unexpected(std::move(opened).error());
  notes::emit_note_changed(deps_.app, note.id, notes::NoteChange::Upsert);
  return note.id;
}

Reply StickyWindows::restore_all() {
  std::vector<sticky::StickyNote> rows;
  {
    auto connection = connection_of(deps_.app);
    if (!connection) return kelvo::Unexpected(std::move(connection).error());
    static_cast<void>(sticky::prune_orphans(**connection));
    auto listed = sticky::list(**connection);
    if (!listed) return kelvo::Unexpected(listed.error().to_app_error());
    rows = std::move(*listed);
  }
  log_info(kLogSource, "[sticky] restoring " + std::to_string(rows.size()) + " pinned note(s)");
  std::size_t built = 0;
  for (const auto& row : rows) {
    if (auto made = build_window(row, false); made)
      ++built;
    else
      log_warn(kLogSource,
               "[sticky] restore failed for " + row.note_id + ": " + made.error().message());
  }
  if (built < rows.size())
    log_warn(kLogSource, "[sticky] restored " + std::to_string(built) + "/" +
                             std::to_string(rows.size()) + " windows");
  return {};
}

Reply StickyWindows::build_window(const sticky::StickyNote& row, bool reveal) {
  const auto placed = placed_on(row, deps_.windows.primary_monitor());
  host::WindowConfig config;
  config.label = window_label(row.note_id);
  config.url = page_address(row.note_id);
  config.title = title_for(deps_.app);
  config.size = {static_cast<std::uint32_t>(std::lround(placed.width)),
                 static_cast<std::uint32_t>(std::lround(placed.height))};
  config.position = host::WindowPosition{static_cast<std::int32_t>(std::lround(placed.x)),
                                         static_cast<std::int32_t>(std::lround(placed.y))};
  config.visible = !reveal;
  config.focus = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.resizable = true;
  auto created = deps_.windows.create(std::move(config));
  if (!created)
    return kelvo::Unexpected(AppError::other("create sticky window: " + created.error().message()));
  auto window = *created;
  // Without the panel conversion the window stays an ordinary one.
  static_cast<void>(launcher::setup_sticky_window(*window));
  if (reveal)
    launcher::reveal_window_after_first_paint(window, kRevealFallback, deps_.timers,
                                              deps_.post_main);
  const std::string id = row.note_id;
  std::vector<host::ListenerHandle> handles;
  handles.push_back(window->on_event([this, id](const host::WindowEvent& event) {
    if (event.kind == host::WindowEventKind::Moved || event.kind == host::WindowEventKind::Resized)
      schedule_geometry_save(id);
  }));
  handles.push_back(window->on_close_requested([this, id](host::CloseRequest& request) {
    request.prevent();
    static_cast<void>(close(id));
  }));
  std::lock_guard lock(mutex_);
  handlers_[id] = std::move(handles);
  return {};
}

void StickyWindows::schedule_geometry_save(const std::string& note_id) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++debounce_generations_[note_id];
  }
  deps_.timers.schedule_after(kGeometrySaveDelay, [this, note_id, generation] {
    {
      std::lock_guard lock(mutex_);
      if (debounce_generations_[note_id] != generation) return;  // a later event follows
    }
    persist_geometry(note_id);
  });
}

void StickyWindows::persist_geometry(const std::string& note_id) {
  auto window = deps_.windows.get(window_label(note_id));
  if (!window) return;
  const double scale = window->scale_factor();
  const auto position = window->outer_position_physical();
  const auto size = window->inner_size_physical();
  if (!position || !size || !std::isfinite(scale) || scale <= 0) return;
  auto connection = connection_of(deps_.app);
  if (!connection) return;
  static_cast<void>(sticky::save_geometry(**connection, note_id, position->x / scale,
                                          position->y / scale, size->width / scale,
                                          size->height / scale));
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto timers = registry.try_get<host::TimerService>();
  if (!timers) return;
  auto& windows = *host::host_state<host::WindowRegistry>(registry, "window registry");
  auto main_loop = host::host_state<host::MainLoop>(registry, "main loop");
  auto service = std::make_shared<StickyWindows>(StickyDependencies{
      windows, *timers,
      [main_loop](std::function<void()> task) { main_loop->post(std::move(task)); }, registry,
      env.clock});
  registry.manage(service);
  if (auto restored = service->restore_all(); !restored)
    log_warn(kLogSource, "[sticky] restore_all failed: " + restored.error().message());
}

}  // namespace kelvo::sticky_window
