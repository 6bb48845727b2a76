// Windows' power plans: their names in the journal, their values, and making changed values take effect. Every failure
// is the system's bare error.
#pragma once

#include <optional>
#include <string>

#include "common/base/result.hpp"
#include "service/lanes/system_tuning/settings.hpp"

namespace system_tuning {

// The GUID's usual 32 digits, in lower case and without braces or dashes.
std::string scheme_text(const GUID& scheme);
// Either case will do, and so will a plus sign in the place of a leading zero.
std::optional<GUID> parse_scheme_text(std::string_view text);

Result<GUID> active_power_plan();

// `ac` selects the index for mains power, and otherwise the one for the battery.
Result<std::uint32_t> read_power_index(const GUID& scheme, const PowerItem& item, bool ac);
Result<> write_power_index(const GUID& scheme, const PowerItem& item, bool ac, std::uint32_t index);

enum class PowerMode : bool { unconfirmed, kept };

// New values of the active plan take effect only when it is activated again. That may reset the user's power mode (the
// slider between battery life and performance), which is then put back.
Result<PowerMode> activate_power_plan(const GUID& scheme);

}  // namespace system_tuning
