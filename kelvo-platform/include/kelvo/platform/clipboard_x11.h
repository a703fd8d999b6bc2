#pragma once
// The X11 clipboard (Xlib with XFixes), for a session with a display.
//
// Two connections of its own: one with a thread that follows CLIPBOARD owner
// changes (each moves the change count) and, after a write, owns CLIPBOARD and
// serves its targets until another client takes over; one that reads, one
// conversion at a time. Reads take TARGETS, "UTF8_STRING",
// "text/plain;charset=utf-8" or "STRING", "text/html", "text/rtf",
// "image/png" and "text/uri-list"; large transfers use INCR both ways. Every
// conversion has a time-out and a size cap, so an owner that never answers,
// dies mid-transfer or announces a gigabyte costs a bounded wait and buffer.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/platform/clipboard.h"

namespace kelvo::platform {

struct X11ClipboardOptions {
  std::string display;  // empty: $DISPLAY
  std::chrono::milliseconds conversion_timeout{2000};
  std::size_t max_bytes = 64 * 1024 * 1024 + 1;
  std::filesystem::path image_directory{};  // empty: default_clipboard_image_directory()
};

// Nothing when no display answers or it lacks XFixes.
std::shared_ptr<Clipboard> make_x11_clipboard(X11ClipboardOptions options = {});

// The X11 clipboard when `$DISPLAY` answers, else the in-memory one (logged).
std::shared_ptr<Clipboard> make_system_clipboard();

}  // namespace kelvo::platform
