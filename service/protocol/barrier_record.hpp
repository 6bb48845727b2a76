// transition-barrier.json: the fail-closed barrier that stands while a client moves from one tunnel run to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/base/result.hpp"
#include "service/protocol/run.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

// The whole barrier goes, because its owner released it.
struct RemoveForRelease {
  bool operator==(const RemoveForRelease&) const = default;
};
constexpr auto describe(json::Tag<RemoveForRelease>) {
  return json::unit_alternative("release");
}

// The whole barrier goes, for any other reason.
struct RemoveForCleanup {
  bool operator==(const RemoveForCleanup&) const = default;
};
constexpr auto describe(json::Tag<RemoveForCleanup>) {
  return json::unit_alternative("cleanup");
}

// Only the permits of the bootstrap core at `index` go.
struct RemoveBootstrap {
  std::uint64_t index = 0;
  bool operator==(const RemoveBootstrap&) const = default;
};
constexpr auto describe(json::Tag<RemoveBootstrap>) {
  return json::alternative("bootstrap", "TransitionRemovalTarget::Bootstrap", field("index", &RemoveBootstrap::index));
}

using TransitionRemovalTarget = std::variant<RemoveForRelease, RemoveForCleanup, RemoveBootstrap>;
constexpr auto describe(json::Tag<TransitionRemovalTarget>) {
  return json::tagged_enum("TransitionRemovalTarget", "kind");
}

struct ApplyingBaseline {
  bool operator==(const ApplyingBaseline&) const = default;
};
constexpr auto describe(json::Tag<ApplyingBaseline>) {
  return json::unit_alternative("applying_baseline");
}

struct ApplyingBootstrap {
  std::uint64_t index = 0;  // into the bootstrap cores
  bool operator==(const ApplyingBootstrap&) const = default;
};
constexpr auto describe(json::Tag<ApplyingBootstrap>) {
  return json::alternative("applying_bootstrap", "TransitionPhase::ApplyingBootstrap",
                           field("index", &ApplyingBootstrap::index));
}

struct Active {
  bool operator==(const Active&) const = default;
};
constexpr auto describe(json::Tag<Active>) {
  return json::unit_alternative("active");
}

struct Removing {
  TransitionRemovalTarget target;
  bool operator==(const Removing&) const = default;
};
constexpr auto describe(json::Tag<Removing>) {
  return json::alternative("removing", "TransitionPhase::Removing", field("target", &Removing::target));
}

using TransitionPhase = std::variant<ApplyingBaseline, ApplyingBootstrap, Active, Removing>;
constexpr auto describe(json::Tag<TransitionPhase>) {
  return json::tagged_enum("TransitionPhase", "kind");
}

// A filter's place in its list gives its role (transition_filters.hpp).
struct TransitionFilter {
  std::string key;
  std::optional<std::uint64_t> id;  // the engine's own number, which we compare if it is there but never record
  bool operator==(const TransitionFilter&) const = default;
};
constexpr auto describe(json::Tag<TransitionFilter>) {
  using T = TransitionFilter;
  return json::record("TransitionFilter", field("key", &T::key), field("id", &T::id).sparse());
}

// A proxy core that is let through the barrier.
struct TransitionBootstrapCore {
  std::string path;
  std::string file_name;
  std::string sha256;
  std::uint64_t size = 0;
  std::string app_id;  // Base64 of the blob that the filtering engine derives from the path
  std::vector<TransitionFilter> filters;
  bool operator==(const TransitionBootstrapCore&) const = default;
};
constexpr auto describe(json::Tag<TransitionBootstrapCore>) {
  using T = TransitionBootstrapCore;
  return json::record("TransitionBootstrapCore", field("path", &T::path), field("file_name", &T::file_name),
                      field("sha256", &T::sha256), field("size", &T::size), field("app_id", &T::app_id),
                      field("filters", &T::filters));
}

struct DurableTransitionBarrier {
  std::uint16_t version = 2;
  TransitionPhase phase;
  TransitionBarrier barrier;
  TransitionOwner owner;
  std::vector<TransitionFilter> baseline_filters;
  std::vector<TransitionBootstrapCore> bootstrap_cores;
  std::optional<ServiceRun> bound_run;
  std::optional<TransitionPendingRun> pending_run;
  std::optional<TunRouteProof> route_proof;
  bool operator==(const DurableTransitionBarrier&) const = default;
};
constexpr auto describe(json::Tag<DurableTransitionBarrier>) {
  using T = DurableTransitionBarrier;
  return json::record(
      "DurableTransitionBarrier", field("version", &T::version), field("phase", &T::phase),
      field("barrier", &T::barrier), field("owner", &T::owner), field("baseline_filters", &T::baseline_filters),
      field("bootstrap_cores", &T::bootstrap_cores).defaulted(), field("bound_run", &T::bound_run).sparse(),
      field("pending_run", &T::pending_run).sparse(), field("route_proof", &T::route_proof).sparse());
}

// Judges only the JSON form, not even the version; whoever trusts the record checks its values.
Result<DurableTransitionBarrier> parse_durable_barrier(std::string_view text);
std::string serialize(const DurableTransitionBarrier& record);

}  // namespace protocol
