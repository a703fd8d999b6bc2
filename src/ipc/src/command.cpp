#include "kelvo/ipc/command.h"

namespace kelvo::ipc {

std::string_view to_string(CommandMode mode) {
  switch (mode) {
    case CommandMode::Sync:
      return "sync";
    case CommandMode::Async:
      return "async";
  }
  return "sync";
}

}  // namespace kelvo::ipc
