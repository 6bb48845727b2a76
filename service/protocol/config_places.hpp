// A core runs as LocalSystem with its stage as its working folder, and may keep and find files only there. So every
// text of its configuration that would lead it elsewhere is refused, whatever the setting, but in the settings that
// the cores document as holding something else in such a shape; and a kind that keeps files of its own must be told to
// keep them in the stage.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "common/base/result.hpp"
#include "service/protocol/core_engine.hpp"

namespace protocol {

// A text of a configuration as it stands there: the string, quotes and escapes included.
struct ConfigSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const ConfigSpan&) const = default;
};

// Whether a key of a configuration is `listed`, as a core matches keys: in any letter case, and with the two more
// letters that a reader which ignores case the Unicode way takes for ASCII ones.
bool is_config_key(std::string_view key, std::string_view listed);

// Whether `text`, taken as a path from the stage, leads out of it: a drive, a root, a share or a device, a file URL,
// or a relative path that climbs above its start.
bool leaves_stage(std::string_view text);

// `staged` are the texts that the service replaces with the names of its own copies. The whole text has been read once.
Result<> check_config_places(CoreEngine engine, std::string_view config, std::span<const ConfigSpan> staged);

}  // namespace protocol
