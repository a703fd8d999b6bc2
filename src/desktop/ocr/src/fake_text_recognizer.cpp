/*
 * Replays a preset answer for any image, with a mutex guarding the answer against a concurrent
 * set_answer and an atomic counter that needs no lock.
 */
#include "kelvo/ocr/fake_text_recognizer.h"

#include <utility>

namespace kelvo::ocr {

FakeTextRecognizer::FakeTextRecognizer(Expected<std::string, AppError> answer)
    : answer_(std::move(answer)) {}

void FakeTextRecognizer::set_answer(Expected<std::string, AppError> answer) {
  const std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

Expected<std::string, AppError> FakeTextRecognizer::recognize(std::string_view) {
  ++calls_;
  const std::lock_guard lock(mutex_);
  return answer_;
}

}  // namespace kelvo::ocr
