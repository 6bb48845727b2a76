// What a user may add to a bypass: strategies and site lists of their own, and servers to leave alone.
#pragma once

#include "common/base/ip_address.hpp"
#include "service/protocol/zapret.hpp"

namespace zapret {

// "custom-" and eight lower-case hexadecimal digits.
bool is_custom_strategy_id(std::string_view id);
// "l" and eight lower-case hexadecimal digits.
bool is_user_list_id(std::string_view id);

// Judges each list's identifier and its strategy's name, not its domains.
bool user_lists_invalid(const std::vector<protocol::UserList>& lists);

// Each has to be an address that a server could have.
Result<std::vector<base::IpAddress>> parse_exclude_addresses(const std::vector<std::string>& texts);

// Sixteen digits that identify the user's additions without revealing them; nothing when there are none.
std::optional<std::string> zapret_plan_fingerprint(const std::vector<protocol::CustomStrategy>& custom,
                                                   const std::vector<protocol::UserList>& lists);

}  // namespace zapret
