// Failures are values: `Result<T>` holds a T or an `Error`, `fail` makes the error and `TRY` passes it up.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>

namespace base {

struct Error {
  std::string message;
  std::uint32_t code = 0;  // the system's code, when the system raised it; callers test this and not the text

  // The same failure, told as "<what>: <message>".
  [[nodiscard]] Error within(std::string_view what) const;

  bool operator==(const Error&) const = default;
};

template <class T = void>
struct [[nodiscard]] Result : std::expected<T, Error> {
  using std::expected<T, Error>::expected;

  // Says what was being done, should it have failed: `open(path).context("не удалось открыть {}", path)`.
  template <class... Args>
  Result context(fmt::format_string<Args...> what, Args&&... args) && {
    if (!this->has_value()) this->error() = this->error().within(fmt::vformat(what, fmt::make_format_args(args...)));
    return std::move(*this);
  }

  // Puts another message in the place of a failure's own. The code stays.
  template <class... Args>
  Result or_fail(fmt::format_string<Args...> message, Args&&... args) && {
    if (!this->has_value()) this->error().message = fmt::vformat(message, fmt::make_format_args(args...));
    return std::move(*this);
  }

  // The value, for callers to whom the reason for its absence does not matter.
  auto ok() && { return this->has_value() ? std::optional<T>(std::move(**this)) : std::nullopt; }

  // Marks a step whose failure changes nothing for the caller.
  void ignore() const {}
};

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> message, Args&&... args) {
  return fail(Error{fmt::vformat(message, fmt::make_format_args(args...))});
}

// The base of a formatter for a type that is printed in one way only.
struct PlainFormatter {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
};

}  // namespace base

template <>
struct fmt::formatter<base::Error> : base::PlainFormatter {
  auto format(const base::Error& error, format_context& context) const {
    return fmt::format_to(context.out(), "{}", error.message);
  }
};

using base::Error;
using base::fail;
using base::Result;

// Yields the value of a result, or returns its error from the calling function: `auto file = TRY(open(path));`.
// The result is consumed. A statement expression, which GCC and Clang share, is the one extension that we use.
#define TRY(...)                                                            \
  __extension__({                                                           \
    auto&& try_result = (__VA_ARGS__);                                      \
    if (!try_result) return std::unexpected(std::move(try_result).error()); \
    *std::move(try_result);                                                 \
  })
