#pragma once
// The error of the host layer's own operations (windows, the IPC socket, the
// single-instance hand-over): what kind of failure it was and its message. It
// converts into AppError where it leaves a command.
//
// Header-only: both the host layer and the IPC socket library use it, and the
// socket library does not link the host layer.

#include <string>

#include "kelvo/base/app_error.h"

namespace kelvo::host {

class HostError {
 public:
  enum class Variant {
    InvalidInput,  // refused before anything was done: no window label, a socket path too long
    InUse,         // a window label, socket or instance that another holder already has
    Io,            // an operating-system call failed
    HandOver,      // the running instance did not take the launch
  };

  static HostError invalid_input(std::string message) {
    return {Variant::InvalidInput, std::move(message)};
  }
  static HostError in_use(std::string message) { return {Variant::InUse, std::move(message)}; }
  static HostError io(std::string message) { return {Variant::Io, std::move(message)}; }
  static HostError hand_over(std::string message) {
    return {Variant::HandOver, std::move(message)};
  }

  Variant variant() const { return variant_; }
  // The display text, e.g. "a window with the label \"main\" already exists".
  const std::string& message() const { return message_; }

  AppError to_app_error() const {
    switch (variant_) {
      case Variant::InvalidInput:
        return AppError::validation(message_);
      case Variant::Io:
        return AppError::io(message_);
      case Variant::InUse:
      case Variant::HandOver:
        return AppError::platform(message_);
    }
    return AppError::platform(message_);
  }

 private:
  HostError(Variant variant, std::string message)
      : variant_(variant), message_(std::move(message)) {}

  Variant variant_;
  std::string message_;
};

}  // namespace kelvo::host
