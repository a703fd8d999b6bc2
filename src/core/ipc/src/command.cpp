#include "kelvo/ipc/command.h"

namespace kelvo::ipc {

std::string_view to_string(CommandMode mode) {
  switch (mode) {
    case CommandMode::Sync:
      return "sync";
    case CommandMode::Async:
      return "async";
    case CommandMode::Blocking:
      return "blocking";
  }
  return "sync";
}

CommandMode wire_mode(CommandMode mode) {
  return mode == CommandMode::Blocking ? CommandMode::Async : mode;
}

}  // namespace kelvo::ipc
