#include "service/lanes/system_tuning/power_plan.hpp"

#include <powrprof.h>

#include <algorithm>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/win/handle.hpp"
#include "common/win/library.hpp"
#include "service/foundation/log.hpp"

namespace system_tuning {
namespace {

// The power mode has no documented interface, and the first releases of Windows 10 have no power mode.
struct PowerModeFunctions {
  using Get = DWORD WINAPI(GUID* mode);
  using Set = DWORD WINAPI(const GUID* mode);

  Get* get = win::system_function<Get>(L"powrprof.dll", "PowerGetActualOverlayScheme");
  Set* set = win::system_function<Set>(L"powrprof.dll", "PowerSetActiveOverlayScheme");
};

const PowerModeFunctions* bind_power_mode_functions() {
  static const PowerModeFunctions functions;
  return functions.get && functions.set ? &functions : nullptr;
}

std::optional<GUID> read_power_mode() {
  const PowerModeFunctions* functions = bind_power_mode_functions();
  GUID mode{};
  return functions && functions->get(&mode) == ERROR_SUCCESS ? std::optional(mode) : std::nullopt;
}

PowerMode keep_power_mode(const GUID& scheme, const std::optional<GUID>& saved) {
  if (!saved || active_power_plan().ok() != scheme) return PowerMode::unconfirmed;
  if (read_power_mode() == saved) return PowerMode::kept;
  if (bind_power_mode_functions()->set(&*saved) != ERROR_SUCCESS) {
    foundation::append_service_log("system tuning: the plan re-activation changed the power mode, put back refused");
    return PowerMode::unconfirmed;
  }
  foundation::append_service_log("system tuning: the plan re-activation changed the power mode, put back");
  return PowerMode::kept;
}

}  // namespace

std::string scheme_text(const GUID& scheme) {
  return fmt::format("{:08x}{:04x}{:04x}{}", scheme.Data1, scheme.Data2, scheme.Data3,
                     base::to_hex(std::string(std::begin(scheme.Data4), std::end(scheme.Data4))));
}

std::optional<GUID> parse_scheme_text(std::string_view text) {
  std::string digits(text);
  if (digits.starts_with('+')) digits.front() = '0';
  if (!base::is_hex(digits, 32)) return std::nullopt;
  GUID scheme{*base::parse_integer<std::uint32_t>(digits.substr(0, 8), 16),
              *base::parse_integer<std::uint16_t>(digits.substr(8, 4), 16),
              *base::parse_integer<std::uint16_t>(digits.substr(12, 4), 16)};
  std::ranges::copy(*base::from_hex(digits.substr(16)), scheme.Data4);
  return scheme;
}

Result<GUID> active_power_plan() {
  win::LocalMemory<GUID> scheme;
  TRY(win::check_status(PowerGetActiveScheme(nullptr, scheme.put())));
  return *scheme.get();
}

Result<std::uint32_t> read_power_index(const GUID& scheme, const PowerItem& item, bool ac) {
  const auto read = ac ? PowerReadACValueIndex : PowerReadDCValueIndex;
  DWORD index = 0;
  TRY(win::check_status(read(nullptr, &scheme, &item.subgroup, &item.setting, &index)));
  return index;
}

Result<> write_power_index(const GUID& scheme, const PowerItem& item, bool ac, std::uint32_t index) {
  const auto write = ac ? PowerWriteACValueIndex : PowerWriteDCValueIndex;
  return win::check_status(write(nullptr, &scheme, &item.subgroup, &item.setting, index));
}

Result<PowerMode> activate_power_plan(const GUID& scheme) {
  const std::optional<GUID> mode = read_power_mode();
  TRY(win::check_status(PowerSetActiveScheme(nullptr, &scheme)));
  return keep_power_mode(scheme, mode);
}

}  // namespace system_tuning
