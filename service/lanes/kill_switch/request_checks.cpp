/*
 * Refuses a request whose version, texts or list sizes are out of bounds. It judges the form
 * alone: whether an adapter or a program exists is found out later, when the request is carried
 * out.
 */
#include "service/lanes/kill_switch/request_checks.hpp"

#include <algorithm>

#include "common/base/unicode.hpp"

namespace kill_switch {
namespace {

constexpr std::size_t max_alias_size = 64;
constexpr std::size_t max_path_size = 1024;
constexpr std::size_t max_helpers = 8;
constexpr std::size_t max_gaming_apps = 16;

Result<> check_lane_version(std::uint16_t version, std::uint16_t oldest) {
  if (version < oldest || version > lane_version) return fail("Несовместимая версия блокировки интернета без VPN");
  return {};
}

bool is_plain_text(std::string_view text, std::size_t max_size) {
  // Sizes are in bytes: an alias of 33 two-byte letters has 66 and is too long. An empty text is
  // refused.
  return !text.empty() && text.size() <= max_size && !base::has_control(text);
}

bool is_program_list(const std::vector<std::string>& paths, std::size_t max_count) {
  // An empty list passes, which is how a client withdraws its programs.
  return paths.size() <= max_count &&
         std::ranges::all_of(paths, [](std::string_view path) { return is_plain_text(path, max_path_size); });
}

}  // namespace

Result<> check_kill_switch_arm_request(const protocol::KillSwitchArmRequest& request) {
  // The oldest version that will do depends on what is asked: version 2 may arm, but not with the
  // tailnet.
  TRY(check_lane_version(request.lane, request.tailnet ? 3 : 1));
  if (request.tun_interface && !is_plain_text(*request.tun_interface, max_alias_size)) {
    return fail("Некорректное имя TUN-адаптера блокировки интернета без VPN");
  }
  if (!is_program_list(request.helpers, max_helpers)) {
    return fail("Некорректный список программ блокировки интернета без VPN");
  }
  return {};
}

Result<> check_kill_switch_gaming_apps_request(const protocol::KillSwitchGamingAppsRequest& request) {
  TRY(check_lane_version(request.lane, 2));
  if (!is_program_list(request.apps, max_gaming_apps)) {
    return fail("Некорректный список игровых программ блокировки интернета без VPN");
  }
  return {};
}

}  // namespace kill_switch
