#include "service/protocol/config_setting.hpp"

#include <span>
#include <vector>

#include "common/base/text.hpp"

namespace protocol {
namespace {

using json::Kind;
using Each = std::function<Result<>(const Setting&, std::optional<std::size_t>)>;

struct Part {
  std::string_view key;
  bool each_element = false;
};

Part part_of(std::string_view text) {
  const bool each_element = text.ends_with("[]");
  return {text.substr(0, text.size() - (each_element ? 2 : 0)), each_element};
}

Result<> below(CoreEngine engine, const Setting& value, bool each_element, std::span<const std::string_view> parts,
               std::optional<std::size_t> index, const Each& each);

Result<> at(CoreEngine engine, const Setting& value, std::span<const std::string_view> parts,
            std::optional<std::size_t> index, const Each& each) {
  if (parts.empty()) return each(value, index);
  const Part part = part_of(parts[0]);
  return below(engine, value.members(engine, part.key)[0], part.each_element, parts.subspan(1), index, each);
}

Result<> below(CoreEngine engine, const Setting& value, bool each_element, std::span<const std::string_view> parts,
               std::optional<std::size_t> index, const Each& each) {
  if (!each_element) return at(engine, value, parts, index, each);
  json::Reader reader = value.open();
  if (reader.peek() != Kind::array) return {};
  reader.enter_array();
  for (std::size_t element = 0; reader.next_element(); ++element) {
    if (reader.peek() != Kind::object) {
      reader.skip();
    } else {
      TRY(at(engine, Setting(reader.skip()), parts, element, each));
    }
  }
  return {};
}

}  // namespace

std::string Setting::text() const {
  json::Reader reader = open();
  return std::string(reader.peek() == Kind::string ? reader.read_string() : "");
}

std::string Setting::text_as(CoreEngine engine) const {
  json::Reader reader = open();
  if (reader.peek() == Kind::string) return std::string(reader.read_string());
  if (!rows_of(engine).reads_yaml || reader.peek() == Kind::null) return {};
  return std::string(base::trim(value_));
}

bool Setting::is_on() const {
  json::Reader reader = open();
  if (reader.take_null()) return false;
  return reader.peek() != Kind::boolean || reader.read_bool();
}

// The walk noted the members of the top-level object and of the objects there, so that a setting is looked up without
// reading the configuration again.
Result<> for_each_at(const ConfigRead& read, Place place, const Each& each) {
  const std::vector<std::string_view> parts = base::split(place, '.');
  const CoreEngine engine = read.engine();
  const Part first = part_of(parts[0]);
  if (first.each_element || parts.size() == 1) {
    return below(engine, Setting(read.member(first.key)), first.each_element, std::span(parts).subspan(1), {}, each);
  }
  const Part second = part_of(parts[1]);
  return below(engine, Setting(read.member_of(first.key, second.key)), second.each_element, std::span(parts).subspan(2),
               {}, each);
}

Setting setting_at(const ConfigRead& read, Place place) {
  std::optional<Setting> found;
  const auto first = [&](const Setting& value, std::optional<std::size_t>) -> Result<> {
    if (!found) found = value;
    return {};
  };
  if (!for_each_at(read, place, first)) return {};
  return found.value_or(Setting());
}

}  // namespace protocol
