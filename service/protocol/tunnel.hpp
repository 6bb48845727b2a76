// The requests that start and stop a tunnel run and carry a transition between two runs, and their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/protocol/core_engine.hpp"
#include "service/protocol/run.hpp"
#include "service/protocol/source_file.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

struct StartRequest {
  std::uint16_t protocol = 0;
  std::string run_id;
  CoreEngine engine = CoreEngine::sing_box;
  SourceFile core;
  SourceFile config;
  std::vector<SourceFile> extra_files;
  std::optional<TransitionBarrier> transition;
  std::optional<TunRouteProof> route_proof;
  bool operator==(const StartRequest&) const = default;
};
constexpr auto describe(json::Tag<StartRequest>) {
  using T = StartRequest;
  return json::record("StartRequest", field("protocol", &T::protocol), field("run_id", &T::run_id),
                      field("engine", &T::engine), field("core", &T::core), field("config", &T::config),
                      field("extra_files", &T::extra_files).defaulted(), field("transition", &T::transition).sparse(),
                      field("route_proof", &T::route_proof).sparse())
      .tagged("start");
}

// A start receipt is keyed by the SHA-256 of this text, so it must never change by a byte.
std::string exact_start_request_json(const StartRequest& request);

struct StopRequest {
  std::uint16_t protocol = 0;
  ServiceRun run;
};
constexpr auto describe(json::Tag<StopRequest>) {
  using T = StopRequest;
  return json::alternative("stop", "ServiceRequest::Stop", field("protocol", &T::protocol), field("run", &T::run));
}

struct BeginTransitionRequest {
  std::uint16_t protocol = 0;
  std::uint64_t owner_generation = 0;
};
constexpr auto describe(json::Tag<BeginTransitionRequest>) {
  using T = BeginTransitionRequest;
  return json::record("BeginTransitionRequest", field("protocol", &T::protocol),
                      field("owner_generation", &T::owner_generation))
      .tagged("begin_transition");
}

struct VerifyTransitionRequest {
  std::uint16_t protocol = 0;
  TransitionBarrier barrier;
};
constexpr auto describe(json::Tag<VerifyTransitionRequest>) {
  using T = VerifyTransitionRequest;
  return json::alternative("verify_transition", "ServiceRequest::VerifyTransition", field("protocol", &T::protocol),
                           field("barrier", &T::barrier));
}

struct ReleaseTransitionRequest {
  std::uint16_t protocol = 0;
  TransitionBarrier barrier;
  ServiceRun run;
};
constexpr auto describe(json::Tag<ReleaseTransitionRequest>) {
  using T = ReleaseTransitionRequest;
  return json::alternative("release_transition", "ServiceRequest::ReleaseTransition", field("protocol", &T::protocol),
                           field("barrier", &T::barrier), field("run", &T::run));
}

struct AbortTransitionRequest {
  std::uint16_t protocol = 0;
  TransitionBarrier barrier;
};
constexpr auto describe(json::Tag<AbortTransitionRequest>) {
  using T = AbortTransitionRequest;
  return json::alternative("abort_transition", "ServiceRequest::AbortTransition", field("protocol", &T::protocol),
                           field("barrier", &T::barrier));
}

struct StopForTransitionRequest {
  std::uint16_t protocol = 0;
  ServiceRun run;
  TransitionBarrier barrier;
};
constexpr auto describe(json::Tag<StopForTransitionRequest>) {
  using T = StopForTransitionRequest;
  return json::alternative("stop_for_transition", "ServiceRequest::StopForTransition", field("protocol", &T::protocol),
                           field("run", &T::run), field("barrier", &T::barrier));
}

struct StartedResponse {
  ServiceRun run;
};
constexpr auto describe(json::Tag<StartedResponse>) {
  return json::alternative("started", "ServiceResponse::Started", field("run", &StartedResponse::run));
}

// A repeated start whose receipt says that the runtime stopped.
struct StartRuntimeStoppedResponse {};
constexpr auto describe(json::Tag<StartRuntimeStoppedResponse>) {
  return json::unit_alternative("start_runtime_stopped");
}

struct StoppedResponse {};
constexpr auto describe(json::Tag<StoppedResponse>) {
  return json::unit_alternative("stopped");
}

struct TransitionBegunResponse {
  TransitionBarrier barrier;
};
constexpr auto describe(json::Tag<TransitionBegunResponse>) {
  return json::alternative("transition_begun", "ServiceResponse::TransitionBegun",
                           field("barrier", &TransitionBegunResponse::barrier));
}

struct TransitionVerifiedResponse {};
constexpr auto describe(json::Tag<TransitionVerifiedResponse>) {
  return json::unit_alternative("transition_verified");
}

struct TransitionReleasedResponse {};
constexpr auto describe(json::Tag<TransitionReleasedResponse>) {
  return json::unit_alternative("transition_released");
}

// The baseline filters stay in place, and the message says why.
struct TransitionReleaseRetainedResponse {
  std::string message;
};
constexpr auto describe(json::Tag<TransitionReleaseRetainedResponse>) {
  return json::alternative("transition_release_retained", "ServiceResponse::TransitionReleaseRetained",
                           field("message", &TransitionReleaseRetainedResponse::message));
}

// The run under the transition has died.
struct TransitionReleaseRuntimeStoppedResponse {};
constexpr auto describe(json::Tag<TransitionReleaseRuntimeStoppedResponse>) {
  return json::unit_alternative("transition_release_runtime_stopped");
}

struct TransitionAbortedResponse {};
constexpr auto describe(json::Tag<TransitionAbortedResponse>) {
  return json::unit_alternative("transition_aborted");
}

struct TransitionStoppedResponse {};
constexpr auto describe(json::Tag<TransitionStoppedResponse>) {
  return json::unit_alternative("transition_stopped");
}

}  // namespace protocol
