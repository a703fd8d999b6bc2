/*
 * Checks the window model and the registry that holds windows by label. Setters compare with the
 * present state and tell listeners only when something changed. Listeners stay attached while
 * their handle is held, so tests reset handles to show what happens afterwards. A close passes
 * through a request that a listener may prevent; if nobody does, the window is destroyed and the
 * registry frees its label.
 */
#include "kelvo/host/window.h"

#include "kelvo/host/window_registry.h"

namespace kelvo::host {
namespace {

// Starts hidden, so the tests can see what showing and focusing do from a known state.
WindowConfig launcher_config() {
  WindowConfig config;
  config.label = "main";
  config.url = "index.html";
  config.size = {750, 474};
  config.visible = false;
  config.panel = {.is_panel = true, .non_activating = true, .vibrancy = true};
  return config;
}

struct WindowEvents : ::testing::Test {
  std::shared_ptr<Window> window = std::make_shared<Window>(launcher_config());
  std::vector<std::string> events;
  // Declared last, so it is attached once window and events exist and is released before either of
  // them is destroyed.
  ListenerHandle listening = window->on_event(
      [this](const WindowEvent& event) { events.emplace_back(to_string(event.kind)); });
};

TEST_F(WindowEvents, StartsFromItsConfiguration) {
  auto snapshot = window->snapshot();
  EXPECT_EQ(snapshot.label, "main");
  EXPECT_EQ(window->size(), (WindowSize{750, 474}));
  EXPECT_FALSE(window->is_visible());
  EXPECT_FALSE(window->is_focused());  // a hidden window cannot start focused
  EXPECT_TRUE(window->panel().non_activating);
}

TEST_F(WindowEvents, GeometryAndFocusChangesFireEventsOnlyWhenSomethingChanges) {
  window->set_position({10, 20});
  // The same position again fires nothing, which leaves a single "moved" in the list; the repeated
  // set_focus below is the same case.
  window->set_position({10, 20});
  window->set_size({800, 500});
  // Showing and hiding have no event of their own in this list. Hiding appears only through the
  // "blurred" it causes, because a hidden window cannot keep focus.
  window->show();
  window->set_focus(true);
  window->set_focus(true);
  window->hide();  // losing visibility loses focus
  EXPECT_EQ(events, (std::vector<std::string>{"moved", "resized", "focused", "blurred"}));
  EXPECT_EQ(window->position(), (WindowPosition{10, 20}));
}

TEST_F(WindowEvents, ClosePreventedKeepsTheWindow) {
  // The request is passed by reference and can be stopped before the listener returns, so
  // request_close knows the outcome when the listeners are done.
  auto guard = window->on_close_requested([](CloseRequest& request) { request.prevent(); });
  window->request_close();
  EXPECT_FALSE(window->is_destroyed());
  guard.reset();
  window->request_close();
  EXPECT_TRUE(window->is_destroyed());
  // The event is sent for the prevented attempt too, so "close_requested" alone does not mean the
  // window is going away.
  EXPECT_EQ(events, (std::vector<std::string>{"close_requested", "close_requested", "destroyed"}));
  window->set_size({1, 1});  // ignored once destroyed
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(WindowEvents, ChangeListenersSeeEveryAttributeChange) {
  int changes = 0;
  auto handle = window->on_change([&] { ++changes; });
  window->set_title("Kelvo");
  window->set_always_on_top(true);
  window->set_always_on_top(true);
  handle.reset();
  window->set_title("other");
  // The title counts once and always-on-top once, since its second call changed nothing. The later
  // title still takes effect but comes after the handle was released.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(window->title(), "other");
}

TEST(WindowRegistry, CreatesByUniqueLabelAndForgetsDestroyedWindows) {
  WindowRegistry registry;
  std::vector<std::string> created;
  auto listening =
      registry.on_created([&](const std::shared_ptr<Window>& w) { created.push_back(w->label()); });
  ASSERT_TRUE(registry.create(launcher_config()));
  WindowConfig settings;
  settings.label = "settings";
  ASSERT_TRUE(registry.create(settings));
  // The label is checked against windows that exist now. The error quotes it, and a failed create
  // is not announced to the created listener, as the two-entry list below shows.
  auto duplicate = registry.create(launcher_config());
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().variant(), HostError::Variant::InUse);
  EXPECT_THAT(duplicate.error().message(), ::testing::HasSubstr("\"main\""));
  // A default configuration has no label, and without one the registry could not find the window
  // again, so it is refused as bad input rather than as a clash.
  auto unlabelled = registry.create(WindowConfig{});
  ASSERT_FALSE(unlabelled);
  EXPECT_EQ(unlabelled.error().variant(), HostError::Variant::InvalidInput);
  EXPECT_EQ(registry.labels(), (std::vector<std::string>{"main", "settings"}));
  EXPECT_EQ(created, (std::vector<std::string>{"main", "settings"}));

  // No listener prevents this close, so the window is destroyed within the call and the registry
  // has dropped it by the next line.
  registry.get("settings")->request_close();
  EXPECT_FALSE(registry.contains("settings"));
  EXPECT_EQ(registry.get("settings"), nullptr);
  EXPECT_TRUE(registry.create(settings));  // the label is free again
}

}  // namespace
}  // namespace kelvo::host
