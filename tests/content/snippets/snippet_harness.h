/*
 * Lets a test press keys on a fake monitor and read back what the expansion did. Keys go from the
 * monitor into the expansion, whose two callbacks append to the event and pause lists. Posted keys
 * stay with the synthesiser. The state is shared with the expansion, so a test can change flags
 * and maps directly.
 */
#pragma once
// A SnippetExpansion on the in-memory key monitor and the recording
// synthesiser, with the events it sends and the pauses it takes recorded.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/key_monitor.h"
#include "kelvo/platform/key_synthesiser.h"
#include "kelvo/snippets/snippets.h"

namespace kelvo::snippets::testing {

struct SentEvent {
  std::string name;
  kelvo::Json payload;
  // Compares name and payload, so tests can check whole lists of events.
  bool operator==(const SentEvent&) const = default;
};

struct SnippetHarness {
  std::shared_ptr<app_state::AppState> state =
      std::make_shared<app_state::AppState>(std::make_shared<kelvo::ManualClock>());
  std::shared_ptr<platform::MemoryKeyMonitor> monitor =
      std::make_shared<platform::MemoryKeyMonitor>();
  std::shared_ptr<platform::RecordingKeySynthesiser> synthesiser =
      std::make_shared<platform::RecordingKeySynthesiser>();
  // Guards the two lists below, which the callbacks fill.
  std::mutex mutex;
  std::vector<SentEvent> sent;
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void()> on_pause;  // runs inside each pause, lock released
  // Declared last because it takes the members above, which must be built first. Both callbacks
  // capture this, so the harness must stay in place.
  std::shared_ptr<SnippetExpansion> expansion = std::make_shared<SnippetExpansion>(
      state, monitor, synthesiser,
      [this](const std::string& name, const kelvo::Json& payload) {
        std::lock_guard lock(mutex);
        sent.push_back({name, payload});
      },
      [this](std::chrono::milliseconds pause) {
        {
          std::lock_guard lock(mutex);
          pauses.push_back(pause);
        }
        if (on_pause) on_pause();
      });

  // Empties the list as it reads it, so the next call returns newer events alone.
  std::vector<SentEvent> take_sent() {
    std::lock_guard lock(mutex);
    return std::exchange(sent, {});
  }
};

inline SentEvent expand(std::size_t keyword_len, std::string text) {
  return {"expand-snippet", {{"keywordLen", keyword_len}, {"expansion", std::move(text)}}};
}
inline SentEvent miss(std::string shortcode) {
  return {"shortcode-miss", {{"shortcode", std::move(shortcode)}}};
}

}  // namespace kelvo::snippets::testing
