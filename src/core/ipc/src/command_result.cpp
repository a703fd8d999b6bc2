#include "kelvo/ipc/command_result.h"

#include <cassert>

#include "kelvo/base/json.h"

namespace kelvo::ipc {

ErrorValue::ErrorValue(std::shared_ptr<const kelvo::Json> body) : body_(std::move(body)) {
  assert(body_ != nullptr);
}

ErrorValue fail(const kelvo::AppError& error) {
  try {
    return ErrorValue(std::make_shared<const kelvo::Json>(error));
  } catch (const std::exception& e) {
    return fail_message(e.what());
  }
}

ErrorValue fail(const kelvo::HasSeverity& error, std::string developer_detail) {
  try {
    return ErrorValue(
        std::make_shared<const kelvo::Json>(kelvo::error_object(error, developer_detail)));
  } catch (const std::exception& e) {
    return fail_message(e.what());
  }
}

ErrorValue fail_message(std::string text) {
  return ErrorValue(std::make_shared<const kelvo::Json>(std::move(text)));
}

}  // namespace kelvo::ipc
