#include "service/lanes/zapret/checks.hpp"

#include <algorithm>

#include "common/base/bytes.hpp"
#include "common/json/codec.hpp"
#include "common/win/digest.hpp"

namespace zapret {
namespace {

bool is_identifier(std::string_view id, std::string_view start) {
  return id.starts_with(start) && base::is_lower_hex(id.substr(start.size()), 8);
}

bool is_strategy_name(std::string_view name) {
  return !name.empty() && name.size() <= 48 &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == name.npos;
}

}  // namespace

bool is_custom_strategy_id(std::string_view id) {
  return is_identifier(id, "custom-");
}

bool is_user_list_id(std::string_view id) {
  return is_identifier(id, "l");
}

bool user_lists_invalid(const std::vector<protocol::UserList>& lists) {
  return std::ranges::any_of(lists, [](const protocol::UserList& list) {
    return !is_user_list_id(list.id) || !is_strategy_name(list.strategy);
  });
}

Result<std::vector<base::IpAddress>> parse_exclude_addresses(const std::vector<std::string>& texts) {
  std::vector<base::IpAddress> addresses;
  for (const std::string& text : texts) {
    const auto address = base::IpAddress::parse(text);
    if (!address || address->is_unspecified() || address->is_loopback() || address->is_multicast()) {
      return fail("Адрес VPN-сервера для исключения из обхода указан неверно");
    }
    addresses.push_back(*address);
  }
  return addresses;
}

std::optional<std::string> zapret_plan_fingerprint(const std::vector<protocol::CustomStrategy>& custom,
                                                   const std::vector<protocol::UserList>& lists) {
  if (custom.empty() && lists.empty()) return std::nullopt;
  return win::sha256_hex(fmt::format("[{},{}]", json::to_text(custom), json::to_text(lists))).substr(0, 16);
}

}  // namespace zapret
