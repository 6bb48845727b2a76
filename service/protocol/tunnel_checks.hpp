// Whether a tunnel request may be acted upon, decided before any state is read or any file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/base/result.hpp"
#include "service/protocol/tunnel.hpp"

namespace protocol {

inline constexpr std::string_view wintun_file_name = "wintun.dll";

// The pins are the SHA-256 digests that the client's signed authorization gives for the core and for Wintun.
Result<> validate_start_request(const StartRequest& request, std::string_view core_pin,
                                std::optional<std::string_view> wintun_pin);

Result<> check_begin_request(const BeginTransitionRequest& request);

// For verify and abort.
Result<> check_transition_request(std::uint16_t protocol, const TransitionBarrier& barrier);

// For release and stop_for_transition.
Result<> check_transition_run_request(std::uint16_t protocol, const TransitionBarrier& barrier, const ServiceRun& run,
                                      std::string_view client_sid);

}  // namespace protocol
