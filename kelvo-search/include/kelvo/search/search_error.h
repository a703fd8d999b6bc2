#pragma once
// The error of the launcher's item index and of the searches over it. It
// crosses IPC as the same six-member object as AppError, with its own kinds.

#include <map>
#include <string>
#include <string_view>

#include "kelvo/base/json_fwd.h"
#include "kelvo/base/severity.h"

namespace kelvo::search {

class SearchError final : public HasSeverity {
 public:
  enum class Variant { LockError, Json, Io, NotFound, Other };

  static SearchError lock_error() { return {Variant::LockError, {}}; }
  // The wrapping variants keep the underlying error's display text.
  static SearchError json(std::string cause) { return {Variant::Json, std::move(cause)}; }
  static SearchError io(std::string cause) { return {Variant::Io, std::move(cause)}; }
  static SearchError not_found(std::string id) { return {Variant::NotFound, std::move(id)}; }
  static SearchError other(std::string detail) { return {Variant::Other, std::move(detail)}; }

  Variant variant() const { return variant_; }
  const std::string& text() const { return text_; }

  std::string message() const;
  // The variant's name, then the carried value in parentheses.
  std::string debug_string() const;

  std::string_view kind() const override;
  Severity severity() const override;
  bool retryable() const override;
  std::map<std::string, std::string> context() const override;

 private:
  SearchError(Variant variant, std::string text) : variant_(variant), text_(std::move(text)) {}

  Variant variant_;
  std::string text_;
};

std::string_view to_string(SearchError::Variant variant);
void to_json(kelvo::Json& out, const SearchError& error);

}  // namespace kelvo::search
