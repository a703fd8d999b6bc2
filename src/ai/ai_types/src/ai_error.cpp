/*
 * Converts the module's error into an AppError: a passed error is copied out as it came, the
 * others are rebuilt from their text.
 */
#include "kelvo/ai_types/ai_error.h"

namespace kelvo::ai_types {

AppError AiError::to_app_error() const {
  switch (variant_) {
    case Variant::Validation:
      return AppError::validation(text_);
    case Variant::Network:
      return AppError::network(text_);
    case Variant::Passed:
      return *passed_;
    case Variant::Other:
      break;
  }
  return AppError::other(text_);
}

}  // namespace kelvo::ai_types
