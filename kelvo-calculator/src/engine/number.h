#pragma once
// A number of the engine: an exact rational while the value is rational and
// small enough, otherwise an MPFR float of fixed precision.

#include <gmpxx.h>
#include <mpfr.h>

#include <string>
#include <variant>

#include "engine/error.h"

namespace kelvo::calculator::engine {

inline constexpr mpfr_prec_t kPrecision = 160;
// Exact values beyond this many bits become floats; bounds time and memory.
inline constexpr std::size_t kMaxExactBits = 1u << 20;

class Real {
 public:
  Real();
  explicit Real(const mpq_class& q);
  Real(const Real& other);
  Real(Real&& other) noexcept;
  Real& operator=(Real other) noexcept;
  ~Real();
  mpfr_ptr get() { return value_; }
  mpfr_srcptr get() const { return value_; }

 private:
  mpfr_t value_;
};

class Number {
 public:
  Number() : value_(mpq_class(0)) {}
  explicit Number(mpq_class q);
  explicit Number(Real r);
  static Number integer(long v) { return Number(mpq_class(v)); }
  static Number pi();
  static Number euler();

  bool exact() const { return std::holds_alternative<mpq_class>(value_); }
  const mpq_class& rational() const { return std::get<mpq_class>(value_); }
  Real real() const;
  bool is_integer() const;
  bool is_zero() const;
  int sign() const;

  friend Number operator+(const Number& a, const Number& b);
  friend Number operator-(const Number& a, const Number& b);
  friend Number operator*(const Number& a, const Number& b);
  friend Number operator/(const Number& a, const Number& b);
  Number operator-() const;
  friend int compare(const Number& a, const Number& b);

  Number pow(const Number& exponent, const Interrupt& interrupt) const;
  // The n-th root, exact when the value is a perfect power.
  Number root(unsigned long n) const;

  using RealFn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
  Number apply(RealFn fn) const;

 private:
  std::variant<mpq_class, Real> value_;
};

// Throws when a float result is not finite (overflow, a pole, a domain error).
Number checked(Real r);

}  // namespace kelvo::calculator::engine
