// The marker of the active run and the two receipts from which a repeated or half-done step is answered and settled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"
#include "common/json/value.hpp"
#include "service/protocol/run.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

// runtime.json
struct DurableRuntime {
  std::uint16_t version = 1;
  ServiceRun run;
  std::optional<std::string> finalize_token;
  std::optional<TransitionOwner> owner;
  bool operator==(const DurableRuntime&) const = default;
};
constexpr auto describe(json::Tag<DurableRuntime>) {
  using T = DurableRuntime;
  return json::record("DurableRuntime", field("version", &T::version), field("run", &T::run),
                      field("finalize_token", &T::finalize_token).sparse(), field("owner", &T::owner).sparse());
}

// An intent is written before its step takes effect.
enum class CompletionPhase : std::uint8_t { intent, committed };
constexpr auto describe(json::Tag<CompletionPhase>) {
  return json::names("intent", "committed");
}

enum class StartOutcome : std::uint8_t { started, runtime_stopped };
constexpr auto describe(json::Tag<StartOutcome>) {
  return json::names("started", "runtime_stopped");
}

// start-completion.json
struct DurableStartCompletion {
  std::uint16_t version = 1;
  CompletionPhase phase = CompletionPhase::intent;
  TransitionOwner owner;
  std::string request_sha256;  // of `exact_start_request_json`
  std::string run_id;
  std::optional<TransitionBarrier> transition;
  std::optional<TransitionPendingRun> pending_run;
  std::optional<ServiceRun> run;
  std::optional<StartOutcome> outcome;
  bool operator==(const DurableStartCompletion&) const = default;
};
constexpr auto describe(json::Tag<DurableStartCompletion>) {
  using T = DurableStartCompletion;
  return json::record("DurableStartCompletion", field("version", &T::version), field("phase", &T::phase),
                      field("owner", &T::owner), field("request_sha256", &T::request_sha256),
                      field("run_id", &T::run_id), field("transition", &T::transition).sparse(),
                      field("pending_run", &T::pending_run).sparse(), field("run", &T::run).sparse(),
                      field("outcome", &T::outcome).sparse());
}

enum class TransitionOperation : std::uint8_t { release, stop_for_transition, abort };
constexpr auto describe(json::Tag<TransitionOperation>) {
  return json::names("release", "stop_for_transition", "abort");
}

// transition-completion.json
struct DurableTransitionCompletion {
  std::uint16_t version = 1;
  CompletionPhase phase = CompletionPhase::intent;
  TransitionOperation operation = TransitionOperation::release;
  TransitionBarrier barrier;
  TransitionOwner owner;
  std::optional<ServiceRun> run;  // an abort has neither a run nor a route proof
  std::optional<TunRouteProof> route_proof;
  bool operator==(const DurableTransitionCompletion&) const = default;
};
constexpr auto describe(json::Tag<DurableTransitionCompletion>) {
  using T = DurableTransitionCompletion;
  return json::record("DurableTransitionCompletion", field("version", &T::version), field("phase", &T::phase),
                      field("operation", &T::operation), field("barrier", &T::barrier), field("owner", &T::owner),
                      field("run", &T::run).sparse(), field("route_proof", &T::route_proof).sparse());
}

// The readers judge only the JSON form, not even the version; whoever trusts a record checks its values.
Result<DurableRuntime> parse_durable_runtime(std::string_view text);
Result<DurableStartCompletion> parse_start_completion(std::string_view text);
Result<DurableTransitionCompletion> parse_transition_completion(std::string_view text);

// For the receipts of a service that is being replaced, which are first parsed as any JSON value.
Result<DurableStartCompletion> start_completion_from_value(const json::Value& value);
Result<DurableTransitionCompletion> transition_completion_from_value(const json::Value& value);

std::string serialize(const DurableRuntime& marker);
std::string serialize(const DurableStartCompletion& receipt);
std::string serialize(const DurableTransitionCompletion& receipt);

}  // namespace protocol
