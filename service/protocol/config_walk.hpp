// The one read of a core's configuration. The configuration may be 16 MiB, so it is read once: that read judges every
// text by the path rules and the rows of its core, and notes the members that the checks of single settings look up.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/result.hpp"
#include "service/protocol/config_rows.hpp"

namespace protocol {

// A text of a configuration as it stands there: the string, quotes and escapes included.
struct ConfigSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const ConfigSpan&) const = default;
};

// A step of the way to a value: a member's key, or an element's index.
struct Step {
  std::string_view key;
  std::size_t index = 0;
  bool is_element = false;
};

// The way as a refusal names it, as in "inbounds[1].tls.key_path".
std::string location_of(std::span<const Step> steps);

// Whether `steps` lead to `place`, or to an element of a list there.
bool stands_at(CoreEngine engine, std::span<const Step> steps, Place place);

class ConfigRead {
 public:
  // Fails where the text is no JSON object, or where a core could read it otherwise than this check: a key found twice
  // in one object, in any letter case (and for mihomo with "_" for "-"), or a mihomo text that YAML breaks into lines.
  static Result<ConfigRead> of(CoreEngine engine, std::string_view config);

  CoreEngine engine() const { return engine_; }

  // The text of the value of a member of the top-level object, or of an object that stands there under `parent`;
  // "null" where there is none.
  std::string_view member(std::string_view key) const { return member_of({}, key); }
  std::string_view member_of(std::string_view parent, std::string_view key) const;
  // The same of a member of the top-level object under exactly `key`, as a reader that matches keys exactly finds it.
  std::string_view member_as_written(std::string_view key) const;

  // The first text that leads out of the stage, but the `staged`, which the service replaces with the names of its
  // own copies; or the first kind that keeps files or runs a program where it may not.
  Result<> places(std::span<const ConfigSpan> staged) const;

  struct Member {
    std::string parent;  // empty at the top
    std::string key;
    std::string_view value;
  };

  struct PlaceFault {
    std::optional<std::size_t> offset;  // of the text that leads out; none where it may not be staged
    std::string message;
  };

 private:
  friend class Walk;

  CoreEngine engine_ = CoreEngine::sing_box;
  std::vector<Member> members_;
  std::string repeated_key_;
  std::string broken_line_;
  std::vector<PlaceFault> place_faults_;
};

// Calls `each` with the way to each text of a configuration that `ConfigRead::of` has read, in order, and the text;
// the first failure ends the visit. Keys are no texts.
Result<> visit_texts(std::string_view config,
                     const std::function<Result<>(std::span<const Step>, std::string_view)>& each);

}  // namespace protocol
