#include "service/wfp/rule.hpp"

#include "common/win/security.hpp"

namespace wfp {
namespace {

// The engine matches a user by checking the connection's token for FWP_ACTRL_MATCH_FILTER, which SDDL spells "CC".
Result<Condition> is_user(std::string_view sid) {
  const auto descriptor = TRY(win::SecurityDescriptor::from_sddl(fmt::format("D:(A;;CC;;;{})", sid)));
  std::string bytes(static_cast<const char*>(descriptor.get()), GetSecurityDescriptorLength(descriptor.get()));
  if (bytes.empty()) return fail(win::os_error(ERROR_NO_DATA));
  return Condition{field::user_id, Condition::Blob{FWP_SECURITY_DESCRIPTOR_TYPE, std::move(bytes)}};
}

}  // namespace

Condition is_loopback() {
  return {field::flags, std::uint32_t{FWP_CONDITION_FLAG_IS_LOOPBACK}, FWP_MATCH_FLAGS_ALL_SET};
}

Condition is_program(std::string app_id) {
  return {field::app_id, Condition::Blob{FWP_BYTE_BLOB_TYPE, std::move(app_id)}};
}

Result<Condition> is_local_system() {
  return is_user("SY");
}

Result<Condition> is_local_service() {
  return is_user("LS");
}

Condition on_interface(std::uint64_t luid) {
  return {field::local_interface, luid};
}

Condition local_address_in(const base::IpPrefix& prefix) {
  return {field::local_address, prefix};
}

Condition remote_address_in(const base::IpPrefix& prefix) {
  return {field::remote_address, prefix};
}

Condition protocol_is(std::uint8_t number) {
  return {field::protocol, number};
}

Condition local_port_is(std::uint16_t port) {
  return {field::local_port, port};
}

Condition remote_port_is(std::uint16_t port) {
  return {field::remote_port, port};
}

// ICMP has no ports, and the engine keeps its type and code in their fields.
Condition icmp_type_is(std::uint16_t type) {
  return local_port_is(type);
}

Condition icmp_code_is(std::uint16_t code) {
  return remote_port_is(code);
}

}  // namespace wfp
