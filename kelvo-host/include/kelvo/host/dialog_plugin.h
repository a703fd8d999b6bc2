#pragma once
// The "dialog" plug-in: open, save and message dialogs. There is no desktop
// to show them on, so dialogs are answered from a queue a test fills; with
// no queued answer a dialog is cancelled. Every request is recorded.

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::host {

enum class DialogKind { Open, Save, Message, Ask, Confirm };
std::string_view to_string(DialogKind kind);

// One named entry of a file dialog's type menu: the file-name extensions it
// admits, without dots.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const DialogFilter&) const = default;
};

struct DialogRequest {
  DialogKind kind = DialogKind::Message;
  std::string title;
  std::string message;                                // Message/Ask/Confirm
  std::optional<std::filesystem::path> default_path;  // Open/Save
  std::optional<std::string> file_name;               // Save: the proposed file name
  bool multiple = false;                              // Open
  bool directory = false;                             // Open
  std::vector<DialogFilter> filters;                  // Open/Save; empty: every file
};

struct DialogAnswer {
  bool confirmed = false;                    // Ask/Confirm: yes/ok; Open/Save: not cancelled
  std::vector<std::filesystem::path> paths;  // Open/Save
};

class DialogPlugin {
 public:
  // Answers the oldest queued answer, or a cancelled one.
  DialogAnswer show(DialogRequest request);

  void queue_answer_for_testing(DialogAnswer answer);
  std::vector<DialogRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<DialogAnswer> answers_;
  std::vector<DialogRequest> requests_;
};

}  // namespace kelvo::host
