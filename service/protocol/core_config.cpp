#include "service/protocol/core_config.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "common/base/ip_address.hpp"
#include "common/base/text.hpp"
#include "common/json/reader.hpp"

namespace protocol {
namespace {

using base::equals_ignore_ascii_case;
using json::Kind;
using Keys = std::span<const std::string_view>;

// The size of `keys` where `key` is none of them.
std::size_t find_key(std::string_view key, Keys keys) {
  const auto matches = [key](std::string_view listed) { return is_config_key(key, listed); };
  return static_cast<std::size_t>(std::ranges::find_if(keys, matches) - keys.begin());
}

bool is_among(std::string_view key, Keys keys) {
  return find_key(key, keys) < keys.size();
}

// What an object holds under one key, in any letter case, as sing-box and xray match keys. Mihomo reads YAML, which
// matches keys exactly: a lookup in any case finds its setting too, and so refuses no less where a setting makes a
// configuration unsafe, but one that makes it safe must be read as written. The one read of the configuration has
// refused a key found twice, so each stands once. Values stay text: a configuration may be 16 MiB.
class Setting {
 public:
  // One setting for each of `keys`, from one pass over the object at which `reader` stands.
  static auto pick(json::Reader& reader, auto... keys) {
    const auto wanted = json::names(keys...);
    std::array<Setting, sizeof...(keys)> settings;
    reader.enter_object();
    while (const auto key = reader.next_member()) {
      const std::size_t index = find_key(*key, wanted);
      const std::string_view value = reader.skip();
      if (index < settings.size()) settings[index] = Setting(value);
    }
    return settings;
  }

  Setting() = default;
  // What the one read of the configuration noted.
  explicit Setting(std::string_view value) : value_(value) {}

  // Stands before the value, or before null where there is none.
  json::Reader open() const { return json::Reader(value_); }

  // All absent where the value is no object.
  template <class... Key>
  std::array<Setting, sizeof...(Key)> members(Key... keys) const {
    json::Reader reader = open();
    return reader.peek() == Kind::object ? pick(reader, keys...) : std::array<Setting, sizeof...(Key)>{};
  }

  // Empty where the value is no string.
  std::string text() const {
    json::Reader reader = open();
    return std::string(reader.peek() == Kind::string ? reader.read_string() : "");
  }

  std::string text_of(std::string_view key) const { return members(key)[0].text(); }

  // Where the value stands in `config`, of which the object read was a part.
  ConfigSpan span_in(std::string_view config) const {
    return {static_cast<std::size_t>(value_.data() - config.data()), value_.size()};
  }

