// What every unit test includes: doctest, and ways to check a `Result` that show its error when they fail.
#pragma once

#include <ostream>

#define DOCTEST_CONFIG_SUPER_FAST_ASSERTS
#include <doctest/doctest.h>

#include "common/base/result.hpp"

// The error's message, or "" for a success: `CHECK(error_of(open(path)) == "...")`.
template <class T>
std::string error_of(const std::expected<T, Error>& result) {
  return result ? "" : result.error().message;
}

// Yields the value of a result that has to be a success.
#define MUST(...)                                                     \
  __extension__({                                                     \
    auto must_result = (__VA_ARGS__);                                 \
    if (!must_result) FAIL(#__VA_ARGS__ ": ", error_of(must_result)); \
    *std::move(must_result);                                          \
  })
