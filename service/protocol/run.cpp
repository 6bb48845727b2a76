#include "service/protocol/run.hpp"

#include <algorithm>

#include "common/base/bytes.hpp"
#include "common/base/ip_address.hpp"
#include "common/base/text.hpp"
#include "service/protocol/core_engine.hpp"
#include "service/protocol/source_file.hpp"

namespace protocol {
namespace {

// A drive with its root, or a path that begins with two separators: UNC, device or verbatim.
bool is_absolute_path(std::string_view path) {
  const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() < 3) return false;
  if (base::is_ascii_letter(path[0])) return path[1] == ':' && is_separator(path[2]);
  return is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

bool is_transition_id(std::string_view text) {
  constexpr std::string_view prefix = "transition-";
  return text.starts_with(prefix) && base::is_lower_hex(text.substr(prefix.size()), 32);
}

bool check_route_cidr(std::string_view text, unsigned length, base::IpVersion version) {
  const auto prefix = base::IpPrefix::parse_canonical(text);
  if (!prefix || prefix->length != length || prefix->address.version != version) return false;
  const base::IpAddress& address = prefix->address;
  return !address.is_v4_mapped() && !address.is_unspecified() && !address.is_loopback() && !address.is_multicast();
}

}  // namespace

bool is_valid_run_id(std::string_view text) {
  const auto pieces = base::split(text, '-');
  if (pieces.size() != 3 || pieces[0] != "run" || !base::is_hex(pieces[2], 32)) return false;
  const std::string_view number = pieces[1];
  return !number.empty() && number.size() <= 10 && number[0] != '0' && std::ranges::all_of(number, base::is_digit);
}

// The upper bound is the largest integer that every JSON reader keeps exact.
bool is_valid_owner_generation(std::uint64_t generation) {
  return generation >= 1 && generation < std::uint64_t{1} << 53;
}

Result<> check_runtime_identity(const ServiceRun& run, std::string_view expected_sid) {
  TRY(require_current_protocol(run.protocol));

  const bool identified = is_valid_run_id(run.run_id) && run.supervisor_pid != 0 && run.supervisor_started_at != 0 &&
                          run.core_pid != 0 && run.core_started_at != 0;
  if (!identified) return fail("некорректная идентичность Windows TUN runtime");

  const bool trusted = base::equals_ignore_ascii_case(run.owner_sid, expected_sid) &&
                       base::equals_ignore_ascii_case(run.supervisor_name, "powershell.exe") &&
                       is_core_file_name(run.core_name) && !run.supervisor_path.empty() && !run.cleanup_path.empty() &&
                       !run.liveness_path.empty() && !run.secure_log.empty();
  if (!trusted) return fail("Windows TUN service вернула недоверенные runtime-данные");
  return {};
}

Result<ServiceRun> check_run_protocol(std::uint16_t protocol, ServiceRun run, std::string_view expected_sid) {
  if (run.protocol != protocol || !is_known_protocol(protocol)) {
    return fail("Windows TUN service protocol is incompatible");
  }
  run.protocol = current_protocol;
  TRY(check_runtime_identity(run, expected_sid));
  return run;
}

Result<> check_transition_owner(const TransitionOwner& owner, std::optional<std::string_view> expected_sid) {
  const bool valid = owner.pid != 0 && owner.started_at != 0 && base::is_sid_text(owner.owner_sid) &&
                     (!expected_sid || base::equals_ignore_ascii_case(owner.owner_sid, *expected_sid)) &&
                     owner.path.size() <= 32'767 && is_absolute_path(owner.path);
  if (!valid) return fail("receipt Windows TUN transition содержит неверного владельца");
  return {};
}

Result<> check_transition_barrier(const TransitionBarrier& barrier) {
  const bool valid = barrier.protocol == current_protocol && is_transition_id(barrier.transition_id) &&
                     is_valid_owner_generation(barrier.owner_generation);
  if (!valid) return fail("некорректный barrier Windows TUN transition");
  return {};
}

Result<> check_route_proof(const TunRouteProof& proof) {
  const bool valid = is_plain_name(proof.interface_name, 64) &&
                     check_route_cidr(proof.ipv4_cidr, 30, base::IpVersion::v4) &&
                     check_route_cidr(proof.ipv6_cidr, 126, base::IpVersion::v6);
  if (!valid) return fail("некорректное подтверждение Windows TUN-маршрутов");
  return {};
}

}  // namespace protocol
