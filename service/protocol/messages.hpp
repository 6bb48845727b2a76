// Everything that travels over the service pipe. Code that serves one family of requests includes only its header.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "common/base/result.hpp"
#include "service/protocol/game_capture.hpp"
#include "service/protocol/general.hpp"
#include "service/protocol/kill_switch.hpp"
#include "service/protocol/net_usage.hpp"
#include "service/protocol/network_priority.hpp"
#include "service/protocol/router_game_marks.hpp"
#include "service/protocol/sat.hpp"
#include "service/protocol/system_tuning.hpp"
#include "service/protocol/tunnel.hpp"
#include "service/protocol/wire.hpp"
#include "service/protocol/zapret.hpp"

namespace protocol {

// The order is that in which the fault for an unknown type lists the names.
using ServiceRequest =
    std::variant<HelloRequest, StartRequest, StopRequest, BeginTransitionRequest, VerifyTransitionRequest,
                 ReleaseTransitionRequest, AbortTransitionRequest, StopForTransitionRequest, SatStatusRequest,
                 SatOpenRequest, SatStopRequest, ZapretStartRequest, ZapretStopRequest, ZapretStatusRequest,
                 KillSwitchArmRequest, KillSwitchGamingAppsRequest, KillSwitchDisarmRequest, KillSwitchStatusRequest,
                 SystemTuningApplyRequest, SystemTuningRestoreRequest, NetworkPriorityApplyRequest,
                 NetworkPriorityRestoreRequest, ConsoleShareApplyRequest, ConsoleShareRestoreRequest,
                 ConsoleShareStatusRequest, GameAttachApplyRequest, GameAttachRestoreRequest, GameAttachStatusRequest,
                 NetUsagePollRequest, NetUsageStopRequest, RouterGameMarksApplyRequest, RouterGameMarksRestoreRequest,
                 RouterGameMarksStatusRequest, PrepareUninstallRequest>;
constexpr auto describe(json::Tag<ServiceRequest>) {
  return json::tagged_enum("ServiceRequest", "type");
}

using ServiceResponse =
    std::variant<HelloResponse, StartedResponse, StartRuntimeStoppedResponse, StoppedResponse, TransitionBegunResponse,
                 TransitionVerifiedResponse, TransitionReleasedResponse, TransitionReleaseRetainedResponse,
                 TransitionReleaseRuntimeStoppedResponse, TransitionAbortedResponse, TransitionStoppedResponse,
                 SatOpenedResponse, SatStatusResponse, SatStoppedResponse, ZapretResponse, KillSwitchResponse,
                 SystemTuningResponse, NetworkPriorityResponse, ConsoleShareResponse, GameAttachResponse,
                 UninstallPreparedResponse, NetUsageResponse, RouterGameMarksResponse, ErrorResponse>;
constexpr auto describe(json::Tag<ServiceResponse>) {
  return json::tagged_enum("ServiceResponse", "type");
}

// Judges shapes and widths only. The protocol number and the meaning of the values are the handler's to judge.
Result<ServiceRequest> parse_service_request(std::string_view body);

std::string serialize_service_response(const ServiceResponse& response);

}  // namespace protocol
