// Arithmetic for counters that must stop at their largest value and not start over.
#pragma once

#include <concepts>
#include <limits>

namespace base {

template <std::unsigned_integral T>
constexpr T saturating_add(T a, T b) {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

}  // namespace base
