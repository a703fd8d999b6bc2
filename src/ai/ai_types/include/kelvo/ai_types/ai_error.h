#pragma once
// The AI module's own error: a request that cannot be built, a stream that
// fails, a turn, listing or credential call that goes wrong. It leaves the
// module as the AppError its variant names (`to_app_error`): a turn's and a
// stream's failures as AppError::Other carrying only the message, refused
// input as Validation, a listing's transport failure as Network. The
// failures of the modules below (the store, the pool, the files) are passed
// on as they convert.

#include <optional>
#include <string>
#include <utility>

#include "kelvo/base/app_error.h"

namespace kelvo::ai_types {

class AiError {
 public:
  enum class Variant { Other, Validation, Network, Passed };

  static AiError other(std::string message) { return {Variant::Other, std::move(message)}; }
  static AiError validation(std::string text) { return {Variant::Validation, std::move(text)}; }
  static AiError network(std::string text) { return {Variant::Network, std::move(text)}; }

  // A failure of another module, unchanged.
  explicit AiError(AppError passed) : variant_(Variant::Passed), passed_(std::move(passed)) {}
  template <ModuleError E>
  explicit AiError(const E& error) : AiError(error.to_app_error()) {}

  Variant variant() const { return variant_; }
  // The carried text: the message, the refused input's reason, the client's
  // error; for a passed error, its own payload text.
  const std::string& text() const { return passed_ ? passed_->text() : text_; }
  // The display text, as the AppError it becomes shows it (for Other, the
  // message alone).
  std::string message() const { return to_app_error().message(); }
  AppError to_app_error() const;

 private:
  AiError(Variant variant, std::string text) : variant_(variant), text_(std::move(text)) {}

  Variant variant_;
  std::string text_;
  std::optional<AppError> passed_;
};

}  // namespace kelvo::ai_types
