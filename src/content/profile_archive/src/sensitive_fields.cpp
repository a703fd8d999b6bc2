/*
 * Seals, blanks and opens values inside a parsed document, changing it in place. Protection
 * follows dot paths, with target_of finding the member and protect replacing it; opening takes no
 * paths but walks the whole tree and knows sealed strings by their prefix. A cipher error stops
 * either at once.
 */
#include "sensitive_fields.h"

#include <algorithm>
#include <string_view>

#include "kelvo/base/json.h"
#include "kelvo/password_encryption/password_encryption.h"

namespace kelvo::profile_archive {
namespace {

using password_encryption::ValueCipher;

// The member a path names, or null when some segment selects nothing.
kelvo::Json* target_of(kelvo::Json& document, std::string_view path) {
  kelvo::Json* current = &document;
  for (;;) {
    // "a.b" looks up "a", then "b" inside its value. A member whose own name contains a dot cannot
    // be reached.
    const std::size_t dot = path.find('.');
    const std::string segment(path.substr(0, dot));
    if (!current->is_object()) return nullptr;
    const auto found = current->find(segment);
    if (found == current->end()) return nullptr;
    current = &*found;
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

Expected<void, AppError> protect(kelvo::Json& document, const std::vector<std::string>& paths,
                                 ValueCipher* cipher) {
  for (const std::string& path : paths) {
    kelvo::Json* target = target_of(document, path);
    if (target == nullptr) continue;
    // Only strings can be sealed. A number, object or array is set to null even with a cipher, so
    // it is not left readable.
    if (cipher != nullptr && target->is_string()) {
      auto sealed = cipher->encrypt(target->get_ref<const std::string&>());
      if (!sealed) return Unexpected(std::move(sealed).error());
      *target = std::move(*sealed);
    } else {
      *target = nullptr;
    }
  }
  return {};
}

}  // namespace

// The dropped result is always success, because protect can fail only in encrypt and there is no
// cipher here.
void strip_sensitive_fields(kelvo::Json& document, const std::vector<std::string>& paths) {
  (void)protect(document, paths, nullptr);
}

Expected<void, AppError> encrypt_sensitive_fields(kelvo::Json& document,
                                                  const std::vector<std::string>& paths,
                                                  ValueCipher& cipher) {
  return protect(document, paths, &cipher);
}

// Documents are parsed with a depth bound, so the recursion is bounded too.
Expected<void, AppError> decrypt_sensitive_fields(kelvo::Json& document, ValueCipher& cipher) {
  if (document.is_string()) {
    // A reference into document, not to be used after the assignment below replaces the string.
    const auto& text = document.get_ref<const std::string&>();
    if (!password_encryption::has_prefix(text)) return {};
    auto plain = cipher.decrypt(text);
    if (!plain) return Unexpected(std::move(plain).error());
    document = std::move(*plain);
    return {};
  }
  if (document.is_array()) {
    for (kelvo::Json& element : document)
      if (auto done = decrypt_sensitive_fields(element, cipher); !done) return done;
    return {};
  }
  if (document.is_object()) {
    // Sorting fixes the visiting order, and with it which error is reported first, whatever order
    // the object stores its members in.
    std::vector<std::string> names;
    for (const auto& [key, value] : document.items()) names.push_back(key);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      if (auto done = decrypt_sensitive_fields(document.at(name), cipher); !done) return done;
  }
  return {};
}

}  // namespace kelvo::profile_archive
