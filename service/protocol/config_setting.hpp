// The value of one setting of a configuration that the walk has read, as the checks of single settings look it up.
// Values stay text: a configuration may be 16 MiB.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"
#include "common/json/reader.hpp"
#include "service/protocol/config_walk.hpp"

namespace protocol {

class Setting {
 public:
  Setting() = default;
  explicit Setting(std::string_view value) : value_(value) {}

  // One setting for each of `keys`, from one pass over the object at which `reader` stands, as the core matches keys.
  // The walk has refused a key found twice, so each stands once.
  template <class... Key>
  static std::array<Setting, sizeof...(Key)> pick(CoreEngine engine, json::Reader& reader, Key... keys) {
    const std::array<std::string_view, sizeof...(Key)> wanted{keys...};
    std::array<Setting, sizeof...(Key)> settings;
    reader.enter_object();
    while (const auto key = reader.next_member()) {
      const auto index = static_cast<std::size_t>(
          std::ranges::find_if(wanted, [&](std::string_view each) { return is_key(engine, *key, each); }) -
          wanted.begin());
      const std::string_view value = reader.skip();
      if (index < settings.size()) settings[index] = Setting(value);
    }
    return settings;
  }

  // All absent where the value is no object.
  template <class... Key>
  std::array<Setting, sizeof...(Key)> members(CoreEngine engine, Key... keys) const {
    json::Reader reader = open();
    return reader.peek() == json::Kind::object ? pick(engine, reader, keys...) : std::array<Setting, sizeof...(Key)>{};
  }

  // Stands before the value, or before null where there is none.
  json::Reader open() const { return json::Reader(value_); }
  std::string_view raw() const { return value_; }

  // Empty where the value is no string.
  std::string text() const;

  // The text that the core takes from a setting that holds one: mihomo reads YAML, which gives any scalar's text to a
  // text setting, and so judges any value but null; sing-box and xray take nothing but a string for one.
  std::string text_as(CoreEngine engine) const;

  // Whether a switch is on, as a core reads it: anything but false or null.
  bool is_on() const;

  // Where the value stands in `config`, of which the object read was a part.
  ConfigSpan span_in(std::string_view config) const {
    return {static_cast<std::size_t>(value_.data() - config.data()), value_.size()};
  }

 private:
  std::string_view value_ = "null";
};

// Calls `each(setting, index)` for each value at `place`, with the index of the last list on the way; its first
// failure ends the walk. A part "key[]" stands for each element of the list under "key" that is an object.
Result<> for_each_at(const ConfigRead& read, Place place,
                     const std::function<Result<>(const Setting&, std::optional<std::size_t>)>& each);

// The first value at `place`, or none.
Setting setting_at(const ConfigRead& read, Place place);

}  // namespace protocol
