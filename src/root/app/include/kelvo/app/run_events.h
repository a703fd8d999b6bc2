#pragma once
// What the application does with the event loop's own events.

#include <filesystem>
#include <optional>

namespace kelvo::app {

inline constexpr const char* kRunMarkerFile = "running.marker";

struct RunEvent {
  enum class Kind { ExitRequested, Exit, Other };
  Kind kind = Kind::Other;
  std::optional<int> exit_code;  // ExitRequested: set for an explicit quit or relaunch
};

enum class RunEventResponse { Proceed, PreventExit };

// An exit the loop asks for on its own (no code: the last window closed) is
// refused, so the launcher stays reachable by its hotkey. At Exit the run
// marker goes, so a marker found at the next start means a crash; failing
// to remove it is ignored.
RunEventResponse handle_run_event(const RunEvent& event, const std::filesystem::path& data_dir);

}  // namespace kelvo::app
