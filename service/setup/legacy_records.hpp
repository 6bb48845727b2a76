// The tunnel records of an older release, read only to learn whether anything that they name still runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json/value.hpp"
#include "common/win/path.hpp"
#include "service/protocol/barrier_record.hpp"

namespace setup {

using win::Path;

// Asks the user to restart, which ends whatever the older release still runs. `older` is that release's protocol.
Error replacement_refusal(std::uint16_t older, std::string_view detail);

// A process that cannot be probed counts as alive.
bool barrier_names_live_runtime(const protocol::DurableTransitionBarrier& barrier);

// Nothing when there is no such file. `label` names it in messages.
Result<std::optional<json::Value>> read_legacy_receipt(const Path& path, std::uint16_t older, std::string_view label);

// Each succeeds when the record may be retired.
Result<> adopt_previous_runtime_marker(const Path& path, std::uint16_t older);
Result<> parse_legacy_transition_completion(const json::Value& receipt, std::uint16_t older);
Result<> parse_legacy_start_completion(const json::Value& receipt, std::uint16_t older);

}  // namespace setup
