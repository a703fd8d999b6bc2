#pragma once
// The one failure of an engine run. Thrown inside the engine and caught at its
// boundary: the recursive evaluator stays readable, and nothing escapes.

#include <stdexcept>
#include <string>

namespace kelvo::calculator::engine {

class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw EngineError(message); }

// Polled in every loop of a run; fires once the run's time is up.
class Interrupt {
 public:
  virtual ~Interrupt() = default;
  virtual bool fired() const = 0;
  void check() const {
    if (fired()) fail("interrupted");
  }
};

}  // namespace kelvo::calculator::engine
