// The files in the service's data folder that hold the tunnel's four records.
#pragma once

#include <cstddef>
#include <string_view>

namespace protocol {

inline constexpr std::string_view runtime_marker_name = "runtime.json";
inline constexpr std::string_view start_completion_name = "start-completion.json";
inline constexpr std::string_view transition_completion_name = "transition-completion.json";
inline constexpr std::string_view transition_barrier_name = "transition-barrier.json";

inline constexpr std::size_t max_record_size = 65'536;

}  // namespace protocol
