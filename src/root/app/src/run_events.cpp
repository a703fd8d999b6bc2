/*
 * Decides whether a run event may go ahead: an exit request without an exit code is refused, while
 * the exit itself removes the run marker and proceeds.
 */
#include "kelvo/app/run_events.h"

#include <system_error>

namespace kelvo::app {

RunEventResponse handle_run_event(const RunEvent& event, const std::filesystem::path& data_dir) {
  switch (event.kind) {
    case RunEvent::Kind::ExitRequested:
      return event.exit_code ? RunEventResponse::Proceed : RunEventResponse::PreventExit;
    case RunEvent::Kind::Exit: {
      // A marker that is missing or cannot be removed does not hold up the exit.
      std::error_code ignored;
      std::filesystem::remove(data_dir / kRunMarkerFile, ignored);
      return RunEventResponse::Proceed;
    }
    case RunEvent::Kind::Other:
      return RunEventResponse::Proceed;
  }
  return RunEventResponse::Proceed;
}

}  // namespace kelvo::app
