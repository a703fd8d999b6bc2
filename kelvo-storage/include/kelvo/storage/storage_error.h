#pragma once
// The error of every storage function. It converts into AppError where a
// storage failure leaves a command.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"

namespace kelvo::storage {

// An error reported by SQLite: its extended result code and message.
struct SqliteError {
  int code = 0;
  std::string message;

  // The message SQLite gave, e.g. "no such table: threads".
  const std::string& display() const { return message; }
};

class StorageError {
 public:
  enum class Variant {
    Database,
    Pool,
    NotFound,
    Validation,
    Lock,
    Encryption,
    Sqlite,
    Io,
    Serialization,
  };

  static StorageError database(std::string text) { return {Variant::Database, std::move(text)}; }
  static StorageError pool(std::string text) { return {Variant::Pool, std::move(text)}; }
  static StorageError not_found(std::string text) { return {Variant::NotFound, std::move(text)}; }
  static StorageError validation(std::string text) {
    return {Variant::Validation, std::move(text)};
  }
  static StorageError lock() { return {Variant::Lock, {}}; }
  static StorageError encryption(std::string text) {
    return {Variant::Encryption, std::move(text)};
  }
  static StorageError sqlite(SqliteError error);
  // The wrapping variants keep the wrapped error's display text.
  static StorageError io(std::string error_text) { return {Variant::Io, std::move(error_text)}; }
  static StorageError serialization(std::string error_text) {
    return {Variant::Serialization, std::move(error_text)};
  }

  Variant variant() const { return variant_; }
  // The variant's own text, or the wrapped error's display text.
  const std::string& text() const { return text_; }
  // The extended SQLite result code of a Sqlite error.
  std::optional<int> sqlite_code() const { return sqlite_code_; }
  // The wrapped error's display text: only Sqlite, Io and Serialization wrap one.
  std::optional<std::string> cause() const;

  // The display text, e.g. "Pool error: no SQLite connection available: ...".
  std::string message() const;

  AppError to_app_error() const;

 private:
  StorageError(Variant variant, std::string text) : variant_(variant), text_(std::move(text)) {}

  Variant variant_;
  std::string text_;
  std::optional<int> sqlite_code_;
};

std::string_view to_string(StorageError::Variant variant);

}  // namespace kelvo::storage
