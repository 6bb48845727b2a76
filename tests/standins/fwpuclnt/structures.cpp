#include "tests/standins/fwpuclnt/structures.hpp"

#include <sddl.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "common/base/bytes.hpp"
#include "common/base/unicode.hpp"
#include "common/win/digest.hpp"

namespace standin {
namespace {

// The keys are written out here and not taken from the product, so that a wrong digit there is refused.
struct Known {
  std::string_view name;
  std::string_view key;
  FWP_DATA_TYPE type = FWP_EMPTY;  // of a field; an address's depends on the layer
};

constexpr Known layers[] = {
    {"connect_v4", "c38d57d1-05a7-4c33-904f-7fbceee60e82"},
    {"connect_v6", "4a72393b-319f-44bc-84c3-ba54dcb3b6b4"},
    {"accept_v4", "e1cd9fe7-f4b5-4273-96c0-592e487b8650"},
    {"accept_v6", "a3b42c97-9f04-4672-b87e-cee9c483257f"},
};

constexpr Known fields[] = {
    {"flags", "632ce23b-5167-435c-86d7-e903684aa80c", FWP_UINT32},
    {"app_id", "d78e1e87-8644-4ea5-9437-d809ecefc971", FWP_BYTE_BLOB_TYPE},
    {"user_id", "af043a0a-b34d-4f86-979c-c90371af6e66", FWP_SECURITY_DESCRIPTOR_TYPE},
    {"interface", "4cd62a49-59c3-4969-b7f3-bda5d32890a4", FWP_UINT64},
    {"local_address", "d9ee00de-c1ef-4617-bfe3-ffd8f5a08957"},
    {"remote_address", "b235ae9a-1d64-49b8-a44c-5ff3d9095045"},
    {"protocol", "3971ef2b-623e-4f9a-8cb1-6e79b806b9a7", FWP_UINT8},
    {"local_port", "0c1ba1af-5765-453f-af22-a8f791ac775b", FWP_UINT16},
    {"remote_port", "c35a604d-d22b-4e1a-91b4-68f674ee674b", FWP_UINT16},
};

Result<Known> look_up(std::span<const Known> table, const GUID& key, HRESULT unknown) {
  const auto found = std::ranges::find(table, guid_text(key), &Known::key);
  if (found == table.end()) return refuse(unknown);
  return *found;
}

GUID key_of(std::span<const Known> table, std::string_view name) {
  return parse_guid(std::ranges::find(table, name, &Known::name)->key);
}

Result<std::string> hex(const void* data, std::size_t size) {
  if (!data && size > 0) return refuse(FWP_E_NULL_POINTER);
  return base::to_hex({static_cast<const char*>(data), size});
}

Result<std::string> hex_of_value(const FWP_CONDITION_VALUE0& value) {
  switch (value.type) {
    case FWP_UINT8: return hex(&value.uint8, 1);
    case FWP_UINT16: return hex(&value.uint16, 2);
    case FWP_UINT32: return hex(&value.uint32, 4);
    case FWP_UINT64: return hex(value.uint64, 8);
    case FWP_V4_ADDR_MASK:
      if (value.v4AddrMask && std::countl_one(value.v4AddrMask->mask) != std::popcount(value.v4AddrMask->mask)) {
        return refuse(FWP_E_INVALID_NET_MASK);
      }
      return hex(value.v4AddrMask, sizeof(FWP_V4_ADDR_AND_MASK));
    case FWP_V6_ADDR_MASK:
      if (value.v6AddrMask && value.v6AddrMask->prefixLength > 128) return refuse(FWP_E_INVALID_NET_MASK);
      return hex(value.v6AddrMask, sizeof(FWP_V6_ADDR_AND_MASK));
    default:
      if (!value.byteBlob) return refuse(FWP_E_NULL_POINTER);
      if (value.byteBlob->size == 0) return refuse(FWP_E_ZERO_LENGTH_ARRAY);
      return hex(value.byteBlob->data, value.byteBlob->size);
  }
}

Result<std::string> sddl_of(const FWP_BYTE_BLOB& descriptor) {
  win::LocalMemory<wchar_t> text;
  const bool valid = IsValidSecurityDescriptor(descriptor.data) &&
                     reinterpret_cast<SECURITY_DESCRIPTOR*>(descriptor.data)->Control & SE_SELF_RELATIVE &&
                     GetSecurityDescriptorLength(descriptor.data) == descriptor.size &&
                     ConvertSecurityDescriptorToStringSecurityDescriptorW(
                         descriptor.data, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, text.put(), nullptr);
  if (!valid) return refuse(ERROR_INVALID_SECURITY_DESCR);
  return base::to_utf8(text.get());
}

Result<Condition> read(const FWPM_FILTER_CONDITION0& native, std::string_view layer) {
  const Known known = TRY(look_up(fields, native.fieldKey, FWP_E_CONDITION_NOT_FOUND));
  const FWP_CONDITION_VALUE0& value = native.conditionValue;
  const FWP_DATA_TYPE address_type = layer.ends_with("v4") ? FWP_V4_ADDR_MASK : FWP_V6_ADDR_MASK;
  if (value.type != (known.type == FWP_EMPTY ? address_type : known.type)) return refuse(FWP_E_TYPE_MISMATCH);
  const bool tests_flags = native.matchType == FWP_MATCH_FLAGS_ALL_SET && value.type <= FWP_UINT64;
  if (native.matchType != FWP_MATCH_EQUAL && !tests_flags) return refuse(FWP_E_MATCH_TYPE_MISMATCH);

  Condition condition{std::string(known.name), native.matchType, value.type};
  condition.value = TRY(hex_of_value(value));
  if (value.type == FWP_SECURITY_DESCRIPTOR_TYPE) condition.sddl = TRY(sddl_of(*value.sd));
  return condition;
}

Result<std::vector<Condition>> read_conditions(const FWPM_FILTER0& filter, std::string_view layer) {
  if (filter.numFilterConditions > 0 && !filter.filterCondition) return refuse(FWP_E_NULL_POINTER);
  std::vector<Condition> conditions;
  for (const auto& native : std::span(filter.filterCondition, filter.numFilterConditions)) {
    Condition condition = TRY(read(native, layer));
    const bool seen = std::ranges::find(conditions, condition.field, &Condition::field) != conditions.end();
    if (seen && conditions.back().field != condition.field) return refuse(FWP_E_DUPLICATE_CONDITION);
    conditions.push_back(std::move(condition));
  }
  return conditions;
}

Result<Object> read_common(GUID key, const FWPM_DISPLAY_DATA0& display, const FWP_BYTE_BLOB& data, std::uint32_t flags,
                           std::uint32_t valid_flags) {
  if (!display.name) return refuse(FWP_E_NULL_DISPLAY_NAME);
  if (flags & ~valid_flags) return refuse(FWP_E_INVALID_FLAGS);
  if (key == GUID{}) std::memcpy(&key, win::random_bytes(sizeof key).data(), sizeof key);
  Object object{guid_text(key), base::to_utf8(display.name),
                base::to_utf8(display.description ? display.description : L""), flags};
  object.data = TRY(hex(data.data, data.size));
  return object;
}

}  // namespace

Result<std::string> layer_name(const GUID& key) {
  return std::string(TRY(look_up(layers, key, FWP_E_LAYER_NOT_FOUND)).name);
}

Result<Object> read(const FWPM_PROVIDER0& provider) {
  Object object =
      TRY(read_common(provider.providerKey, provider.displayData, provider.providerData, provider.flags, persistent));
  if (provider.serviceName) object.service = base::to_utf8(provider.serviceName);
  return object;
}

Result<Object> read(const FWPM_SUBLAYER0& sublayer) {
  std::uint32_t flags = 0;  // Windows reads 32 bits, whatever the caller's header declares
  std::memcpy(&flags, reinterpret_cast<const char*>(&sublayer) + offsetof(FWPM_SUBLAYER0, flags), sizeof flags);
  Object object =
      TRY(read_common(sublayer.subLayerKey, sublayer.displayData, sublayer.providerData, flags, persistent));
  if (sublayer.providerKey) object.provider = guid_text(*sublayer.providerKey);
  object.weight = sublayer.weight;
  return object;
}

Result<Object> read(const FWPM_FILTER0& filter) {
  Object object = TRY(read_common(filter.filterKey, filter.displayData, filter.providerData, filter.flags,
                                  filter.flags & persistent ? persistent : boot_time));
  if (filter.weight.type != FWP_UINT8 || filter.weight.uint8 > 15) return refuse(FWP_E_INVALID_WEIGHT);
  if (filter.action.type != FWP_ACTION_BLOCK && filter.action.type != FWP_ACTION_PERMIT) {
    return refuse(FWP_E_INVALID_ACTION_TYPE);
  }
  if (filter.providerKey) object.provider = guid_text(*filter.providerKey);
  object.weight = filter.weight.uint8;
  object.layer = TRY(layer_name(filter.layerKey));
  object.sublayer = guid_text(filter.subLayerKey);
  object.action = filter.action.type;
  object.conditions = TRY(read_conditions(filter, object.layer));
  return object;
}

FWP_BYTE_BLOB Answer::blob(std::string_view bytes) {
  const FWP_BYTE_BLOB blob{static_cast<UINT32>(bytes.size()), make<UINT8>(bytes.size())};
  std::ranges::copy(bytes, blob.data);
  return blob;
}

wchar_t* Answer::text(std::string_view text) {
  const std::wstring units = base::to_wide(text);
  return units.empty() ? nullptr : std::wcscpy(make<wchar_t>(units.size() + 1), units.c_str());
}

GUID* Answer::optional_key(std::string_view key) {
  return key.empty() ? nullptr : &(*make<GUID>() = parse_guid(key));
}

FWP_CONDITION_VALUE0 Answer::value(const Condition& condition) {
  FWP_CONDITION_VALUE0 value{static_cast<FWP_DATA_TYPE>(condition.type)};
  const FWP_BYTE_BLOB bytes = blob(base::from_hex(condition.value).value());
  if (value.type <= FWP_UINT32) {
    std::memcpy(&value.uint32, bytes.data, bytes.size);
  } else if (value.type == FWP_BYTE_BLOB_TYPE || value.type == FWP_SECURITY_DESCRIPTOR_TYPE) {
    value.byteBlob = &(*make<FWP_BYTE_BLOB>() = bytes);
  } else {
    value.uint64 = reinterpret_cast<UINT64*>(bytes.data);  // like every other kind, a pointer to its bytes
  }
  return value;
}

void Answer::write(const Object& object, FWPM_PROVIDER0& provider) {
  provider.providerKey = parse_guid(object.key);
  provider.displayData = {text(object.name), text(object.description)};
  provider.flags = object.flags;
  provider.providerData = blob(base::from_hex(object.data).value());
  provider.serviceName = text(object.service);
}

void Answer::write(const Object& object, FWPM_SUBLAYER0& sublayer) {
  sublayer.subLayerKey = parse_guid(object.key);
  sublayer.displayData = {text(object.name), text(object.description)};
  sublayer.flags = object.flags;
  sublayer.providerKey = optional_key(object.provider);
  sublayer.providerData = blob(base::from_hex(object.data).value());
  sublayer.weight = object.weight;
}

// The conditions come back in another order than they were given in: Windows does not promise to keep it.
void Answer::write(const Object& object, FWPM_FILTER0& filter) {
  filter.filterKey = parse_guid(object.key);
  filter.displayData = {text(object.name), text(object.description)};
  filter.flags = object.flags;
  filter.providerKey = optional_key(object.provider);
  filter.providerData = blob(base::from_hex(object.data).value());
  filter.layerKey = key_of(layers, object.layer);
  filter.subLayerKey = parse_guid(object.sublayer);
  filter.weight = {.type = FWP_UINT8, .uint8 = static_cast<UINT8>(object.weight)};
  filter.numFilterConditions = object.conditions.size();
  filter.filterCondition = make<FWPM_FILTER_CONDITION0>(object.conditions.size());
  std::ranges::transform(
      object.conditions.rbegin(), object.conditions.rend(), filter.filterCondition, [&](const Condition& condition) {
        return FWPM_FILTER_CONDITION0{key_of(fields, condition.field), static_cast<FWP_MATCH_TYPE>(condition.match),
                                      value(condition)};
      });
  filter.action.type = object.action;
  filter.filterId = object.id;
}

}  // namespace standin
