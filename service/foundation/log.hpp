// The two logs. Any thread and any process may write at any time, and a failure to log never reaches the caller.
#pragma once

#include <string_view>

#include "common/base/result.hpp"

namespace foundation {

inline constexpr std::string_view service_log_name = "service.log";

// The operator's log, in the service's data folder.
void append_service_log(std::string_view text);
// "windows-tun.log" among the desktop application's logs: installing and supervising.
void append_windows_tun_log(std::string_view text);
// A warning in the Windows event log, under the service's name: for what an administrator must be able to find after
// the fact, such as why a stop was refused.
void report_service_event(std::string_view text);

template <class First, class... Rest>
void append_service_log(fmt::format_string<First, Rest...> text, First&& first, Rest&&... rest) {
  append_service_log(fmt::vformat(text, fmt::make_format_args(first, rest...)));
}

template <class First, class... Rest>
void append_windows_tun_log(fmt::format_string<First, Rest...> text, First&& first, Rest&&... rest) {
  append_windows_tun_log(fmt::vformat(text, fmt::make_format_args(first, rest...)));
}

}  // namespace foundation
