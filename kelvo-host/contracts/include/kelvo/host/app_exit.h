#pragma once
// How an area ends the application with a code: through the application's explicit exit path,
// which the run-event handler lets through. The application manages it before any area installs;
// callable from any thread.

#include <functional>

namespace kelvo::host {

struct AppExit {
  std::function<void(int code)> request;
};

}  // namespace kelvo::host
