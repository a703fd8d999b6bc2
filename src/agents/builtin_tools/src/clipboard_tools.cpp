/*
 * Offers the "clipboard-read" and "clipboard-write" tools and the provider that carries them out
 * on the platform clipboard. Each tool's invoke() hands its work to a blocking executor through
 * host::await_blocking and waits for the outcome as a coroutine, so clipboard access does not hold
 * up the calling thread. Inside the job the tool calls a ClipboardProvider, whose AppError travels
 * back unchanged as the tool's outcome. The tools share no state beyond the provider they are
 * given, and the executor is held by reference, so it has to outlive them.
 */
#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/clipboard/privacy.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/secret_detection/secret_detection.h"
#include "schema.h"

namespace kelvo::builtin_tools {
namespace {

// Completes the "failed to read clipboard: " message when a snapshot was taken but carries no
// text.
constexpr std::string_view kNoText =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";

class SystemClipboard final : public ClipboardProvider {
 public:
  explicit SystemClipboard(std::shared_ptr<platform::Clipboard> clipboard)
      : clipboard_(std::move(clipboard)) {}

  // What a password manager marked concealed stays out of a model's reach,
  // and secret-looking spans of any text are masked.
  Expected<std::string, AppError> read_text() override {
    auto snapshot = clipboard_->read_snapshot();
    if (!snapshot)
      return Unexpected(
          AppError::other("failed to access clipboard: " + snapshot.error().message()));
    // Only text is wanted, so an image file that came with the snapshot is deleted here. This
    // stands ahead of the checks below so that the file goes even when they return early; a failed
    // delete does not fail the read.
    if (snapshot->contents.image_file) {
      std::error_code ignored;
      std::filesystem::remove(*snapshot->contents.image_file, ignored);
    }
    // Decided from the advertised types alone, since no other detail is passed to classify(). It
    // has to run before the text is touched, so that concealed content ends as an error and not as
    // masked text.
    if (clipboard::classify(snapshot->types, std::nullopt, {}).kind ==
        clipboard::SkipReason::Kind::Concealed)
      return Unexpected(
          AppError::other("failed to read clipboard: the clipboard holds concealed content"));
    if (!snapshot->contents.text)
      return Unexpected(AppError::other("failed to read clipboard: " + std::string(kNoText)));
    return secret_detection::redact(*snapshot->contents.text).content;
  }

  Expected<void, AppError> write_text(const std::string& text) override {
    // Just the text field is set. Unlike a read, the text goes out as given, with no masking.
    platform::ClipboardContents contents;
    contents.text = text;
    if (auto written = clipboard_->write(std::move(contents)); !written)
      return Unexpected(AppError::other("failed to write clipboard: " + written.error().message()));
    return {};
  }

 private:
  std::shared_ptr<platform::Clipboard> clipboard_;
};

class ClipboardReadTool final : public BuiltinTool {
 public:
  ClipboardReadTool(std::shared_ptr<ClipboardProvider> provider, host::TaskExecutor& blocking)
      : provider_(std::move(provider)), blocking_(blocking) {}

  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "clipboard-read", "Clipboard Read",
        "Read the current text content of the system clipboard.",
        kelvo::Json::object({{"properties", kelvo::Json::object()}, {"type", "object"}}));
  }

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json) override {
    // The lambda holds its own shared_ptr to the provider and not "this", so the provider lives
    // until the job is done even if the tool is released first.
    auto job = host::await_blocking(blocking_, [provider = provider_]() -> ToolOutcome {
      auto text = provider->read_text();
      if (!text) return Unexpected(std::move(text.error()));
      return kelvo::Json::object({{"text", std::move(*text)}});
    });
    auto outcome = co_await std::move(job);
    co_return outcome;
  }

 private:
  std::shared_ptr<ClipboardProvider> provider_;
  host::TaskExecutor& blocking_;
};

class ClipboardWriteTool final : public BuiltinTool {
 public:
  ClipboardWriteTool(std::shared_ptr<ClipboardProvider> provider, host::TaskExecutor& blocking)
      : provider_(std::move(provider)), blocking_(blocking) {}

  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "clipboard-write", "Clipboard Write", "Write text to the system clipboard.",
        object_schema({{"text", "string", "The text to write to the clipboard."}}, {"text"}));
  }

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    const auto* text = string_argument(arguments, "text");
    if (!text) co_return Unexpected(AppError::validation("missing or invalid 'text' argument"));
    // The text is copied into the job because the pointer from string_argument refers to the
    // arguments held in this coroutine's frame, and the job should own what it writes.
    auto job =
        host::await_blocking(blocking_, [provider = provider_, text = *text]() -> ToolOutcome {
          if (auto written = provider->write_text(text); !written)
            return Unexpected(std::move(written.error()));
          return kelvo::Json::object({{"ok", true}});
        });
    auto outcome = co_await std::move(job);
    co_return outcome;
  }

 private:
  std::shared_ptr<ClipboardProvider> provider_;
  host::TaskExecutor& blocking_;
};

}  // namespace

std::shared_ptr<ClipboardProvider> make_system_clipboard(
    std::shared_ptr<platform::Clipboard> clipboard) {
  return std::make_shared<SystemClipboard>(std::move(clipboard));
}

std::shared_ptr<BuiltinTool> make_clipboard_read_tool(std::shared_ptr<ClipboardProvider> provider,
                                                      host::TaskExecutor& blocking) {
  return std::make_shared<ClipboardReadTool>(std::move(provider), blocking);
}

std::shared_ptr<BuiltinTool> make_clipboard_write_tool(std::shared_ptr<ClipboardProvider> provider,
                                                       host::TaskExecutor& blocking) {
  return std::make_shared<ClipboardWriteTool>(std::move(provider), blocking);
}

}  // namespace kelvo::builtin_tools
