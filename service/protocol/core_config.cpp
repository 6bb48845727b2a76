#include "service/protocol/core_config.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "common/base/text.hpp"
#include "common/json/reader.hpp"

namespace protocol {
namespace {

using base::equals_ignore_ascii_case;
using json::Kind;
using Keys = std::span<const std::string_view>;

// The members of an object in the order of the text, repeated keys included: a core may act on any of them, and
// matches keys in any letter case. Values stay text until they are asked for, as a configuration may be 16 MiB.
class Section {
 public:
  Section() = default;

  explicit Section(json::Reader& reader) {
    reader.enter_object();
    while (const auto key = reader.next_member()) {
      Member& member = members_.emplace_back(Member{std::string(*key)});
      member.value = reader.skip();
    }
  }

  // The value's JSON text; empty where there is no such key.
  Result<std::string_view> find(std::string_view key) const {
    std::string_view found;
    for (const Member& member : members_) {
      if (!equals_ignore_ascii_case(member.key, key)) continue;
      if (!found.empty()) return fail("конфиг Windows TUN содержит дублирующийся ключ");
      found = member.value;
    }
    return found;
  }

  // Empty where the value is no object.
  Result<Section> section(std::string_view key) const {
    json::Reader reader(TRY(find(key)));
    return reader.rest().starts_with('{') ? Section(reader) : Section();
  }

  // Empty where the value is no string.
  Result<std::string> text(std::string_view key) const {
    json::Reader reader(TRY(find(key)));
    return std::string(reader.rest().starts_with('"') ? reader.read_string() : "");
  }

