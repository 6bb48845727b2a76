// A core runs as LocalSystem with its stage as its working folder, and may keep and find files only there. So every
// text of its configuration that would lead it elsewhere is refused, whatever the setting, but in the settings that
// the cores document as holding something else in such a shape; and a kind that keeps files of its own must be told to
// keep them in the stage.
//
// The configuration may be 16 MiB, so it is read once: that one read judges every text, and notes the members that the
// checks of single settings look up.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Whether `text` is more than a bare file name: it holds a separator, a colon or "..".
bool is_path_like(std::string_view text);

class ConfigRead {
 public:
  // Fails where the text is no JSON object, or where a core could read it otherwise than this check: a key found twice
  // in one object, in any letter case, or a mihomo text that YAML breaks into lines.
  static Result<ConfigRead> of(CoreEngine engine, std::string_view config);

  // The text of the value of a member of the top-level object, or of an object that stands there under `parent`;
  // "null" where there is none.
  std::string_view member(std::string_view key) const { return member_of({}, key); }
  std::string_view member_of(std::string_view parent, std::string_view key) const;
  // The same of a member of the top-level object under exactly `key`, as a reader that matches keys exactly finds it.
  std::string_view member_as_written(std::string_view key) const;

  // The first file that a setting names where only a bare file name may stand.
  Result<> bare_names() const;

  // The first text that leads out of the stage, but the `staged`, which the service replaces with the names of its
  // own copies; or the first kind that keeps files or runs a program where it may not.
  Result<> places(std::span<const ConfigSpan> staged) const;

  struct Member {
    std::string parent;  // empty at the top
    std::string key;
    std::string_view value;
  };

  struct PlaceFault {
    std::optional<std::size_t> offset;  // of the text that leads out; none where a kind is at fault
    std::string message;
  };

 private:
  friend class Walk;

  std::vector<Member> members_;
  std::string repeated_key_;
  std::string broken_line_;
  std::string bare_name_;
  std::vector<PlaceFault> place_faults_;
};

}  // namespace protocol
