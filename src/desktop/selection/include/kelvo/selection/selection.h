#pragma once
// The text selected in another application. X11 publishes it as the PRIMARY
// selection, so no copy chord is sent and nothing needs restoring; reads still
// run one at a time, as callers expect of a selection read. The text comes
// back as the owner gave it, untrimmed; an empty selection is nothing.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class Clipboard;
}

namespace kelvo::selection {

// The display texts are the codes the front end looks for.
class SelectionError {
 public:
  enum class Kind {
    AccessibilityPermissionRequired,
    AccessibilityUnavailable,
    ClipboardRestoreFailed,
    LauncherFocused,
    OperationFailed,
  };
  SelectionError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  std::string display() const;
  // The permission variant for a missing permission, the platform variant otherwise.
  kelvo::AppError to_app_error() const;

 private:
  Kind kind_;
  std::string message_;
};

class SelectionReader {
 public:
  explicit SelectionReader(std::shared_ptr<platform::Clipboard> clipboard)
      : clipboard_(std::move(clipboard)) {}

  kelvo::Expected<std::optional<std::string>, SelectionError> get_selected_text();

 private:
  std::mutex one_read_at_a_time_;
  std::shared_ptr<platform::Clipboard> clipboard_;
};

// Registers a reader over the managed system clipboard, when there is one.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::selection
