#include "service/protocol/config_routes.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/base/ip_address.hpp"
#include "common/base/text.hpp"
#include "service/protocol/config_setting.hpp"

namespace protocol {
namespace {

struct Api {
  std::string_view name;
  std::string tag;
};

struct Inbound {
  std::size_t index;
  std::string tag;
  bool on_loopback;
};

// Xray takes a list of texts also as one text whose commas part its items. Tags are compared without their blanks on
// both sides, so that a tag that the core may read with them is never told from one that it may read without.
std::vector<std::string_view> items_of(std::string_view text) {
  if (!text.contains(',')) return {base::trim(text)};
  std::vector<std::string_view> items = base::split(text, ',');
  for (std::string_view& item : items) item = base::trim(item);
  return items;
}

// A selector picks every outbound whose tag begins with it.
bool names(std::string_view text, std::string_view tag, bool selects) {
  return std::ranges::any_of(items_of(text),
                             [&](std::string_view item) { return item == tag || (selects && tag.starts_with(item)); });
}

std::vector<Api> apis_of(const ConfigRead& read, const Routing& routing) {
  std::vector<Api> apis;
  for (const RoutedApi& api : routing.apis) {
    // A tag of blanks is a tag too, which xray serves the API under.
    const std::string tag = setting_at(read, fmt::format("{}.tag", api.object)).text();
    if (!tag.empty()) apis.push_back({api.name, std::string(base::trim(tag))});
  }
  return apis;
}

std::vector<Inbound> inbounds_of(const ConfigRead& read) {
  std::vector<Inbound> inbounds;
  (void)for_each_at(read, "inbounds[]", [&](const Setting& inbound, std::optional<std::size_t> index) -> Result<> {
    const auto [tag, listen] = inbound.members(read.engine(), "tag", "listen");
    const auto address = base::IpAddress::parse(base::trim(listen.text()));
    inbounds.push_back({index.value_or(0), std::string(base::trim(tag.text())), address && address->is_loopback()});
    return {};
  });
  return inbounds;
}

// A rule that names no inbound, or an empty list of them, applies to every inbound and to whatever else the core takes
// in, such as the connections of a reverse bridge, so it may not send to an API. A tag that it names must be that of
// inbounds on a loopback address: one that names none of them may name such a source too. A blank tag is kept, as it
// may stand for a tag of blanks.
Result<> check_rule(const Setting& rule, std::string_view location, CoreEngine engine, std::span<const Api> apis,
                    std::span<const Inbound> inbounds) {
  const auto [inbound_tags, outbound] = rule.members(engine, "inboundTag", "outboundTag");
  const std::string sends_to = outbound.text();
  std::vector<std::string_view> from;
  json::Reader reader = inbound_tags.open();
  if (reader.peek() == json::Kind::string) {
    from = items_of(reader.read_string());
  } else if (reader.peek() == json::Kind::array) {
    for (reader.enter_array(); reader.next_element();) {
      if (reader.peek() == json::Kind::string) {
        from.push_back(base::trim(reader.read_string()));
      } else {
        reader.skip();
      }
    }
  }
  for (const Api& api : apis) {
    if (!names(sends_to, api.tag, false)) continue;
    for (const Inbound& inbound : inbounds) {
      const bool reached = from.empty() || std::ranges::find(from, inbound.tag) != from.end();
      if (reached && !inbound.on_loopback) {
        return fail("конфиг Windows TUN открывает {} через inbounds[{}] не на loopback-адресе", api.name,
                    inbound.index);
      }
    }
    if (from.empty()) return fail("конфиг Windows TUN открывает {} через {}", api.name, location);
    for (const std::string_view tag : from) {
      if (std::ranges::none_of(inbounds, [tag](const Inbound& inbound) { return inbound.tag == tag; })) {
        return fail("конфиг Windows TUN открывает {} через {}.inboundTag", api.name, location);
      }
    }
  }
  return {};
}

bool stands_at_any(CoreEngine engine, std::span<const Step> steps, std::span<const std::string> places) {
  return std::ranges::any_of(places, [&](const std::string& place) { return stands_at(engine, steps, place); });
}

}  // namespace

Result<> check_routed_apis(const ConfigRead& read, std::string_view config) {
  const CoreEngine engine = read.engine();
  const Routing& routing = rows_of(engine).routing;
  const std::vector<Api> apis = apis_of(read, routing);
  if (apis.empty()) return {};
  const std::vector<Inbound> inbounds = inbounds_of(read);
  for (const Place rules : routing.rules) {
    TRY(for_each_at(read, rules, [&](const Setting& rule, std::optional<std::size_t> index) {
      const std::string location = fmt::format("{}[{}]", rules.substr(0, rules.size() - 2), index.value_or(0));
      return check_rule(rule, location, engine, apis, inbounds);
    }));
  }
  // Every other text: what names an API's tag is judged above where it is a rule's outbound, and fails elsewhere.
  std::vector<std::string> passed(routing.inbound_tags.begin(), routing.inbound_tags.end());
  for (const RoutedApi& api : routing.apis) passed.push_back(fmt::format("{}.tag", api.object));
  for (const Place rules : routing.rules) passed.push_back(fmt::format("{}.outboundTag", rules));
  const std::vector<std::string> selectors(routing.selectors.begin(), routing.selectors.end());
  return visit_texts(config, [&](std::span<const Step> steps, std::string_view text) -> Result<> {
    const bool selects = stands_at_any(engine, steps, selectors);
    const auto named = std::ranges::find_if(apis, [&](const Api& api) { return names(text, api.tag, selects); });
    if (named == apis.end() || stands_at_any(engine, steps, passed)) return {};
    return fail("конфиг Windows TUN открывает {} через {}", named->name, location_of(steps));
  });
}

}  // namespace protocol
