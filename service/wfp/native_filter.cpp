#include "service/wfp/native_filter.hpp"

#include <algorithm>
#include <span>

#include "common/base/overloaded.hpp"

namespace wfp {
namespace {

// As FWP_UINT8 a weight names one of 16 ranges, within which the engine orders filters by how specific they are.
constexpr UINT8 block_weight = 1;
constexpr UINT8 permit_weight = 15;

// The engine takes IPv4 addresses in host order, and IPv6 addresses in network order.
FWP_V4_ADDR_AND_MASK to_v4(const base::IpPrefix& prefix) {
  UINT32 address = 0;
  for (const std::uint8_t octet : prefix.address.bytes()) address = address << 8 | octet;
  return {address, static_cast<UINT32>(~UINT64{0} << (32 - prefix.length))};
}

FWP_V6_ADDR_AND_MASK to_v6(const base::IpPrefix& prefix) {
  FWP_V6_ADDR_AND_MASK network{{}, prefix.length};
  std::ranges::copy(prefix.address.octets, network.addr);
  return network;
}

// Only the kinds of value that are ever read back compare equal.
bool same_value(const FWP_CONDITION_VALUE0& a, const FWP_CONDITION_VALUE0& b) {
  if (a.type != b.type) return false;
  if (a.type == FWP_UINT32) return a.uint32 == b.uint32;
  const bool is_blob = a.type == FWP_BYTE_BLOB_TYPE || a.type == FWP_SECURITY_DESCRIPTOR_TYPE;
  return is_blob && a.byteBlob && b.byteBlob && as_bytes(*a.byteBlob) == as_bytes(*b.byteBlob);
}

bool same_condition(const FWPM_FILTER_CONDITION0& a, const FWPM_FILTER_CONDITION0& b) {
  return a.fieldKey == b.fieldKey && a.matchType == b.matchType && same_value(a.conditionValue, b.conditionValue);
}

}  // namespace

FWP_BYTE_BLOB as_blob(std::string_view bytes) {
  return {static_cast<UINT32>(bytes.size()), reinterpret_cast<UINT8*>(const_cast<char*>(bytes.data()))};
}

std::string_view as_bytes(const FWP_BYTE_BLOB& blob) {
  return blob.data ? std::string_view(reinterpret_cast<const char*>(blob.data), blob.size) : std::string_view();
}

FWPM_DISPLAY_DATA0 display_data(const wchar_t* name, const wchar_t* description) {
  return {const_cast<wchar_t*>(name), const_cast<wchar_t*>(description)};
}

NativeFilter::NativeFilter(const Sublayer& sublayer, const Rule& rule, const Layer& layer, const GUID& key) {
  for (const Condition& condition : rule.conditions) {
    conditions_.push_back({condition.field, condition.match, encode(condition)});
  }
  const bool permits = rule.action == Action::permit;
  filter_.filterKey = key;
  filter_.displayData = display_data(sublayer.filter_name, sublayer.filter_description);
  filter_.flags = sublayer.flags;
  filter_.providerKey = const_cast<GUID*>(sublayer.provider);
  filter_.providerData = as_blob(sublayer.provider_data);
  filter_.layerKey = layer.key;
  filter_.subLayerKey = sublayer.key;
  filter_.weight = {.type = FWP_UINT8, .uint8 = permits ? permit_weight : block_weight};
  filter_.numFilterConditions = static_cast<UINT32>(conditions_.size());
  filter_.filterCondition = conditions_.empty() ? nullptr : conditions_.data();
  filter_.action.type = permits ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
}

FWP_CONDITION_VALUE0 NativeFilter::encode(const Condition& condition) {
  using Value = FWP_CONDITION_VALUE0;
  return std::visit(
      base::Overloaded{
          [](std::uint8_t number) { return Value{.type = FWP_UINT8, .uint8 = number}; },
          [](std::uint16_t number) { return Value{.type = FWP_UINT16, .uint16 = number}; },
          [](std::uint32_t number) { return Value{.type = FWP_UINT32, .uint32 = number}; },
          [&](std::uint64_t number) { return Value{.type = FWP_UINT64, .uint64 = keep(number)}; },
          [&](const Condition::Blob& blob) { return Value{.type = blob.type, .byteBlob = keep(as_blob(blob.bytes))}; },
          [&](const base::IpPrefix& prefix) {
            return prefix.address.is_v4() ? Value{.type = FWP_V4_ADDR_MASK, .v4AddrMask = keep(to_v4(prefix))}
                                          : Value{.type = FWP_V6_ADDR_MASK, .v6AddrMask = keep(to_v6(prefix))};
          }},
      condition.value);
}

bool NativeFilter::does_the_same_as(const FWPM_FILTER0& other) const {
  if (other.numFilterConditions > 0 && !other.filterCondition) return false;
  return other.layerKey == filter_.layerKey && other.weight.type == FWP_UINT8 &&
         other.weight.uint8 == filter_.weight.uint8 && other.action.type == filter_.action.type &&
         std::ranges::is_permutation(conditions_, std::span(other.filterCondition, other.numFilterConditions),
                                     same_condition);
}

}  // namespace wfp
