#include "service/protocol/core_config.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>
#include <span>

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

// What an object holds under one key. A core matches keys in any letter case and may act on any of a repeated key's
// values, so a repeated key is refused when it is looked at. Values stay text: a configuration may be 16 MiB.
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
      if (index < settings.size()) settings[index].note(value);
    }
    return settings;
  }

  // Stands before the value, or before null where there is none.
  Result<json::Reader> open() const {
    if (count_ > 1) return fail("конфиг Windows TUN содержит дублирующийся ключ");
    return json::Reader(value_);
  }

  // All absent where the value is no object.
  template <class... Key>
  Result<std::array<Setting, sizeof...(Key)>> members(Key... keys) const {
    json::Reader reader = TRY(open());
    return reader.peek() == Kind::object ? pick(reader, keys...) : std::array<Setting, sizeof...(Key)>{};
  }

  // Empty where the value is no string.
  Result<std::string> text() const {
    json::Reader reader = TRY(open());
    return std::string(reader.peek() == Kind::string ? reader.read_string() : "");
  }

  Result<std::string> text_of(std::string_view key) const { return TRY(members(key))[0].text(); }

  // Where the value stands in `config`, of which the object read was a part.
  ConfigSpan span_in(std::string_view config) const {
    return {static_cast<std::size_t>(value_.data() - config.data()), value_.size()};
  }

 private:
  void note(std::string_view value) {
    value_ = value;
    ++count_;
  }

  std::string_view value_ = "null";
  std::size_t count_ = 0;
};

// Also proves that the whole text is well formed, on which every later pass relies.
template <class... Key>
Result<std::array<Setting, sizeof...(Key)>> top_level(CoreEngine engine, std::string_view config, Key... keys) {
  json::Reader reader(config);
  const auto settings = Setting::pick(reader, keys...);
  TRY(reader.finish().or_fail("конфиг Windows TUN {} повреждён", json::name_of(engine)));
  return settings;
}

bool is_blank(std::string_view text) {
  return base::trim(text).empty();
}

bool is_path_like(std::string_view text) {
  return text.find_first_of("/\\:") != std::string_view::npos || text.contains("..");
}

// Anywhere below one of the `entries`, the `paths` may hold only bare file names, and the `key_logs` nothing at all.
struct SensitiveKeys {
  Keys entries;
  Keys paths;
  Keys key_logs;
};

// Where a value stands. Below "headers" it is exempt, as the names there are the user's own and no settings.
enum class Place : std::uint8_t { outside, exempt, inside, path, path_in_list, key_log };

Place place_of_member(Place parent, std::string_view key, const SensitiveKeys& keys) {
  constexpr std::string_view exemptions[] = {"headers"};
  if (parent == Place::exempt || is_among(key, exemptions)) return Place::exempt;
  if (parent == Place::outside) return is_among(key, keys.entries) ? Place::inside : Place::outside;
  if (is_among(key, keys.paths)) return Place::path;
  return is_among(key, keys.key_logs) ? Place::key_log : Place::inside;
}

Place place_of_element(Place list) {
  if (list == Place::path) return Place::path_in_list;
  return list == Place::outside || list == Place::exempt ? list : Place::inside;
}

Result<> check_text(std::string_view text, Place place) {
  if ((place == Place::path || place == Place::path_in_list) && is_path_like(text)) {
    return fail("конфиг Windows TUN содержит недопустимый файловый путь");
  }
  if (place == Place::key_log && !is_blank(text)) {
    return fail("конфиг Windows TUN содержит недопустимый путь masterKeyLog");
  }
  return {};
}

Result<> walk(json::Reader& reader, const SensitiveKeys& keys, Place place) {
  switch (reader.peek()) {
    case Kind::string: return check_text(reader.read_string(), place);
    case Kind::array:
      for (reader.enter_array(); reader.next_element();) TRY(walk(reader, keys, place_of_element(place)));
      break;
    case Kind::object:
      reader.enter_object();
      while (const auto key = reader.next_member()) TRY(walk(reader, keys, place_of_member(place, *key, keys)));
      break;
    default: reader.skip();
  }
  return {};
}

Result<> check_sensitive_paths(std::string_view config, const SensitiveKeys& keys) {
  json::Reader reader(config);
  return walk(reader, keys, Place::outside);
}

// Nothing for a rule set that lies in the stage or is no file at all.
Result<std::optional<RuleFile>> local_rule_set_path(json::Reader& rule_set, std::string_view config) {
  const auto [path_setting, type] = Setting::pick(rule_set, "path", "type");
  std::string path(base::trim(TRY(path_setting.text())));
  if (!is_path_like(path)) return std::nullopt;
  const bool is_rule_file =
      base::ends_with_ignore_ascii_case(path, ".json") || base::ends_with_ignore_ascii_case(path, ".srs");
  if (path.contains("..") || !equals_ignore_ascii_case(TRY(type.text()), "local") || !is_rule_file) {
    return fail("конфиг Windows TUN содержит недопустимый путь rule_set");
  }
  return RuleFile{std::move(path), path_setting.span_in(config)};
}