 private:
  std::string_view value_ = "null";
};

bool is_blank(std::string_view text) {
  return base::trim(text).empty();
}

// Whether a switch is on, as a core reads it: anything but false or null.
bool is_on(const Setting& setting) {
  json::Reader reader = setting.open();
  if (reader.take_null()) return false;
  return reader.peek() != Kind::boolean || reader.read_bool();
}

// A listener of a core's own control API, "host:port" as Go writes it, where only the machine's own accounts can
// connect; a name, even "localhost", is not an address.
bool listens_on_loopback(std::string_view listener) {
  std::string_view host = base::trim(listener);
  host = host.substr(0, std::min(host.rfind(':'), host.size()));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto address = base::IpAddress::parse(host);
  return address && address->is_loopback();
}

// An API of the core's own serves whoever connects. So it must listen where only this machine can reach it.
Result<> check_api_listener(std::string_view name, std::string_view listener) {
  if (is_blank(listener) || listens_on_loopback(listener)) return {};
  return fail("конфиг Windows TUN открывает {} не на loopback-адресе", name);
}

// A control API can also load a configuration that this check never saw, so it must ask for the secret that only the
// configuration's owner knows.
Result<> check_control_api(std::string_view name, std::string_view listener, std::string_view secret) {
  TRY(check_api_listener(name, listener));
  if (!is_blank(listener) && is_blank(secret)) return fail("конфиг Windows TUN открывает {} без secret", name);
  return {};
}

// Calls `each(reader, index)` for each element of `list` that is an object, the reader standing before it; `each` reads
// the whole object, and its first failure ends the walk.
Result<> for_each_object(const Setting& list, const auto& each) {
  json::Reader reader = list.open();
  if (reader.peek() != Kind::array) return {};
  std::size_t index = 0;
  for (reader.enter_array(); reader.next_element(); ++index) {
    if (reader.peek() != Kind::object) {
      reader.skip();
    } else {
      TRY(each(reader, index));
    }
  }
  return {};
}

// Nothing for a rule set that lies in the stage or is no file at all.
Result<std::optional<RuleFile>> local_rule_set_path(json::Reader& rule_set, std::string_view config) {
  const auto [path_setting, type] = Setting::pick(rule_set, "path", "type");
  std::string path(base::trim(path_setting.text()));
  if (!is_path_like(path)) return std::nullopt;
  const bool is_rule_file =
      base::ends_with_ignore_ascii_case(path, ".json") || base::ends_with_ignore_ascii_case(path, ".srs");
  if (path.contains("..") || !equals_ignore_ascii_case(type.text(), "local") || !is_rule_file) {
    return fail("конфиг Windows TUN содержит недопустимый путь rule_set");
  }
  return RuleFile{std::move(path), path_setting.span_in(config)};
}

Result<std::vector<RuleFile>> local_rule_set_paths(const Setting& rule_sets, std::string_view config) {
  std::vector<RuleFile> files;
  TRY(for_each_object(rule_sets, [&](json::Reader& rule_set, std::size_t) -> Result<> {
    if (auto file = TRY(local_rule_set_path(rule_set, config))) files.push_back(std::move(*file));
    return {};
  }));
  return files;
}

// The system proxy is a setting of Windows that programs outside the tunnel follow: no inbound may set it, nor have a
// graphical client set it.
Result<> check_inbound_proxies(const Setting& inbounds) {
  return for_each_object(inbounds, [](json::Reader& inbound, std::size_t index) -> Result<> {
    const auto [system_proxy, platform] = Setting::pick(inbound, "set_system_proxy", "platform");
    if (is_on(system_proxy)) {
      return fail("конфиг Windows TUN содержит запрещённый inbounds[{}].set_system_proxy", index);
    }
    const auto [http_proxy] = platform.members("http_proxy");
    if (is_on(http_proxy.members("enabled")[0])) {
      return fail("конфиг Windows TUN содержит запрещённый inbounds[{}].platform.http_proxy", index);
    }
    return {};
  });
}

// The Shadowsocks management API adds and removes the users of inbounds at run time, and asks for no secret.
Result<> check_services(const Setting& services) {
  constexpr std::string_view managing[] = {"ssm-api"};
  return for_each_object(services, [&](json::Reader& service, std::size_t) -> Result<> {
    const std::string type = Setting::pick(service, "type")[0].text();
    if (is_among(type, managing)) {
      return fail("конфиг Windows TUN sing-box открывает в services запрещённую службу {}", type);
    }
    return {};
  });
}

Result<std::vector<RuleFile>> check_sing_box(const ConfigRead& read, std::string_view config) {
  const auto log = Setting(read.member("log"));
  if (is_path_like(log.text_of("output"))) return fail("конфиг Windows TUN содержит недопустимый путь log.output");

  if (is_path_like(Setting(read.member_of("experimental", "cache_file")).text_of("path"))) {
    return fail("конфиг Windows TUN содержит недопустимый путь cache_file");
  }
  const auto [external_ui, controller, secret] =
      Setting(read.member_of("experimental", "clash_api")).members("external_ui", "external_controller", "secret");
  if (!is_blank(external_ui.text())) return fail("конфиг Windows TUN содержит запрещённый clash_api.external_ui");

  auto rule_sets = TRY(local_rule_set_paths(Setting(read.member_of("route", "rule_set")), config));
  TRY(check_control_api("clash_api.external_controller", controller.text(), secret.text()));
  const auto v2ray_api = Setting(read.member_of("experimental", "v2ray_api"));
  TRY(check_api_listener("v2ray_api", v2ray_api.text_of("listen")));
  TRY(check_services(Setting(read.member("services"))));
  TRY(check_inbound_proxies(Setting(read.member("inbounds"))));
  // The core would set the machine's clock, which every account's logons, certificates and logs follow.
  if (is_on(Setting(read.member_of("ntp", "write_to_system")))) {
    return fail("конфиг Windows TUN содержит запрещённый ntp.write_to_system");
  }
  return rule_sets;
}

// Xray's API has no secret, so it may serve only what reads: the statistics and the observatory. The others add and
// change inbounds, outbounds, users and rules, or restart the logger.
Result<> check_api_services(const Setting& services) {
  constexpr std::string_view reading[] = {"StatsService", "ObservatoryService"};
  json::Reader reader = services.open();
  if (reader.peek() != Kind::array) return {};
  for (reader.enter_array(); reader.next_element();) {
    if (reader.peek() != Kind::string) {
      reader.skip();
    } else if (const std::string_view name = reader.read_string(); !is_among(base::trim(name), reading)) {
      return fail("конфиг Windows TUN xray открывает в api запрещённую службу {}", name);
    }
  }
  return {};
}

// An inbound that xray's routing sends to the tag of one of its own APIs: by the inbound's tag, or from every inbound
// where a rule names none.
struct RoutedApi {
  std::string_view name;
  std::string tag;
  bool from_every_inbound = false;
  std::vector<std::string> inbounds;

