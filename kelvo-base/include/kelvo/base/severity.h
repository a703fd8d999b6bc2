#pragma once
#include <map>
#include <string>
#include <string_view>

namespace kelvo {

// Ordered from least to most severe; serialised as the lower-case word.
enum class Severity { Info, Success, Warning, Error, Fatal };

std::string_view to_string(Severity severity);

// Classification of an error that can reach the front end. Context values are
// always strings, built anew on each call.
class HasSeverity {
 public:
  virtual ~HasSeverity() = default;
  virtual std::string_view kind() const = 0;
  virtual Severity severity() const = 0;
  virtual bool retryable() const = 0;
  virtual std::map<std::string, std::string> context() const = 0;
};

}  // namespace kelvo
