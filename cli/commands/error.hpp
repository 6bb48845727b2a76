// The one record for every failure of this program, whether it found the failure itself or the application sent it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json/describe.hpp"
#include "common/json/value.hpp"

namespace commands {

// The exit codes that this program chooses itself. The application may send any other.
enum class Exit : std::uint8_t {
  failed = 1,
  arguments = 2,
  unavailable = 3,
  busy = 5,
  cancelled = 6,
  timeout = 7,
  protocol = 8,
};

struct Error {
  std::string code;     // for programs
  std::string message;  // for people
  std::uint8_t exit = 0;

  bool operator==(const Error&) const = default;
};

constexpr auto describe(json::Tag<Error>) {
  return json::record("Error", json::field("code", &Error::code), json::field("message", &Error::message),
                      json::field("exit", &Error::exit))
      .skip_unknown_keys();
}

// Like `Result`, but its failure is ready to be shown. `TRY` serves both.
template <class T = void>
using Outcome = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

Error make_error(Exit exit, std::string_view code, std::string_view message);

// What scripts and browsers see of an error: everything but its exit code.
json::Value to_json(const Error& error);

inline constexpr std::string_view not_connected = "VPN не подключён";

Error invalid_arguments();
Error unavailable(std::string_view message = "Приложение Quenderwick не запущено или недоступно");
Error cancelled(std::string_view message);
Error timeout(std::string_view message);
Error action_timeout();
Error speedtest_timeout();
Error incompatible_protocol(std::string_view message);

}  // namespace commands
