// A core runs as LocalSystem on a configuration that the client wrote. This check refuses the settings that would make
// it read or write files of the client's choosing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/result.hpp"
#include "service/protocol/core_engine.hpp"

namespace protocol {

// Gives the paths of the local rule sets that a sing-box configuration names, which are the caller's to judge.
Result<std::vector<std::string>> check_core_config(CoreEngine engine, std::string_view config);

}  // namespace protocol
