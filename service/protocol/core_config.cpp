#include "service/protocol/core_config.hpp"

#include <algorithm>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "common/base/ip_address.hpp"
#include "common/base/text.hpp"
#include "common/json/reader.hpp"
#include "service/protocol/config_paths.hpp"
#include "service/protocol/config_routes.hpp"
#include "service/protocol/config_setting.hpp"

namespace protocol {
namespace {

using base::equals_ignore_ascii_case;
using json::Kind;

bool is_blank(std::string_view text) {
  return base::trim(text).empty();
}

// A listener of a core's own API, "host:port" as Go writes it, where only the machine's own accounts can connect; a
// name, even "localhost", is not an address.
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

// The secret that makes a control API safe is read as the core reads it: mihomo's YAML matches keys exactly.
std::string secret_beside(const ConfigRead& read, const SettingRule& rule) {
  if (rule.secret.empty()) return {};
  const auto parent = rule.place.substr(0, std::min(rule.place.rfind('.'), rule.place.size()));
  if (parent.size() == rule.place.size() && rows_of(read.engine()).reads_yaml) {
    return Setting(read.member_as_written(rule.secret)).text_as(read.engine());
  }
  const std::string place =
      parent.size() == rule.place.size() ? std::string(rule.secret) : fmt::format("{}.{}", parent, rule.secret);
  return setting_at(read, place).text_as(read.engine());
}

// Calls `each` with each text that a value is or holds.
Result<> for_each_text(const Setting& value, const auto& each) {
  json::Reader reader = value.open();
  if (reader.peek() == Kind::string) return each(reader.read_string());
  if (reader.peek() != Kind::array) return {};
  for (reader.enter_array(); reader.next_element();) {
    if (reader.peek() != Kind::string) {
      reader.skip();
    } else {
      TRY(each(reader.read_string()));
    }
  }
  return {};
}

Result<> judge(const ConfigRead& read, const SettingRule& rule, const Setting& value,
               std::optional<std::size_t> index) {
  const CoreEngine engine = read.engine();
  const std::string name = fmt::format(fmt::runtime(rule.name), index.value_or(0));
  const auto refused = [&]() -> Result<> {
    if (!rule.message.empty()) return fail("конфиг Windows TUN {}", rule.message);
    return fail("конфиг Windows TUN содержит запрещённый {}", name);
  };
  const auto service = [&](std::string_view text) -> Result<> {
    if (is_among(engine, base::trim(text), rule.values) == (rule.judge == Judge::only_values)) return {};
    return fail("конфиг Windows TUN {} открывает в {} запрещённую службу {}", json::name_of(engine), name, text);
  };
  switch (rule.judge) {
    case Judge::unset: return is_blank(value.text_as(engine)) ? Result<>{} : refused();
    case Judge::off: return value.is_on() ? refused() : Result<>{};
    case Judge::loopback: return check_api_listener(name, value.text_as(engine));
    case Judge::guarded: return check_control_api(name, value.text_as(engine), secret_beside(read, rule));
    case Judge::refused_values:
    case Judge::only_values: return for_each_text(value, service);
  }
  return {};
}

Result<> judge_settings(const ConfigRead& read) {
  for (const SettingRule& rule : rows_of(read.engine()).settings) {
    TRY(for_each_at(read, rule.place, [&](const Setting& value, std::optional<std::size_t> index) {
      return judge(read, rule, value, index);
    }));
  }
  return {};
}

// A sing-box rule set of the type "local" whose path is more than a bare name: nothing for one that lies in the stage
// or is no file at all.
Result<std::optional<RuleFile>> local_rule_set(const Setting& rule_set, std::string_view config) {
  const auto [path_setting, type] = rule_set.members(CoreEngine::sing_box, "path", "type");
  std::string path(base::trim(path_setting.text()));
  if (!is_path_like(path)) return std::nullopt;
  const bool is_rule_file =
      base::ends_with_ignore_ascii_case(path, ".json") || base::ends_with_ignore_ascii_case(path, ".srs");
  if (path.contains("..") || !equals_ignore_ascii_case(type.text(), "local") || !is_rule_file) {
    return fail("конфиг Windows TUN содержит недопустимый путь rule_set");
  }
  return RuleFile{std::move(path), path_setting.span_in(config)};
}

// A mihomo provider of the type "file" whose path leads out of the stage names a file of the client's.
std::optional<RuleFile> file_rule_provider(const Setting& provider, std::string_view config) {
  const auto [type, path_setting] = provider.members(CoreEngine::mihomo, "type", "path");
  std::string path(base::trim(path_setting.text()));
  if (!equals_ignore_ascii_case(type.text(), "file") || !leaves_stage(path)) return std::nullopt;
  return RuleFile{std::move(path), path_setting.span_in(config)};
}

Result<std::vector<RuleFile>> rule_files_of(const ConfigRead& read, std::string_view config) {
  std::vector<RuleFile> files;
  if (read.engine() == CoreEngine::sing_box) {
    TRY(for_each_at(read, "route.rule_set[]", [&](const Setting& rule_set, std::optional<std::size_t>) -> Result<> {
      if (auto file = TRY(local_rule_set(rule_set, config))) files.push_back(std::move(*file));
      return {};
    }));
  } else if (read.engine() == CoreEngine::mihomo) {
    json::Reader reader = Setting(read.member("rule-providers")).open();
    if (reader.peek() != Kind::object) return files;
    reader.enter_object();
    while (reader.next_member()) {
      const Setting provider(reader.skip());
      if (provider.open().peek() != Kind::object) continue;
      if (auto file = file_rule_provider(provider, config)) files.push_back(std::move(*file));
    }
  }
  return files;
}

}  // namespace

Result<std::vector<RuleFile>> check_core_config(CoreEngine engine, std::string_view config) {
  const ConfigRead read = TRY(ConfigRead::of(engine, config));
  TRY(judge_settings(read));
  TRY(check_routed_apis(read, config));
  auto rule_files = TRY(rule_files_of(read, config));
  if (rule_files.size() > max_rule_files) return fail("слишком много файлов правил Windows TUN");
  const auto spans = rule_files | std::views::transform(&RuleFile::span);
  TRY(read.places(std::vector<ConfigSpan>(spans.begin(), spans.end())));
  return rule_files;
}

}  // namespace protocol