  bool reaches(std::string_view inbound) const {
    return from_every_inbound || std::ranges::find(inbounds, inbound) != inbounds.end();
  }
};

// Xray takes a list of texts also as one text whose commas part its items.
std::vector<std::string> texts_of(const Setting& list) {
  std::vector<std::string> texts;
  json::Reader reader = list.open();
  if (reader.peek() == Kind::string) {
    for (const std::string_view item : base::split(reader.read_string(), ',')) texts.emplace_back(base::trim(item));
  } else if (reader.peek() == Kind::array) {
    for (reader.enter_array(); reader.next_element();) {
      if (reader.peek() == Kind::string) {
        texts.emplace_back(reader.read_string());
      } else {
        reader.skip();
      }
    }
  }
  return texts;
}

// A balancer picks among the outbounds whose tags begin with one of its selectors, and takes its fallback where it
// finds none that it may pick.
struct Balancer {
  std::string tag;
  std::vector<std::string> selectors;
  std::string fallback;

  bool may_send_to(std::string_view outbound) const {
    return fallback == outbound || std::ranges::any_of(selectors, [outbound](const std::string& selector) {
             return outbound.starts_with(selector);
           });
  }
};

Result<std::vector<Balancer>> balancers_of(const Setting& list) {
  std::vector<Balancer> balancers;
  TRY(for_each_object(list, [&](json::Reader& balancer, std::size_t) -> Result<> {
    const auto [tag, selector, fallback] = Setting::pick(balancer, "tag", "selector", "fallbackTag");
    balancers.push_back({tag.text(), texts_of(selector), fallback.text()});
    return {};
  }));
  return balancers;
}

// A rule sends to its outbound, or through its balancer; one that names no inbound, or an empty list of them, applies
// to every inbound.
Result<> note_routes(const Setting& rules, std::span<const Balancer> balancers, std::span<RoutedApi> apis) {
  return for_each_object(rules, [&](json::Reader& rule, std::size_t) -> Result<> {
    const auto [inbound_tags, outbound, balancer] = Setting::pick(rule, "inboundTag", "outboundTag", "balancerTag");
    const std::string through = balancer.text();
    const auto sends_to = [&](const RoutedApi& api) {
      return api.tag == outbound.text() || std::ranges::any_of(balancers, [&](const Balancer& each) {
               return !through.empty() && each.tag == through && each.may_send_to(api.tag);
             });
    };
    std::optional<std::vector<std::string>> inbounds;
    for (RoutedApi& api : apis) {
      if (api.tag.empty() || !sends_to(api)) continue;
      if (!inbounds) inbounds = texts_of(inbound_tags);
      api.from_every_inbound = api.from_every_inbound || inbounds->empty();
      api.inbounds.insert(api.inbounds.end(), inbounds->begin(), inbounds->end());
    }
    return {};
  });
}

// Xray serves its API and its metrics also to whatever its routing sends to their tags, so an inbound sent there must
// listen on a loopback address too; one without "listen" listens on every address.
Result<> check_routed_apis(const ConfigRead& read) {
  std::array<RoutedApi, 2> apis{RoutedApi{"api", Setting(read.member("api")).text_of("tag")},
                                RoutedApi{"metrics", Setting(read.member("metrics")).text_of("tag")}};
  const auto balancers = TRY(balancers_of(Setting(read.member_of("routing", "balancers"))));
  TRY(note_routes(Setting(read.member_of("routing", "rules")), balancers, apis));
  return for_each_object(Setting(read.member("inbounds")), [&](json::Reader& inbound, std::size_t index) -> Result<> {
    const auto [tag, listen] = Setting::pick(inbound, "tag", "listen");
    const auto address = base::IpAddress::parse(base::trim(listen.text()));
    if (address && address->is_loopback()) return {};
    for (const RoutedApi& api : apis) {
      if (api.reaches(tag.text())) {
        return fail("конфиг Windows TUN открывает {} через inbounds[{}] не на loopback-адресе", api.name, index);
      }
    }
    return {};
  });
}

Result<> check_xray(const ConfigRead& read) {
  for (const Setting& file : Setting(read.member("log")).members("access", "error")) {
    if (is_path_like(file.text())) return fail("конфиг Windows TUN содержит недопустимый путь log");
  }
  TRY(check_api_listener("api", Setting(read.member("api")).text_of("listen")));
  TRY(check_api_listener("metrics", Setting(read.member("metrics")).text_of("listen")));
  TRY(check_routed_apis(read));
  return check_api_services(Setting(read.member_of("api", "services")));
}

// A provider of the type "file" whose path leads out of the stage names a file of the client's.
std::optional<RuleFile> file_rule_provider(json::Reader& provider, std::string_view config) {
  const auto [type, path_setting] = Setting::pick(provider, "type", "path");
  std::string path(base::trim(path_setting.text()));
  if (!equals_ignore_ascii_case(type.text(), "file") || !leaves_stage(path)) return std::nullopt;
  return RuleFile{std::move(path), path_setting.span_in(config)};
}

std::vector<RuleFile> file_rule_providers(const Setting& providers, std::string_view config) {
  json::Reader reader = providers.open();
  std::vector<RuleFile> files;
  if (reader.peek() != Kind::object) return files;
  reader.enter_object();
  while (reader.next_member()) {
    if (reader.peek() != Kind::object) {
      reader.skip();
    } else if (auto file = file_rule_provider(reader, config)) {
      files.push_back(std::move(*file));
    }
  }
  return files;
}

Result<std::vector<RuleFile>> check_mihomo(const ConfigRead& read, std::string_view config) {
  for (const std::string_view directive : {"external-ui", "external-controller-unix", "external-controller-pipe"}) {
    if (!is_blank(Setting(read.member(directive)).text())) {
      return fail("конфиг Windows TUN mihomo содержит запрещённую директиву внешнего доступа");
    }
  }
  auto rule_files = file_rule_providers(Setting(read.member("rule-providers")), config);
  const std::string secret = Setting(read.member_as_written("secret")).text();
  for (const std::string_view controller : {"external-controller", "external-controller-tls"}) {
    TRY(check_control_api(controller, Setting(read.member(controller)).text(), secret));
  }
  // The core would set the machine's clock, which every account's logons, certificates and logs follow.
  if (is_on(Setting(read.member_of("ntp", "write-to-system")))) {
    return fail("конфиг Windows TUN содержит запрещённый ntp.write-to-system");
  }
  return rule_files;
}

}  // namespace

Result<std::vector<RuleFile>> check_core_config(CoreEngine engine, std::string_view config) {
  const ConfigRead read = TRY(ConfigRead::of(engine, config));
  std::vector<RuleFile> rule_files;
  if (engine == CoreEngine::xray) {
    TRY(check_xray(read));
  } else {
    rule_files = TRY(engine == CoreEngine::sing_box ? check_sing_box(read, config) : check_mihomo(read, config));
  }
  TRY(read.bare_names());
  if (rule_files.size() > max_rule_files) return fail("слишком много файлов правил Windows TUN");
  const auto spans = rule_files | std::views::transform(&RuleFile::span);
  TRY(read.places(std::vector<ConfigSpan>(spans.begin(), spans.end())));
  return rule_files;
}

}  // namespace protocol