Result<std::vector<RuleFile>> local_rule_set_paths(const Setting& route, std::string_view config) {
  const auto [rule_sets] = TRY(route.members("rule_set"));
  json::Reader reader = TRY(rule_sets.open());
  std::vector<RuleFile> files;
  if (reader.peek() != Kind::array) return files;
  for (reader.enter_array(); reader.next_element();) {
    if (reader.peek() != Kind::object) {
      reader.skip();
    } else if (auto file = TRY(local_rule_set_path(reader, config))) {
      files.push_back(std::move(*file));
    }
  }
  return files;
}

Result<std::vector<RuleFile>> check_sing_box(std::string_view config) {
  const auto [log, experimental, route] = TRY(top_level(CoreEngine::sing_box, config, "log", "experimental", "route"));
  if (is_path_like(TRY(log.text_of("output")))) return fail("конфиг Windows TUN содержит недопустимый путь log.output");

  const auto [cache_file, clash_api] = TRY(experimental.members("cache_file", "clash_api"));
  if (is_path_like(TRY(cache_file.text_of("path")))) {
    return fail("конфиг Windows TUN содержит недопустимый путь cache_file");
  }
  if (!is_blank(TRY(clash_api.text_of("external_ui")))) {
    return fail("конфиг Windows TUN содержит запрещённый clash_api.external_ui");
  }

  auto rule_sets = TRY(local_rule_set_paths(route, config));
  constexpr std::string_view entries[] = {"tls", "ech", "acme"};
  constexpr std::string_view paths[] = {"key_path", "certificate_path", "client_certificate_path", "client_key_path",
                                        "data_directory"};
  TRY(check_sensitive_paths(config, {entries, paths}));
  return rule_sets;
}

Result<> check_xray(std::string_view config) {
  const auto [log] = TRY(top_level(CoreEngine::xray, config, "log"));
  for (const Setting& file : TRY(log.members("access", "error"))) {
    if (is_path_like(TRY(file.text()))) return fail("конфиг Windows TUN содержит недопустимый путь log");
  }
  constexpr std::string_view entries[] = {"tlsSettings", "realitySettings", "certificates"};
  constexpr std::string_view paths[] = {"certificateFile", "keyFile"};
  constexpr std::string_view key_logs[] = {"masterKeyLog"};
  return check_sensitive_paths(config, {entries, paths, key_logs});
}

// A provider of the type "file" whose path leads out of the stage names a file of the client's.
Result<std::optional<RuleFile>> file_rule_provider(json::Reader& provider, std::string_view config) {
  const auto [type, path_setting] = Setting::pick(provider, "type", "path");
  std::string path(base::trim(TRY(path_setting.text())));
  if (!equals_ignore_ascii_case(TRY(type.text()), "file") || !leaves_stage(path)) return std::nullopt;
  return RuleFile{std::move(path), path_setting.span_in(config)};
}

Result<std::vector<RuleFile>> file_rule_providers(const Setting& providers, std::string_view config) {
  json::Reader reader = TRY(providers.open());
  std::vector<RuleFile> files;
  if (reader.peek() != Kind::object) return files;
  reader.enter_object();
  while (reader.next_member()) {
    if (reader.peek() != Kind::object) {
      reader.skip();
    } else if (auto file = TRY(file_rule_provider(reader, config))) {
      files.push_back(std::move(*file));
    }
  }
  return files;
}

Result<std::vector<RuleFile>> check_mihomo(std::string_view config) {
  const auto [ui, unix_controller, pipe_controller, providers] =
      TRY(top_level(CoreEngine::mihomo, config, "external-ui", "external-controller-unix", "external-controller-pipe",
                    "rule-providers"));
  for (const Setting* directive : {&ui, &unix_controller, &pipe_controller}) {
    if (!is_blank(TRY(directive->text()))) {
      return fail("конфиг Windows TUN mihomo содержит запрещённую директиву внешнего доступа");
    }
  }
  return file_rule_providers(providers, config);
}

}  // namespace

Result<std::vector<RuleFile>> check_core_config(CoreEngine engine, std::string_view config) {
  std::vector<RuleFile> rule_files;
  if (engine == CoreEngine::xray) {
    TRY(check_xray(config));
  } else {
    rule_files = TRY(engine == CoreEngine::sing_box ? check_sing_box(config) : check_mihomo(config));
  }
  if (rule_files.size() > max_rule_files) return fail("слишком много файлов правил Windows TUN");
  const auto spans = rule_files | std::views::transform(&RuleFile::span);
  TRY(check_config_places(engine, config, std::vector<ConfigSpan>(spans.begin(), spans.end())));
  return rule_files;
}

}  // namespace protocol
