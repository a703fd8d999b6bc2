#pragma once
// The browser profiles on this disk whose history and bookmarks can be read,
// found by listing the builds' folders alone (no browser file is read), in
// a fixed order: the Chromium builds, the Firefox builds, then Safari.
// Anything missing, unreadable or not a UTF-8 named folder is skipped
// silently, so a scan never fails.

#include <vector>

#include "kelvo/browser/paths.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser {

using browser_types::BrowserId;

class BrowserScanner {
 public:
  explicit BrowserScanner(BrowserHome home) : home_(std::move(home)) {}

  std::vector<BrowserId> scan() const;

 private:
  BrowserHome home_;
};

}  // namespace kelvo::browser
