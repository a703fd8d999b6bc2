/*
 * Builds storage errors from a variant, a text and, for SQLite failures, a result code. Three
 * readers switch on the variant: one gives the underlying cause, one a prefixed message, and one
 * the matching AppError, where several storage variants fold into one. A free function turns the
 * variant itself into its name.
 */
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {

// Keeps SQLite's numeric code beside the message. Neither message() nor to_app_error() includes
// the code, so it has to be read from this object before conversion.
StorageError StorageError::sqlite(SqliteError error) {
  StorageError e{Variant::Sqlite, std::move(error.message)};
  e.sqlite_code_ = error.code;
  return e;
}

// Gives the bare text for three variants, without the prefix that message() adds, and nullopt for
// the rest.
std::optional<std::string> StorageError::cause() const {
  switch (variant_) {
    case Variant::Sqlite:
    case Variant::Io:
    case Variant::Serialization:
      return text_;
    default:
      return std::nullopt;
  }
}

std::string StorageError::message() const {
  switch (variant_) {
    case Variant::Database:
      return "Database error: " + text_;
    case Variant::Pool:
      return "Pool error: " + text_;
    case Variant::NotFound:
      return "Not found: " + text_;
    case Variant::Validation:
      return "Validation error: " + text_;
    case Variant::Lock:
      return "Lock poisoned";
    case Variant::Encryption:
      return "Encryption error: " + text_;
    case Variant::Sqlite:
      return "SQLite error: " + text_;
    case Variant::Io:
      return "IO error: " + text_;
    case Variant::Serialization:
      return "Serialization error: " + text_;
  }
  return text_;
}

// Database, Pool and Sqlite all become a database error, so the variant is lost here. Lock carries
// no text across, just as message() leaves it out.
AppError StorageError::to_app_error() const {
  switch (variant_) {
    case Variant::Database:
    case Variant::Pool:
    case Variant::Sqlite:
      return AppError::database(text_);
    case Variant::NotFound:
      return AppError::not_found(text_);
    case Variant::Validation:
      return AppError::validation(text_);
    case Variant::Lock:
      return AppError::lock();
    case Variant::Encryption:
      return AppError::encryption(text_);
    case Variant::Io:
      return AppError::io(text_);
    case Variant::Serialization:
      return AppError::json(text_);
  }
  return AppError::database(text_);
}

std::string_view to_string(StorageError::Variant variant) {
  using V = StorageError::Variant;
  switch (variant) {
    case V::Database:
      return "Database";
    case V::Pool:
      return "Pool";
    case V::NotFound:
      return "NotFound";
    case V::Validation:
      return "Validation";
    case V::Lock:
      return "Lock";
    case V::Encryption:
      return "Encryption";
    case V::Sqlite:
      return "Sqlite";
    case V::Io:
      return "Io";
    case V::Serialization:
      return "Serialization";
  }
  return "Unknown";
}

}  // namespace kelvo::storage
