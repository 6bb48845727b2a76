// The recovery journal of the experimental SAT tunnel mode: how far a session got, and what it owned by then. Only
// builds that run that mode write one; this service reads it to learn whether a recovery is still owed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "service/protocol/sat.hpp"
#include "service/sat/owned_resources.hpp"

namespace sat {

// The last step that the session completed.
enum class SatJournalPhase : std::uint8_t {
  intent,
  adapter_ready,
  wfp_ready,
  addresses_ready,
  endpoint_escapes_ready,
  dns_ready,
  routes_ready,
  packet_channel_ready,
  defaults_ready,
  committed,
  rolling_back,
  rolled_back,
};
constexpr auto describe(json::Tag<SatJournalPhase>) {
  return json::names("intent", "adapter_ready", "wfp_ready", "addresses_ready", "endpoint_escapes_ready", "dns_ready",
                     "routes_ready", "packet_channel_ready", "defaults_ready", "committed", "rolling_back",
                     "rolled_back");
}

// A step leads from the phase of the same number to the next.
enum class SatJournalStep : std::uint8_t {
  wintun,
  wfp,
  addresses,
  endpoint_escapes,
  dns,
  routes,
  packet_channel,
  default_routes,
};
constexpr auto describe(json::Tag<SatJournalStep>) {
  return json::names("wintun", "wfp", "addresses", "endpoint_escapes", "dns", "routes", "packet_channel",
                     "default_routes");
}

struct JournalRecord {
  std::uint16_t schema = 0;
  std::uint64_t revision = 0;
  protocol::SatSessionIdentity identity;
  std::string network_plan_sha256;
  SatJournalPhase phase = SatJournalPhase::intent;
  std::optional<SatJournalStep> pending_step;
  OwnedResources owned;
};
constexpr auto describe(json::Tag<JournalRecord>) {
  using T = JournalRecord;
  return json::record("JournalRecord", field("schema", &T::schema), field("revision", &T::revision),
                      field("identity", &T::identity), field("network_plan_sha256", &T::network_plan_sha256),
                      field("phase", &T::phase), field("pending_step", &T::pending_step).defaulted(),
                      field("owned", &T::owned));
}

enum class SatJournalError : std::uint8_t { invalid_input, security, corrupt, too_large, io };
constexpr auto describe(json::Tag<SatJournalError>) {
  return json::names("InvalidInput", "Security", "Corrupt", "TooLarge", "Io");
}

template <class T = void>
using JournalResult = std::expected<T, SatJournalError>;

// Judges only the JSON form.
Result<JournalRecord> read_sat_journal_record(std::string_view text);
// Whether the values are well formed, agree with each other and are what the phase calls for.
JournalResult<> validate_sat_journal_record(const JournalRecord& record);

}  // namespace sat
