#include "kelvo/platform/key_monitor.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

#include "kelvo/base/utf8.h"

namespace kelvo::platform {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The full lower-case mapping of one character (U+0130 gives two).
void send_lower_case(const KeyMonitorCallbacks& callbacks, char32_t c) {
  std::array<UChar, 2> source{};
  int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source.data(), source_length, 2, static_cast<UChar32>(c), error);
  std::array<UChar, 8> lower{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                      source.data(), source_length, "", &status);
  if (error || U_FAILURE(status)) {
    callbacks.on_char(c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 out = 0;
    U16_NEXT(lower.data(), i, length, out);
    callbacks.on_char(static_cast<char32_t>(out));
  }
}

}  // namespace

void dispatch_key(const KeyMonitorCallbacks& callbacks, const ClassifiedKey& key) {
  if (!callbacks.should_monitor()) {
    callbacks.on_reset();
    return;
  }
  switch (key.kind) {
    case ClassifiedKey::Kind::Reset:
      callbacks.on_reset();
      return;
    case ClassifiedKey::Kind::Delete:
      callbacks.on_delete();
      return;
    case ClassifiedKey::Kind::Text:
      break;
  }
  if (!utf8::is_valid(key.text)) return;
  for (std::size_t at = 0; at < key.text.size();) {
    const auto point = utf8::decode(key.text, at);
    at += point->length;
    if (!is_control(point->value)) send_lower_case(callbacks, point->value);
  }
}

bool MemoryKeyMonitor::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

Expected<void, PlatformError> MemoryKeyMonitor::start(KeyMonitorCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  ++start_count_;
  if (start_fails_) return Unexpected(PlatformError::os_api("key monitor start failed"));
  callbacks_ = std::move(callbacks);
  started_ = true;
  return {};
}

void MemoryKeyMonitor::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void MemoryKeyMonitor::set_start_fails(bool fails) {
  std::lock_guard lock(mutex_);
  start_fails_ = fails;
}

int MemoryKeyMonitor::start_count() const {
  std::lock_guard lock(mutex_);
  return start_count_;
}

void MemoryKeyMonitor::press(const ClassifiedKey& key) {
  KeyMonitorCallbacks callbacks;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    callbacks = callbacks_;
  }
  dispatch_key(callbacks, key);
}

void MemoryKeyMonitor::type(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto point = utf8::decode(text, at);
    const std::size_t length = point ? point->length : 1;
    press(ClassifiedKey::typed(std::string(text.substr(at, length))));
    at += length;
  }
}

}  // namespace kelvo::platform
