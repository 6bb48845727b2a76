#include "service/lanes/network_priority/delivery_optimization.hpp"

#include <algorithm>
#include <array>

#include "common/base/failures.hpp"
#include "common/base/unicode.hpp"
#include "service/foundation/log.hpp"

namespace network_priority {
namespace {

using foundation::append_service_log;
using win::RegistryKey;
using win::RegistryValue;
using Number = std::optional<std::uint32_t>;

constexpr REGSAM key_access = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY;

struct Limit {
  std::string_view name;
  std::uint32_t percent;

  // To Windows, zero means no limit.
  bool is_met_by(Number value) const { return value >= 1U && value <= percent; }
};

constexpr std::array<Limit, 2> limits = {{
    {"DOPercentageMaxBackgroundBandwidth", 10},
    {"DOPercentageMaxForegroundBandwidth", 25},
}};

std::unexpected<Error> failed(std::string_view subject, std::string_view step, DWORD code) {
  return fail("network priority: {} {} failed ({})", subject, step, code);
}

Result<std::optional<RegistryKey>> open_policy_key(std::string_view path) {
  auto key = win::if_found(RegistryKey::open(HKEY_LOCAL_MACHINE, path, key_access));
  if (!key) return failed(path, "open", key.error().code);
  return key;
}

// Nothing when the value does not exist.
Result<std::optional<RegistryValue>> read_value(const RegistryKey& key, std::string_view name) {
  auto value = win::if_found(key.read(name));
  if (!value) return failed(name, "read", value.error().code);
  return value;
}

Result<Number> read_dword_value(const RegistryKey& key, std::string_view name) {
  const std::optional<RegistryValue> value = TRY(read_value(key, name));
  if (!value) return std::nullopt;
  if (const Number number = value->dword()) return number;
  return fail("network priority: {} is not a DWORD", name);
}

// A value of another type holds no number of ours.
bool holds(const std::optional<RegistryValue>& value, Number number) {
  return value ? number && *value == RegistryValue::from_dword(*number) : !number;
}

Result<> check_write(const JournalValue& value, const Result<>& written) {
  if (!written) return failed(value.name, "write", written.error().code);
  return {};
}

bool is_empty_key(std::string_view path) {
  const auto key = RegistryKey::open(HKEY_LOCAL_MACHINE, path, key_access);
  DWORD subkeys = 0;
  DWORD values = 0;
  return key &&
         RegQueryInfoKeyW(key->get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0;
}

Result<> restore_value(const RegistryKey& key, const JournalValue& value) {
  const std::optional<RegistryValue> current = TRY(read_value(key, value.name));
  if (holds(current, value.applied)) return check_write(value, lanes::write_original(key, value));
  if (!holds(current, value.original)) {
    append_service_log("network priority: {} was changed by someone else, left as is", value.name);
  }
  return {};
}

}  // namespace

bool is_lane_limit(const JournalValue& value) {
  return std::ranges::any_of(
      limits, [&](const Limit& limit) { return limit.name == value.name && limit.percent == value.applied; });
}

Result<RegistryKey> create_delivery_key() {
  auto key = RegistryKey::create(HKEY_LOCAL_MACHINE, delivery_key, key_access, REG_OPTION_VOLATILE);
  if (!key) return failed(delivery_key, "create", key.error().code);
  return key;
}

bool delivery_key_exists() {
  const auto key = open_policy_key(delivery_key);
  return !key || key->has_value();
}

void delete_key_if_empty(std::string_view path) {
  if (!is_empty_key(path)) return;
  const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, base::to_wide(path).c_str(), KEY_WOW64_64KEY, 0);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    append_service_log("network priority: {} delete failed ({})", path, status);
  }
}

JournalValues plan_delivery_limits(const RegistryKey& key) {
  JournalValues changes;
  for (const Limit& limit : limits) {
    const auto current = read_dword_value(key, limit.name);
    if (!current) {
      append_service_log("network priority: skipped: {}", current.error());
    } else if (!limit.is_met_by(*current)) {
      changes.push_back({std::string(limit.name), *current, limit.percent});
    }
  }
  return changes;
}

void write_delivery_limits(const RegistryKey& key, const JournalValues& values) {
  for (const JournalValue& value : values) {
    const auto written = check_write(value, lanes::write_applied(key, value));
    if (!written) append_service_log(written.error().message);
  }
}

bool delivery_limits_in_force() {
  const auto key = RegistryKey::open(HKEY_LOCAL_MACHINE, delivery_key, key_access);
  return key && std::ranges::all_of(limits, [&](const Limit& limit) {
           return limit.is_met_by(read_dword_value(*key, limit.name).value_or(std::nullopt));
         });
}

Result<> restore_delivery_optimization_values(const JournalValues& values) {
  if (values.empty()) return {};
  const std::optional<RegistryKey> key = TRY(open_policy_key(delivery_key));
  if (!key) return {};
  base::Failures failures;
  for (const JournalValue& value : values) failures.note(restore_value(*key, value));
  return failures.result();
}

}  // namespace network_priority
