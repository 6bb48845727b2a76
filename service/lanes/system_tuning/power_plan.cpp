#include "service/lanes/system_tuning/power_plan.hpp"

#include <powrprof.h>

#include <bit>

#include "common/base/guid.hpp"
#include "common/win/handle.hpp"
#include "common/win/library.hpp"
#include "service/foundation/log.hpp"

#define POWRPROF(name) LATE_IMPORT(powrprof, name)

namespace system_tuning {
namespace {

// The power mode has no documented interface, and the first releases of Windows 10 have no power mode.
struct PowerModeFunctions {
  using Get = DWORD WINAPI(GUID* mode);
  using Set = DWORD WINAPI(GUID mode);  // by value: on ARM64 a pointer would travel elsewhere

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
  if (bind_power_mode_functions()->set(*saved) != ERROR_SUCCESS) {
    foundation::append_service_log("system tuning: the plan re-activation changed the power mode, put back refused");
    return PowerMode::unconfirmed;
  }
  foundation::append_service_log("system tuning: the plan re-activation changed the power mode, put back");
  return PowerMode::kept;
}

}  // namespace

std::string scheme_text(const GUID& scheme) {
  return std::bit_cast<base::Guid>(scheme).digits();
}

std::optional<GUID> parse_scheme_text(std::string_view text) {
  std::string digits(text);
  if (digits.starts_with('+')) digits.front() = '0';
  const auto scheme = base::Guid::from_digits(digits);
  return scheme ? std::optional(std::bit_cast<GUID>(*scheme)) : std::nullopt;
}

Result<GUID> active_power_plan() {
  win::LocalMemory<GUID> scheme;
  TRY(win::check_status(POWRPROF(PowerGetActiveScheme)(nullptr, scheme.put())));
  return *scheme.get();
}

Result<std::uint32_t> read_power_index(const GUID& scheme, const PowerItem& item, bool ac) {
  const auto read = ac ? POWRPROF(PowerReadACValueIndex) : POWRPROF(PowerReadDCValueIndex);
  DWORD index = 0;
  TRY(win::check_status(read(nullptr, &scheme, &item.subgroup, &item.setting, &index)));
  return index;
}

Result<> write_power_index(const GUID& scheme, const PowerItem& item, bool ac, std::uint32_t index) {
  const auto write = ac ? POWRPROF(PowerWriteACValueIndex) : POWRPROF(PowerWriteDCValueIndex);
  return win::check_status(write(nullptr, &scheme, &item.subgroup, &item.setting, index));
}

Result<PowerMode> activate_power_plan(const GUID& scheme) {
  const std::optional<GUID> mode = read_power_mode();
  TRY(win::check_status(POWRPROF(PowerSetActiveScheme)(nullptr, &scheme)));
  return keep_power_mode(scheme, mode);
}

}  // namespace system_tuning
