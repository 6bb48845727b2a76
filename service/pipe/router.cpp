#include "service/pipe/router.hpp"

#include <concepts>

#include "service/lanes/game_capture/game_capture.hpp"
#include "service/lanes/zapret/zapret.hpp"
#include "service/supervisor/stage.hpp"

namespace pipe {
namespace {

using namespace protocol;
using client::ClientContext;
using Answer = Result<ServiceResponse>;

// One overload of `serve` for each family of requests.
template <class Request, class... Family>
concept one_of = (std::same_as<Request, Family> || ...);

Answer serve(const std::convertible_to<tun::TunnelRequest> auto& request, const ClientContext& client,
             Handlers& handlers) {
  return handlers.tunnel.serve(request, client);
}

Answer serve(const one_of<KillSwitchArmRequest, KillSwitchGamingAppsRequest> auto& request, const ClientContext& client,
             Handlers& handlers) {
  return TRY(handlers.kill_switch.handle(request, client, TRY(handlers.tunnel.tunnel_is_foreign(client))));
}

Answer serve(const one_of<KillSwitchDisarmRequest, KillSwitchStatusRequest> auto& request, const ClientContext& client,
             Handlers& handlers) {
  return TRY(handlers.kill_switch.handle(request, client));
}

Answer serve(const NetworkPriorityApplyRequest& request, const ClientContext& client, Handlers& handlers) {
  // Only an upload limit, which is machine-wide, asks whose tunnel it is.
  const bool foreign = request.upload_limit_bits_per_second && TRY(handlers.tunnel.tunnel_is_foreign(client));
  return TRY(handlers.priority.handle(request, client, foreign));
}

Answer serve(const NetworkPriorityRestoreRequest& request, const ClientContext& client, Handlers& handlers) {
  return TRY(handlers.priority.handle(request, client));
}

Answer serve(const one_of<SystemTuningApplyRequest, SystemTuningRestoreRequest> auto& request,
             const ClientContext& client, Handlers& handlers) {
  return TRY(handlers.tuning.handle(request, client));
}

// Where the service stages the tunnels' cores tells the lane whose tunnel each core serves.
Answer serve(const NetUsagePollRequest& request, const ClientContext& client, Handlers& handlers) {
  return TRY(handlers.usage.handle(request, client, TRY(supervisor::runtime_root())));
}

Answer serve(const NetUsageStopRequest& request, const ClientContext& client, Handlers& handlers) {
  return TRY(handlers.usage.handle(request, client));
}

Answer serve(const one_of<RouterGameMarksApplyRequest, RouterGameMarksRestoreRequest,
                          RouterGameMarksStatusRequest> auto& request,
             const ClientContext&, Handlers& handlers) {
  return TRY(handlers.router_marks.handle(request));
}

Answer serve(const one_of<ZapretStartRequest, ZapretStopRequest, ZapretStatusRequest> auto& request,
             const ClientContext&, Handlers&) {
  return TRY(zapret::handle(request));
}

Answer serve(const one_of<GameAttachApplyRequest, ConsoleShareApplyRequest> auto& request, const ClientContext& client,
             Handlers& handlers) {
  return TRY(game_capture::handle(request, TRY(handlers.tunnel.run_owned_by(client))));
}

Answer serve(const one_of<GameAttachRestoreRequest, GameAttachStatusRequest, ConsoleShareRestoreRequest,
                          ConsoleShareStatusRequest> auto& request,
             const ClientContext&, Handlers&) {
  return TRY(game_capture::handle(request));
}

}  // namespace

Answer route(const ServiceRequest& request, const ClientContext& client, Handlers& handlers) {
  return std::visit([&](const auto& held) { return serve(held, client, handlers); }, request);
}

}  // namespace pipe
