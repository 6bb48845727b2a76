#include "service/sat/record.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "common/base/bytes.hpp"
#include "common/base/guid.hpp"
#include "common/base/ip_address.hpp"
#include "common/base/text.hpp"
#include "common/json/codec.hpp"

namespace sat {
namespace {

using std::ranges::all_of;
using Luid = std::optional<std::uint64_t>;

constexpr std::size_t max_addresses = 8;
constexpr std::size_t max_routes = 256;
constexpr std::size_t max_filters = 512;
constexpr std::size_t max_dns_entries = 8;

template <class T>
bool are_distinct(const std::vector<T>& entries) {
  return std::set<T>(entries.begin(), entries.end()).size() == entries.size();
}

template <class T, class Check>
bool is_set_of(const std::vector<T>& entries, std::size_t limit, Check check) {
  return entries.size() <= limit && all_of(entries, check) && are_distinct(entries);
}

// From 1 up to the last integer that every JSON reader holds exactly.
bool is_counter(std::uint64_t number) {
  return number >= 1 && number < std::uint64_t{1} << 53;
}

bool is_random_name(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && base::is_lower_hex(text.substr(prefix.size()), 32);
}

bool check_sat_pipe_name(std::string_view text) {
  return is_random_name(text, R"(\\.\pipe\QuenderwickSat-)");
}

bool check_address_text(std::string_view text) {
  const auto address = base::IpAddress::parse_canonical(text);
  return address && !address->is_multicast();
}

// The prefix, if the text names it by its network address.
std::optional<base::IpPrefix> check_prefix_text(std::string_view text) {
  const auto prefix = base::IpPrefix::parse_canonical(text);
  const bool sound =
      prefix && !prefix->address.is_v4_mapped() && prefix->address == prefix->address.masked(prefix->length);
  return sound ? prefix : std::nullopt;
}

bool check_dns_name(std::string_view text) {
  const auto is_label = [](std::string_view label) {
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
           all_of(label, [](char c) { return (c >= 'a' && c <= 'z') || base::is_digit(c) || c == '-'; });
  };
  return text.size() <= 253 && all_of(base::split(text, '.'), is_label);
}

bool is_adapter_name(std::string_view text) {
  return !text.empty() && text.size() <= 64 &&
         all_of(text, [](char c) { return base::is_ascii_alphanumeric(c) || c == ' ' || c == '-' || c == '_'; });
}

bool heading_valid(const JournalRecord& record) {
  const protocol::SatSessionIdentity& session = record.identity;
  const std::array counters = {record.revision,
                               session.app_pid,
                               session.app_started_at,
                               session.sidecar_pid,
                               session.sidecar_started_at,
                               session.operation_generation,
                               session.network_generation};
  return record.schema == 1 && base::is_lower_hex(record.network_plan_sha256, 64) &&
         is_random_name(session.session_id, "sat-") && all_of(counters, is_counter);
}

// What the system assigns during a step is missing until that step is done, and may stay so in a rollback.
bool may_be_unfinished(const JournalRecord& record, SatJournalStep step) {
  return record.pending_step == step || record.phase == SatJournalPhase::rolling_back;
}

bool adapter_valid(const JournalRecord& record) {
  const auto& adapter = record.owned.adapter;
  if (!adapter) return true;
  return (adapter->luid ? *adapter->luid != 0 : may_be_unfinished(record, SatJournalStep::wintun)) &&
         is_adapter_name(adapter->name) && base::is_guid_text(adapter->requested_guid);
}

bool addresses_valid(const OwnedResources& owned, Luid adapter) {
  return is_set_of(owned.addresses, max_addresses, [&](const AddressOwnership& entry) {
    const auto prefix = check_prefix_text(entry.prefix);
    return entry.interface_luid == adapter && prefix && prefix->length == prefix->address.bit_count();
  });
}

bool routes_valid(const std::vector<RouteOwnership>& routes, RouteKind kind, Luid adapter) {
  return all_of(routes, [&](const RouteOwnership& route) {
    const auto destination = check_prefix_text(route.destination_prefix);
    const bool in_tunnel = route.interface_luid == adapter;
    return route.kind == kind && route.interface_luid != 0 && in_tunnel == (kind != RouteKind::endpoint_escape) &&
           destination && (destination->length == 0) == (kind == RouteKind::default_route) &&
           check_address_text(route.next_hop);
  });
}

bool wfp_valid(const JournalRecord& record) {
  if (!record.owned.wfp) return true;
  const auto& [mode, provider, sublayer, keys, ids] = *record.owned.wfp;
  if (mode == WfpMode::disabled) return provider.empty() && sublayer.empty() && keys.empty() && ids.empty();
  return base::is_guid_text(provider) && base::is_guid_text(sublayer) && provider != sublayer && !keys.empty() &&
         is_set_of(keys, max_filters, base::is_guid_text) &&
         (ids.size() == keys.size() || (ids.empty() && may_be_unfinished(record, SatJournalStep::wfp))) &&
         is_set_of(ids, max_filters, [](std::uint64_t id) { return id != 0; });
}

bool dns_valid(const OwnedResources& owned, Luid adapter) {
  if (!owned.dns) return true;
  const auto& [before, servers, domains] = *owned.dns;
  return before.interface_luid == adapter && is_set_of(before.servers, max_dns_entries, check_address_text) &&
         is_set_of(servers, max_dns_entries, check_address_text) &&
         is_set_of(before.search_domains, max_dns_entries, check_dns_name) &&
         is_set_of(domains, max_dns_entries, check_dns_name) &&
         (!before.connection_suffix || check_dns_name(*before.connection_suffix));
}

bool packet_channel_valid(const JournalRecord& record) {
  const auto& channel = record.owned.packet_channel;
  return !channel ||
         (check_sat_pipe_name(channel->pipe_name) && channel->expected_sidecar_pid == record.identity.sidecar_pid);
}

// A step names its resources before it acquires them, so a pending step counts as one that is done.
bool phase_valid(const JournalRecord& record, Luid adapter) {
  if (record.pending_step && std::to_underlying(*record.pending_step) != std::to_underlying(record.phase)) return false;
  if (record.pending_step == SatJournalStep::wintun && adapter) return false;
  if (record.phase == SatJournalPhase::rolling_back) return true;

  struct Step {
    bool owns_something;
    bool may_own_nothing = false;
  };
  const OwnedResources& owned = record.owned;
  const Step steps[] = {
      {owned.adapter.has_value()},
      {owned.wfp.has_value()},
      {!owned.addresses.empty()},
      {!owned.endpoint_routes.empty(), true},
      {owned.dns.has_value()},
      {!owned.routes.empty(), true},
      {owned.packet_channel.has_value()},
      {!owned.default_routes.empty()},
  };
  const bool undone = record.phase == SatJournalPhase::rolled_back;
  int steps_done = undone ? 0 : std::to_underlying(record.phase) + (record.pending_step ? 1 : 0);
  return all_of(steps, [&](const Step& step) {
    return steps_done-- > 0 ? step.owns_something || step.may_own_nothing : !step.owns_something;
  });
}

JournalResult<> require(bool holds, SatJournalError otherwise = SatJournalError::corrupt) {
  if (!holds) return std::unexpected(otherwise);
  return {};
}

}  // namespace

Result<JournalRecord> read_sat_journal_record(std::string_view text) {
  return json::from_text<JournalRecord>(text);
}

JournalResult<> validate_sat_journal_record(const JournalRecord& record) {
  const OwnedResources& owned = record.owned;
  const Luid adapter = owned.adapter ? owned.adapter->luid : std::nullopt;
  TRY(require(heading_valid(record) && adapter_valid(record) && addresses_valid(owned, adapter)));
  TRY(require(routes_valid(owned.endpoint_routes, RouteKind::endpoint_escape, adapter) &&
              routes_valid(owned.routes, RouteKind::tunnel, adapter) &&
              routes_valid(owned.default_routes, RouteKind::default_route, adapter)));
  TRY(require(owned.endpoint_routes.size() + owned.routes.size() + owned.default_routes.size() <= max_routes,
              SatJournalError::too_large));
  // Each list holds one kind of route, so no route can repeat one of another list.
  TRY(require(are_distinct(owned.endpoint_routes) && are_distinct(owned.routes) && are_distinct(owned.default_routes)));
  return require(wfp_valid(record) && dns_valid(owned, adapter) && packet_channel_valid(record) &&
                 phase_valid(record, adapter));
}

}  // namespace sat
