// One line of the desktop application's answer. A request gets any number of them, up to a result or an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands/error.hpp"
#include "common/json/describe.hpp"
#include "common/json/value.hpp"

namespace commands {

struct Response {
  std::uint16_t v = 0;
  std::uint64_t id = 0;
  std::string kind;  // "accepted", "approval", "progress", "event" or "result"; a newer application may know more
  std::optional<json::Value> data;
  std::optional<Error> error;

  // The data, or null where there is none.
  const json::Value& payload() const;
};

constexpr auto describe(json::Tag<Response>) {
  using T = Response;
  return json::record("Response", json::field("v", &T::v), json::field("id", &T::id), json::field("kind", &T::kind),
                      json::field("data", &T::data), json::field("error", &T::error))
      .skip_unknown_keys();
}

Result<Response> parse_response(std::string_view line);

}  // namespace commands
