#pragma once
// The shell events a test's registry emits, collected and awaited.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/shell/registry.h"

namespace kelvo::testing {

struct ShellEvent {
  std::string name;
  kelvo::Json payload;
};

class ShellEvents {
 public:
  shell::ShellEmit emitter();

  // Waits until the spawn id's done or error event has come (a generous
  // bound keeps a fault from hanging the run) and answers all of its events.
  std::vector<ShellEvent> until_end(const std::string& spawn_id, int ends = 1);
  // The stream's chunk texts of one spawn id.
  std::vector<std::string> lines(const std::string& spawn_id, const std::string& stream);
  // How many done or error events the spawn id has had.
  int ends(const std::string& spawn_id);
  // Waits for the spawn id's first chunk (bounded like until_end).
  void until_first_chunk(const std::string& spawn_id);
  std::vector<ShellEvent> all();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShellEvent> events_;
  // Per spawn id, counted as events come: a waiter that scanned every event
  // on every wake-up would slow a flood quadratically, holding the emitter up.
  std::map<std::string, int> chunks_, ends_;
};

// A registry over a real reactor whose events `events` collects.
std::shared_ptr<shell::ShellProcessRegistry> make_registry(ShellEvents& events);

// Whether a live (not zombie) process of the group is left after a kill.
// A killed process closes its pipes, which ends its spawn, a moment before
// it becomes a zombie, so members still dying are waited for (bounded).
bool group_survives_kill(pid_t pgid);
// Whether `pid` is a zombie child of ours.
bool is_zombie(pid_t pid);

}  // namespace kelvo::testing
