// The requests and answers that belong to the service as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/protocol/run.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

struct HelloRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<HelloRequest> tag) {
  return protocol_only(tag, "hello", "ServiceRequest::Hello");
}

struct HelloResponse {
  std::uint16_t protocol = 0;        // the client's own number
  std::optional<ServiceRun> active;  // only a run of the client's account
};
constexpr auto describe(json::Tag<HelloResponse>) {
  using T = HelloResponse;
  return json::alternative("hello", "ServiceResponse::Hello", field("protocol", &T::protocol),
                           field("active", &T::active));
}

struct PrepareUninstallRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<PrepareUninstallRequest> tag) {
  return protocol_only(tag, "prepare_uninstall", "ServiceRequest::PrepareUninstall");
}

struct UninstallPreparedResponse {};
constexpr auto describe(json::Tag<UninstallPreparedResponse>) {
  return json::unit_alternative("uninstall_prepared");
}

struct ErrorResponse {
  std::string message;
};
constexpr auto describe(json::Tag<ErrorResponse>) {
  return json::alternative("error", "ServiceResponse::Error", field("message", &ErrorResponse::message));
}

}  // namespace protocol
