/*
 * Turns a platform error into text for display, with a prefix per kind, and into the application's
 * own error type.
 */
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

std::string PlatformError::display() const {
  switch (variant_) {
    case Variant::WindowHandle:
      return "Platform window handle error: " + message_;
    case Variant::Unsupported:
      return "Unsupported platform operation: " + message_;
    case Variant::InvalidInput:
      return "Invalid input: " + message_;
    case Variant::OsApi:
      return "OS API error: " + message_;
  }
  return message_;
}

AppError PlatformError::to_app_error() const {
  // Invalid input keeps its bare message as a validation error; the other kinds carry the prefixed
  // text.
  if (variant_ == Variant::InvalidInput) return AppError::validation(message_);
  return AppError::platform(display());
}

}  // namespace kelvo::platform
