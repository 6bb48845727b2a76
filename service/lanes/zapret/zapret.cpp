#include "service/lanes/zapret/zapret.hpp"

#include <algorithm>

#include "service/foundation/log.hpp"
#include "service/lanes/zapret/checks.hpp"

namespace zapret {
namespace {

constexpr std::uint16_t lane_version = 7;

Result<> check_start_request(const protocol::ZapretStartRequest& request) {
  TRY(protocol::require_current_protocol(request.protocol));
  if (request.lane < 1 || request.lane > lane_version) return fail("Служба Quenderwick устарела для обхода блокировок");
  if (!std::ranges::all_of(request.custom, is_custom_strategy_id, &protocol::CustomStrategy::id)) {
    return fail("Некорректная своя стратегия обхода блокировок");
  }
  if (user_lists_invalid(request.lists)) return fail("Некорректный список сайтов для обхода блокировок");
  TRY(parse_exclude_addresses(request.exclude));
  return protocol::validate_service_file_ref(request.manifest, protocol::max_signed_manifest_size);
}

Answer not_running(std::uint16_t protocol) {
  TRY(protocol::require_current_protocol(protocol));
  return protocol::ZapretResponse{{.lane = lane_version}};
}

}  // namespace

Answer handle(const protocol::ZapretStartRequest& request) {
  TRY(check_start_request(request));
  foundation::append_service_log("zapret: start refused, this build has no bypass (customization: {})",
                                 zapret_plan_fingerprint(request.custom, request.lists).value_or("none"));
  return fail("Обход блокировок недоступен в этой сборке");
}

Answer handle(const protocol::ZapretStopRequest& request) {
  return not_running(request.protocol);
}

Answer handle(const protocol::ZapretStatusRequest& request) {
  return not_running(request.protocol);
}

}  // namespace zapret