 private:
  struct Member {
    std::string key;
    std::string_view value;
  };
  std::vector<Member> members_;
};

bool is_blank(std::string_view text) {
  return base::trim(text).empty();
}

bool is_path_like(std::string_view text) {
  return text.find_first_of("/\\:") != std::string_view::npos || text.contains("..");
}

bool is_among(std::string_view key, Keys keys) {
  return std::ranges::any_of(keys, [&](std::string_view listed) { return equals_ignore_ascii_case(key, listed); });
}

// Anywhere below one of the `entries`, the `paths` may hold only bare file names, and the `key_logs` nothing at all.
struct SensitiveKeys {
  Keys entries;
  Keys paths;
  Keys key_logs;
};

// `text` begins with a value: a string, or a list of which only the strings count.
bool names_a_path(std::string_view text) {
  json::Reader reader(text);
  const auto next_is_path = [&] {
    if (reader.peek() == Kind::string) return is_path_like(reader.read_string());
    reader.skip();
    return false;
  };
  if (reader.peek() != Kind::array) return reader.peek() == Kind::string && next_is_path();
  for (reader.enter_array(); reader.next_element();) {
    if (next_is_path()) return true;
  }
  return false;
}

Result<> check_sensitive_member(std::string_view key, std::string_view value, const SensitiveKeys& keys) {
  if (is_among(key, keys.paths) && names_a_path(value)) {
    return fail("конфиг Windows TUN содержит недопустимый файловый путь");
  }
  if (is_among(key, keys.key_logs)) {
    json::Reader reader(value);
    if (reader.peek() == Kind::string && !is_blank(reader.read_string())) {
      return fail("конфиг Windows TUN содержит недопустимый путь masterKeyLog");
    }
  }
  return {};
}

Result<> walk(json::Reader& reader, const SensitiveKeys& keys, bool sensitive) {
  const Kind kind = reader.peek();
  if (kind == Kind::array) {
    for (reader.enter_array(); reader.next_element();) TRY(walk(reader, keys, sensitive));
  } else if (kind == Kind::object) {
    reader.enter_object();
    while (const auto key = reader.next_member()) {
      if (equals_ignore_ascii_case(*key, "headers")) {  // their names are the user's, not settings
        reader.skip();
        continue;
      }
      if (sensitive) TRY(check_sensitive_member(*key, reader.rest(), keys));
      TRY(walk(reader, keys, sensitive || is_among(*key, keys.entries)));
    }
  } else {
    reader.skip();
  }
  return {};
}

Result<> check_sensitive_paths(std::string_view config, const SensitiveKeys& keys) {
  json::Reader reader(config);
  return walk(reader, keys, false);
}

// Nothing for a rule set that lies in the stage or is no file at all.
Result<std::optional<std::string>> local_rule_set_path(const Section& rule_set) {
  const std::string path(base::trim(TRY(rule_set.text("path"))));
  if (!is_path_like(path)) return std::nullopt;
  const bool allowed =
      !path.contains("..") && equals_ignore_ascii_case(TRY(rule_set.text("type")), "local") &&
      (base::ends_with_ignore_ascii_case(path, ".json") || base::ends_with_ignore_ascii_case(path, ".srs"));
  if (!allowed) return fail("конфиг Windows TUN содержит недопустимый путь rule_set");
  return path;
}

Result<std::vector<std::string>> local_rule_set_paths(const Section& root) {
  const Section route = TRY(root.section("route"));
  json::Reader reader(TRY(route.find("rule_set")));
  std::vector<std::string> paths;
  if (!reader.rest().starts_with('[')) return paths;
  for (reader.enter_array(); reader.next_element();) {
    if (reader.peek() != Kind::object) {
      reader.skip();
    } else if (auto path = TRY(local_rule_set_path(Section(reader)))) {
      paths.push_back(std::move(*path));
    }
  }
  return paths;
}

Result<std::vector<std::string>> check_sing_box(const Section& root, std::string_view config) {
  const Section log = TRY(root.section("log"));
  if (is_path_like(TRY(log.text("output")))) return fail("конфиг Windows TUN содержит недопустимый путь log.output");

  const Section experimental = TRY(root.section("experimental"));
  const Section cache_file = TRY(experimental.section("cache_file"));
  if (is_path_like(TRY(cache_file.text("path"))))
    return fail("конфиг Windows TUN содержит недопустимый путь cache_file");
  const Section clash_api = TRY(experimental.section("clash_api"));
  if (!is_blank(TRY(clash_api.text("external_ui")))) {
    return fail("конфиг Windows TUN содержит запрещённый clash_api.external_ui");
  }

  auto rule_sets = TRY(local_rule_set_paths(root));
  constexpr std::string_view entries[] = {"tls", "ech", "acme"};
  constexpr std::string_view paths[] = {"key_path", "certificate_path", "client_certificate_path", "client_key_path",
                                        "data_directory"};
  TRY(check_sensitive_paths(config, {entries, paths}));
  return rule_sets;
}

Result<> check_xray(const Section& root, std::string_view config) {
  const Section log = TRY(root.section("log"));
  for (const std::string_view key : {"access", "error"}) {
    if (is_path_like(TRY(log.text(key)))) return fail("конфиг Windows TUN содержит недопустимый путь log");
  }
  constexpr std::string_view entries[] = {"tlsSettings", "realitySettings", "certificates"};
  constexpr std::string_view paths[] = {"certificateFile", "keyFile"};
  constexpr std::string_view key_logs[] = {"masterKeyLog"};
  return check_sensitive_paths(config, {entries, paths, key_logs});
}

Result<> check_mihomo(const Section& root) {
  for (const std::string_view key : {"external-ui", "external-controller-unix", "external-controller-pipe"}) {
    if (!is_blank(TRY(root.text(key)))) {
      return fail("конфиг Windows TUN mihomo содержит запрещённую директиву внешнего доступа");
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> check_core_config(CoreEngine engine, std::string_view config) {
  json::Reader reader(config);
  const Section root(reader);
  TRY(reader.finish().or_fail("конфиг Windows TUN {} повреждён", json::name_of(engine)));
  if (engine == CoreEngine::sing_box) return check_sing_box(root, config);
  TRY(engine == CoreEngine::xray ? check_xray(root, config) : check_mihomo(root));
  return std::vector<std::string>{};
}

}  // namespace protocol
