#pragma once
// A recognizer that answers what the test set and counts its calls.

#include <atomic>
#include <mutex>
#include <string>

#include "kelvo/ocr/ocr.h"

namespace kelvo::ocr {

class FakeTextRecognizer final : public TextRecognizer {
 public:
  explicit FakeTextRecognizer(Expected<std::string, AppError> answer = std::string());
  void set_answer(Expected<std::string, AppError> answer);
  Expected<std::string, AppError> recognize(std::string_view image) override;
  int calls() const { return calls_.load(); }

 private:
  std::mutex mutex_;
  Expected<std::string, AppError> answer_;
  std::atomic<int> calls_{0};
};

}  // namespace kelvo::ocr
