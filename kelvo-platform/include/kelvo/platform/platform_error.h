#pragma once
// The error of the platform interfaces: what kind of failure it was and the
// failing layer's own short message. It converts into AppError where it
// leaves a command.

#include <string>

#include "kelvo/base/app_error.h"

namespace kelvo::platform {

class PlatformError {
 public:
  enum class Variant {
    WindowHandle,  // no usable native window behind a label
    Unsupported,   // the operation does not exist on this system
    InvalidInput,  // the arguments were refused before anything was done
    OsApi,         // an operating-system call or a program it ran failed
  };

  static PlatformError window_handle(std::string message) {
    return {Variant::WindowHandle, std::move(message)};
  }
  static PlatformError unsupported(std::string message) {
    return {Variant::Unsupported, std::move(message)};
  }
  static PlatformError invalid_input(std::string message) {
    return {Variant::InvalidInput, std::move(message)};
  }
  static PlatformError os_api(std::string message) { return {Variant::OsApi, std::move(message)}; }

  Variant variant() const { return variant_; }
  // The message as the failing layer gave it, e.g. "cannot start x: No such file or directory".
  const std::string& message() const { return message_; }
  // The variant's prefix and the message, e.g. "OS API error: cannot start x: ...".
  std::string display() const;

  // Refused input is a validation failure with the bare message; anything
  // else a platform failure with the display text.
  AppError to_app_error() const;

 private:
  PlatformError(Variant variant, std::string message)
      : variant_(variant), message_(std::move(message)) {}

  Variant variant_;
  std::string message_;
};

}  // namespace kelvo::platform
