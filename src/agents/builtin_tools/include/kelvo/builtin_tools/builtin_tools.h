#pragma once
// The tools served in the core, and their install.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
class TaskExecutor;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::ocr {
class TextRecognizer;
}

namespace kelvo::platform {
class Clipboard;
}

namespace kelvo::builtin_tools {

using agent_tools::BuiltinTool;
using agent_tools::ToolDescriptor;
using agent_tools::ToolOutcome;

// "calculator": one expression (expression.h) to its bare value.
std::shared_ptr<BuiltinTool> make_calculator_tool();
// The clipboard as the clipboard tools see it: text only.
class ClipboardProvider {
 public:
  virtual ~ClipboardProvider() = default;
  virtual Expected<std::string, AppError> read_text() = 0;
  virtual Expected<void, AppError> write_text(const std::string& text) = 0;
};
// On the platform clipboard; blocks. Concealed content is refused and
// secret-looking spans masked.
std::shared_ptr<ClipboardProvider> make_system_clipboard(
    std::shared_ptr<platform::Clipboard> clipboard);
// "clipboard-read" and "clipboard-write", sharing one provider, the work on `blocking`.
std::shared_ptr<BuiltinTool> make_clipboard_read_tool(std::shared_ptr<ClipboardProvider> provider,
                                                      host::TaskExecutor& blocking);
std::shared_ptr<BuiltinTool> make_clipboard_write_tool(std::shared_ptr<ClipboardProvider> provider,
                                                       host::TaskExecutor& blocking);

// "ocr-image": the text in a local image, secrets masked; the work runs on `blocking`.
std::shared_ptr<BuiltinTool> make_ocr_image_tool(std::shared_ptr<ocr::TextRecognizer> recognizer,
                                                 host::TaskExecutor& blocking);
// "fs-read" and "fs-write": whole UTF-8 text files, the work on `blocking`.
std::shared_ptr<BuiltinTool> make_fs_read_tool(host::TaskExecutor& blocking);
std::shared_ptr<BuiltinTool> make_fs_write_tool(host::TaskExecutor& blocking);

// "shell-exec": one program, no shell, its input the null device; killed
// with its group after `timeout` or when the call is dropped.
inline constexpr std::chrono::milliseconds kShellExecTimeout{120'000};
// Each output stream is cut there, on a character boundary, with a marker line.
inline constexpr std::size_t kMaxShellOutputBytes = 1024 * 1024;
std::shared_ptr<BuiltinTool> make_shell_exec_tool(
    std::chrono::milliseconds timeout = kShellExecTimeout);

// Files fs-read refuses to read whole, and answers with an error rather than a cut.
inline constexpr std::size_t kMaxReadFileBytes = 1024 * 1024;

// Registers the built-in tools into the managed ToolRegistry, in their fixed
// order, stopping at the first failure ("ToolRegistry not managed", or the
// registry's error text).
Expected<void, std::string> install(host::ManagedState& state, const host::InstallEnv& env);

}  // namespace kelvo::builtin_tools
