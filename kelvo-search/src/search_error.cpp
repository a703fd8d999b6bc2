/*
 * Derives everything a SearchError reports from its variant and its one text: message, debug form,
 * kind, severity, retry flag and context. to_json combines the error with its message through
 * error_object. A new variant has to be given its case in each switch.
 */
#include "kelvo/search/search_error.h"

#include "kelvo/base/json.h"

#include "kelvo/base/app_error.h"

namespace kelvo::search {

std::string_view to_string(SearchError::Variant variant) {
  switch (variant) {
    case SearchError::Variant::LockError:
      return "LockError";
    case SearchError::Variant::Json:
      return "Json";
    case SearchError::Variant::Io:
      return "Io";
    case SearchError::Variant::NotFound:
      return "NotFound";
    case SearchError::Variant::Other:
      return "Other";
  }
  return "Other";
}

std::string SearchError::message() const {
  switch (variant_) {
    case Variant::LockError:
      return "Index lock poisoned";
    case Variant::Json:
      return "JSON serialization/deserialization error: " + text_;
    case Variant::Io:
      return "IO error: " + text_;
    case Variant::NotFound:
      return "Item not found with ID: " + text_;
    case Variant::Other:
      return "Invalid item data: " + text_;
  }
  return text_;
}

std::string SearchError::debug_string() const {
  std::string out(to_string(variant_));
  // LockError shows its name alone; the others add the text, as in NotFound(a1).
  if (variant_ != Variant::LockError) out += "(" + text_ + ")";
  return out;
}

std::string_view SearchError::kind() const {
  switch (variant_) {
    case Variant::LockError:
      return "search_lock_poisoned";
    case Variant::Json:
      return "search_json_failure";
    case Variant::Io:
      return "search_io_failure";
    case Variant::NotFound:
      return "search_not_found";
    case Variant::Other:
      return "search_other";
  }
  return "search_other";
}

Severity SearchError::severity() const {
  switch (variant_) {
    case Variant::LockError:
      return Severity::Fatal;
    case Variant::NotFound:
      return Severity::Warning;
    // Json, Io and Other end here, as would a new variant without a case of its own.
    default:
      return Severity::Error;
  }
}

bool SearchError::retryable() const { return variant_ == Variant::Io; }

// The key tells what the text is: an item's ID for NotFound, a description for Other. Json and Io
// errors give an empty map, so their text appears only in message() and debug_string().
std::map<std::string, std::string> SearchError::context() const {
  switch (variant_) {
    case Variant::NotFound:
      return {{"target", text_}};
    case Variant::Other:
      return {{"detail", text_}};
    default:
      return {};
  }
}

// By hand: the error object every command error has, from the error's kind.
void to_json(kelvo::Json& out, const SearchError& error) {
  out = error_object(error, error.message());
}

}  // namespace kelvo::search
