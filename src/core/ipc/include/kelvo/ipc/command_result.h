#pragma once
// What a command answers: a JSON value, or an error value that is either the
// six-member error object or a plain JSON string.

#include <memory>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::ipc {

class ErrorValue {
 public:
  // `body` is an error object or a JSON string; never null.
  explicit ErrorValue(std::shared_ptr<const kelvo::Json> body);

  const kelvo::Json& body() const { return *body_; }
  // Shared so a reply can carry it without a copy.
  const std::shared_ptr<const kelvo::Json>& shared_body() const { return body_; }

 private:
  std::shared_ptr<const kelvo::Json> body_;
};

// JSON null stands for "no result".
using CommandResult = kelvo::Expected<kelvo::Json, ErrorValue>;

// The error object of an AppError; should building it fail, a JSON string of
// the failure's text instead.
ErrorValue fail(const kelvo::AppError& error);
// The error object of a module error that classifies itself.
ErrorValue fail(const kelvo::HasSeverity& error, std::string developer_detail);
// A JSON string: router rejections and errors that travel as their display text.
ErrorValue fail_message(std::string text);

}  // namespace kelvo::ipc
