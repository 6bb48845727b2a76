// A core runs as LocalSystem on a configuration that the client wrote. This check refuses the settings that would make
// it read or write files of the client's choosing, change the machine beyond the tunnel, or serve an API to other
// accounts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/result.hpp"
#include "service/protocol/config_walk.hpp"
#include "service/protocol/core_engine.hpp"

namespace protocol {

// A file of rules that a configuration names outside the stage: a sing-box rule set of the type "local", or a mihomo
// rule provider of the type "file". The service stages a copy, opened as the client, and names that instead.
struct RuleFile {
  std::string path;  // as written, trimmed
  ConfigSpan span;   // of the text that names it
  bool operator==(const RuleFile&) const = default;
};

// A configuration with more is refused before any is opened. Each is copied twice on its way into the stage, and the
// supervisor hashes each copy twice before its handshake, so 16 of the largest still come through well within the
// minute that the service waits for it; configurations name a few.
inline constexpr std::size_t max_rule_files = 16;
inline constexpr std::uint64_t max_rule_file_size = 64 << 20;

Result<std::vector<RuleFile>> check_core_config(CoreEngine engine, std::string_view config);

}  // namespace protocol
