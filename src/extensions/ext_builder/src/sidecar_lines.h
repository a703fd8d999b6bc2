#pragma once
// The sidecar's output cut into lines: at each line feed, a carriage return
// before it dropped, the last line delivered without one. A line longer than
// the cap is dropped whole as it streams, so a sidecar writing without line
// feeds costs at most the cap in memory.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo::ext_builder {

// A line of the JSON object form whose "kind" is exactly "done" or "fail".
bool is_terminal_event(std::string_view line);

class SidecarLineSplitter {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  using OnDropped = std::function<void(std::size_t bytes)>;

  explicit SidecarLineSplitter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  void feed(std::string_view bytes, const OnLine& on_line, const OnDropped& on_dropped);
  // The output has ended: the last line, if it had no line feed.
  void finish(const OnLine& on_line, const OnDropped& on_dropped);

 private:
  std::size_t max_line_bytes_;
  std::string pending_;
  std::size_t dropped_bytes_ = 0;  // of the line being dropped; 0: none is
};

}  // namespace kelvo::ext_builder
