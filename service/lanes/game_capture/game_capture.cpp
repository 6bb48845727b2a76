#include "service/lanes/game_capture/game_capture.hpp"

#include <algorithm>

#include "service/foundation/process_identity.hpp"
#include "service/lanes/game_capture/checks.hpp"

namespace game_capture {
namespace {

using namespace protocol;

constexpr std::uint16_t game_attach_lane = 1;
constexpr std::uint16_t console_share_lane = 13;

bool bridge_runs(const ServiceRun& run) {
  return foundation::process_lives(run.core_pid, run.core_started_at).value_or(false);
}

bool region_block_valid(const GameAttachRegionBlock& block) {
  return std::ranges::all_of(block.blocked, is_valid_ipv4_cidr) &&
         (!block.allowed || std::ranges::all_of(*block.allowed, is_valid_ipv4_cidr));
}

template <class Response>
Result<Response> not_applied(std::uint16_t protocol, std::uint16_t lane) {
  TRY(require_current_protocol(protocol));
  return Response{{.lane = lane}};
}

}  // namespace

Result<GameAttachResponse> handle(const GameAttachApplyRequest& request, const OwnRun& run) {
  TRY(require_current_protocol(request.protocol));
  if (request.lane != game_attach_lane) return fail("Служба Quenderwick устарела для подхвата запущенной игры");
  if (request.attach.region_block && !region_block_valid(*request.attach.region_block)) {
    return fail("подхват игры: некорректные адреса блокировки региона");
  }
  if (!run) return fail("подхват игры: мост Gaming не запущен службой");
  if (!bridge_runs(*run)) return fail("подхват игры: процесс моста Gaming не найден");
  TRY(validate_service_file_ref(request.attach.driver.manifest, max_signed_manifest_size));
  return fail("Подхват запущенной игры недоступен в этой сборке");
}

Result<GameAttachResponse> handle(const GameAttachRestoreRequest& request) {
  return not_applied<GameAttachResponse>(request.protocol, game_attach_lane);
}

Result<GameAttachResponse> handle(const GameAttachStatusRequest& request) {
  return not_applied<GameAttachResponse>(request.protocol, game_attach_lane);
}

Result<ConsoleShareResponse> handle(const ConsoleShareApplyRequest& request, const OwnRun& run) {
  TRY(require_current_protocol(request.protocol));
  if (request.lane < 1 || request.lane > console_share_lane) {
    return fail("Служба Quenderwick устарела для режима консоли");
  }
  if (request.capture.phone_targets && !port_ranges_valid(*request.capture.phone_targets)) {
    return fail("режим консоли: некорректные адреса или порты игровых серверов");
  }
  if (!run) return fail("режим консоли: мост консоли не запущен службой");
  if (!bridge_runs(*run)) return fail("режим консоли: процесс моста консоли не найден");
  TRY(validate_service_file_ref(request.capture.driver.manifest, max_signed_manifest_size));
  return fail("Режим консоли недоступен в этой сборке");
}

Result<ConsoleShareResponse> handle(const ConsoleShareRestoreRequest& request) {
  return not_applied<ConsoleShareResponse>(request.protocol, console_share_lane);
}

Result<ConsoleShareResponse> handle(const ConsoleShareStatusRequest& request) {
  return not_applied<ConsoleShareResponse>(request.protocol, console_share_lane);
}

}  // namespace game_capture
