#include "service/protocol/config_places.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/base/text.hpp"
#include "common/json/reader.hpp"

namespace protocol {
namespace {

using enum CoreEngine;
using json::Kind;

// A setting that its core documents as holding no file, though its texts may look like paths: URL paths, regular
// expressions, the program paths that rules match, Base64 keys and passwords (which may begin with "/"), and inline
// PEM lines. It counts only in an object of the `type`, or under the `member`, where one is given.
struct NotAFile {
  CoreEngine engine;
  std::string_view key;
  std::string_view type = {};
  std::string_view member = {};
};

constexpr NotAFile not_files[] = {
    // sing-box: the transports and the HTTP outbound take a URL path, and so do the DNS servers over HTTPS and HTTP/3.
    {sing_box, "path", "http"},
    {sing_box, "path", "ws"},
    {sing_box, "path", "httpupgrade"},
    {sing_box, "path", "https"},
    {sing_box, "path", "h3"},
    {sing_box, "process_path"},
    {sing_box, "process_path_regex"},
    {sing_box, "domain_regex"},
    {sing_box, "password"},
    {sing_box, "auth"},
    {sing_box, "auth_str"},
    {sing_box, "secret"},
    {sing_box, "private_key"},  // a key itself: the file of a key is "private_key_path"
    {sing_box, "public_key"},
    {sing_box, "peer_public_key"},
    {sing_box, "pre_shared_key"},
    {sing_box, "psk"},
    {sing_box, "userkey"},
    {sing_box, "private_key_passphrase"},
    {sing_box, "obfs", "hysteria"},  // its password: Hysteria 2 has an object there
    {sing_box, "certificate"},
    {sing_box, "client_certificate"},
    {sing_box, "key"},
    {sing_box, "config", {}, "ech"},
    // mihomo: the transports' options take URL paths.
    {mihomo, "path", {}, "ws-opts"},
    {mihomo, "path", {}, "h2-opts"},
    {mihomo, "path", {}, "http-opts"},
    {mihomo, "path", {}, "xhttp-opts"},
    {mihomo, "path", {}, "plugin-opts"},
    {mihomo, "external-doh-server"},
    {mihomo, "filter"},
    {mihomo, "exclude-filter"},
    {mihomo, "password"},
    {mihomo, "obfs-password"},
    {mihomo, "auth-str"},
    {mihomo, "secret"},
    {mihomo, "authentication"},  // "user:password", and a user may be called "c"
    {mihomo, "public-key"},
    {mihomo, "pre-shared-key"},
    {mihomo, "psk"},
    {mihomo, "obfs", "hysteria"},
    {mihomo, "private-key", "wireguard"},  // elsewhere it may name the file of a key
    {mihomo, "ca-str"},
    // xray: the transports and the fallbacks take URL paths.
    {xray, "path", {}, "wsSettings"},
    {xray, "path", {}, "httpSettings"},
    {xray, "path", {}, "httpupgradeSettings"},
    {xray, "path", {}, "xhttpSettings"},
    {xray, "path", {}, "splithttpSettings"},
    {xray, "path", {}, "request"},
    {xray, "path", {}, "fallbacks"},
    {xray, "serviceName", {}, "grpcSettings"},
    {xray, "spiderX"},
    {xray, "password"},
    {xray, "pass"},
    {xray, "secretKey"},
    {xray, "privateKey"},
    {xray, "publicKey"},
    {xray, "preSharedKey"},
    {xray, "seed"},
    {xray, "mldsa65Seed"},
    {xray, "mldsa65Verify"},
    {xray, "pinnedPeerCertificateChainSha256"},
    {xray, "pinnedPeerCertificatePublicKeySha256"},
    {xray, "echConfigList"},
    {xray, "echServerKeys"},
    {xray, "certificate"},
    {xray, "key"},
    {xray, "decryption"},
    {xray, "encryption"},
};

// A setting of a kind: of an object under the member `within`, of the `type` where one is given.
struct KindSetting {
  CoreEngine engine;
  std::string_view within;
  std::string_view type;  // empty: any
  std::string_view setting;
};

// A kind that keeps files of its own where these settings say, and elsewhere than in its working folder when they say
// nothing. Tailscale's endpoint keeps its state in "tailscale" and what Taildrop receives in "Taildrop", both in the
// working folder, and so needs no row: what it is told instead is judged like every text.
constexpr KindSetting keeps_files[] = {
    {sing_box, "outbounds", "tor", "data_directory"},               // else a new temporary folder of the core's account
    {sing_box, "services", "ccm", "credential_path"},               // else in the profile of the core's account
    {sing_box, "services", "ocm", "credential_path"},               // likewise
    {sing_box, "acme", "", "data_directory"},                       // likewise
    {sing_box, "certificate_providers", "acme", "data_directory"},  // likewise
    {sing_box, "certificate_providers", "cloudflare-origin-ca", "data_directory"},  // in ACME's folder
};

// A kind that starts a program, which would run as LocalSystem. These settings name the program, and give it arguments
// and options whose texts name files in a syntax of its own; left out, the core runs the one that it embeds or the
// system's path finds.
constexpr KindSetting runs_program[] = {
    {sing_box, "outbounds", "tor", "executable_path"},
    {sing_box, "outbounds", "tor", "extra_args"},
    {sing_box, "outbounds", "tor", "torrc"},
};

// Below these a core reads the names and values of HTTP headers, no settings.
constexpr std::string_view header_keys[] = {"headers"};

// The members of these are named by the user, so that an object there stands under no member that `not_files` knows.
struct NamedMembers {
  CoreEngine engine;
  std::string_view key;
};

constexpr NamedMembers named_members[] = {{mihomo, "rule-providers"}, {mihomo, "proxy-providers"}};

// Most keys differ from a listed one in their length, which is told here without a call.
bool is_key(std::string_view key, std::string_view listed) {
  return key.size() >= listed.size() && is_config_key(key, listed);
}

bool is_among(std::string_view key, std::span<const std::string_view> keys) {
  return std::ranges::any_of(keys, [key](std::string_view listed) { return is_key(key, listed); });
}

// A segment of only dots and blanks is a step up: Windows drops the dots and blanks that end a name.
bool is_step_up(std::string_view segment) {
  const bool only_dots = segment.find_first_not_of(". ") == std::string_view::npos;
  return only_dots && std::ranges::count(segment, '.') >= 2;
}

// Null, a blank text, or an empty list or map.
bool holds_nothing(std::string_view value) {
  json::Reader reader(value);
  switch (reader.peek()) {
    case Kind::null: return true;
    case Kind::string: return base::trim(reader.read_string()).empty();
    case Kind::array: reader.enter_array(); return !reader.next_element();
    case Kind::object: reader.enter_object(); return !reader.next_member();
    default: return false;
  }
}

bool climbs_out(std::string_view path) {
  if (!path.contains("..") && !path.contains(". ")) return false;  // a step up holds one or the other
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (is_step_up(segment)) {
      if (--depth < 0) return true;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

// Sing-box expands "$NAME" and "${NAME}" in some of its paths to what its environment holds, which may be anywhere.
bool names_variable(std::string_view text) {
  for (std::size_t at = text.find('$'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('$', at + 1)) {
    const char next = text[at + 1];
    if (next == '{' || next == '_' || base::is_ascii_letter(next)) return true;
  }
  return false;
}

// Xray reads "ext:FILE:TAG" from FILE in its folder of assets.
std::string_view path_in(CoreEngine engine, std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (engine != xray || !trimmed.starts_with("ext:")) return text;
  const std::string_view rest = trimmed.substr(4);
  return rest.substr(0, std::min(rest.rfind(':'), rest.size()));
}

struct Finding {
  std::string key;
  std::string location;
};

// One object while it is read. What its texts mean may depend on its "type", which can come last.
struct Scope {
  std::string_view within;       // the member under which the object stands
  bool may_keep_files = false;   // whether it stands where a row of `keeps_files` may apply
  bool may_run_program = false;  // the same of `runs_program`
  std::string type;
  int types = 0;
  std::vector<Finding> findings;
  std::vector<std::string> given;   // the settings of `keeps_files` that hold a text
  std::vector<std::string> filled;  // the settings of `runs_program` that hold anything
};

// A step of the way to a value: a member's key, or an element's index where `key` is null.
struct Step {
  const std::string* key;
  std::size_t index;
};

class Walk {
 public:
  Walk(CoreEngine engine, std::string_view config, std::span<const ConfigSpan> staged)
      : engine_(engine), config_(config), staged_(staged) {}

  Result<> run() {
    json::Reader reader(config_);
    Scope top;
    TRY(value(reader, top, "", ""));
    return settle(top);
  }

 private:
  Result<> object(json::Reader& reader, std::string_view within) {
    Scope scope{.within = within,
                .may_keep_files = stands_among(within, keeps_files),
                .may_run_program = stands_among(within, runs_program)};
    const bool named_by_user = std::ranges::any_of(
        named_members, [&](const NamedMembers& row) { return row.engine == engine_ && is_key(within, row.key); });
    std::string key;
    location_.push_back({&key, 0});
    reader.enter_object();
    while (const auto next = reader.next_member()) {
      key.assign(*next);
      // Xray takes "ext:FILE:TAG" for a key of its hosts too.
      if (engine_ == xray && key.starts_with("ext:") && leaves_stage(path_in(engine_, key))) {
        scope.findings.push_back({"", location()});
      }
      if (is_among(key, header_keys)) {
        reader.skip();
      } else if (is_key(key, "type") && reader.peek() == Kind::string) {
        scope.type = reader.read_string();
        ++scope.types;
      } else if (scope.may_run_program && is_among_settings(key, runs_program)) {
        const std::string_view raw = reader.skip();
        if (!holds_nothing(raw)) scope.filled.push_back(key);
        json::Reader again(raw);
        TRY(value(again, scope, key, named_by_user ? "" : key));
      } else {
        TRY(value(reader, scope, key, named_by_user ? "" : key));
      }
    }
    location_.pop_back();
    return settle(scope);
  }

  // `member` is what an object here stands under.
  Result<> value(json::Reader& reader, Scope& scope, const std::string& key, std::string_view member) {
    switch (reader.peek()) {
      case Kind::string: return text(reader, scope, key);
      case Kind::object: return object(reader, member);
      case Kind::array:
        location_.push_back({nullptr, 0});
        for (reader.enter_array(); reader.next_element(); ++location_.back().index) {
          TRY(value(reader, scope, key, member));
        }
        location_.pop_back();
        return {};
      default: reader.skip(); return {};
    }
  }

  // Most texts hold no escape, and are judged where they stand.
  Result<> text(json::Reader& reader, Scope& scope, const std::string& key) {
    const std::string_view raw = reader.skip();
    const auto offset = static_cast<std::size_t>(raw.data() - config_.data());
    std::string decoded;
    if (raw.contains('\\')) decoded = json::Reader(raw).read_string();
    const std::string_view text = raw.contains('\\') ? std::string_view(decoded) : raw.substr(1, raw.size() - 2);
    if (scope.may_keep_files && is_among_settings(key, keeps_files) && !base::trim(text).empty()) {
      scope.given.push_back(key);
    }
    const bool staged =
        std::ranges::any_of(staged_, [offset](const ConfigSpan& span) { return span.offset == offset; });
    const bool expanded = engine_ == sing_box && names_variable(text);
    if (!staged && (expanded || leaves_stage(path_in(engine_, text)))) scope.findings.push_back({key, location()});
    return {};
  }

  bool is_among_settings(std::string_view key, std::span<const KindSetting> rows) const {
    return std::ranges::any_of(
        rows, [&](const KindSetting& row) { return row.engine == engine_ && is_key(key, row.setting); });
  }

  bool stands_among(std::string_view within, std::span<const KindSetting> rows) const {
    return std::ranges::any_of(
        rows, [&](const KindSetting& row) { return row.engine == engine_ && is_key(within, row.within); });
  }

  bool is_of_kind(const Scope& scope, const KindSetting& row) const {
    return row.engine == engine_ && is_key(scope.within, row.within) &&
           (row.type.empty() || is_key(scope.type, row.type));
  }

  bool holds_no_file(const Scope& scope, std::string_view key) const {
    return std::ranges::any_of(not_files, [&](const NotAFile& row) {
      return row.engine == engine_ && is_key(key, row.key) && (row.type.empty() || is_key(scope.type, row.type)) &&
             (row.member.empty() || is_key(scope.within, row.member));
    });
  }

  // A repeated "type" would let the core and this check each take another one.
  Result<> settle(const Scope& scope) const {
    if (scope.types > 1) return fail("конфиг Windows TUN содержит дублирующийся ключ");
    const auto found =
        std::ranges::find_if(scope.findings, [&](const Finding& each) { return !holds_no_file(scope, each.key); });
    if (found != scope.findings.end()) return fail("конфиг Windows TUN содержит недопустимый путь {}", found->location);
    const auto holds = [](const std::vector<std::string>& keys, const KindSetting& row) {
      return std::ranges::any_of(keys, [&](const std::string& key) { return is_key(key, row.setting); });
    };
    for (const KindSetting& row : keeps_files) {
      if (scope.may_keep_files && is_of_kind(scope, row) && !holds(scope.given, row)) {
        return fail("конфиг Windows TUN не задаёт путь {} внутри staging", location(row.setting));
      }
    }
    for (const KindSetting& row : runs_program) {
      if (scope.may_run_program && is_of_kind(scope, row) && holds(scope.filled, row)) {
        return fail("конфиг Windows TUN содержит запрещённый {}", location(row.setting));
      }
    }
    return {};
  }

  std::string location(std::string_view last = {}) const {
    std::string text;
    for (const Step& step : location_) {
      if (!step.key) {
        text += fmt::format("[{}]", step.index);
        continue;
      }
      if (!text.empty()) text += '.';
      text += *step.key;
    }
    if (!last.empty()) text += (text.empty() ? "" : ".") + std::string(last);
    return text;
  }

  CoreEngine engine_;
  std::string_view config_;
  std::span<const ConfigSpan> staged_;
  std::vector<Step> location_;
};

}  // namespace

// Folding only ever shortens a key.
bool is_config_key(std::string_view key, std::string_view listed) {
  if (key.size() == listed.size()) return base::equals_ignore_ascii_case(key, listed);
  if (key.size() < listed.size() || std::ranges::none_of(key, [](char byte) { return byte & 0x80; })) return false;
  const std::string folded = base::replace_all(base::replace_all(key, "\u017F", "s"), "\u212A", "k");
  return base::equals_ignore_ascii_case(folded, listed);
}

bool leaves_stage(std::string_view text) {
  const std::string_view path = base::trim(text);
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  if (path.size() >= 2 && base::is_ascii_letter(path[0]) && path[1] == ':') return true;
  return base::starts_with_ignore_ascii_case(path, "file:") || climbs_out(path);
}

Result<> check_config_places(CoreEngine engine, std::string_view config, std::span<const ConfigSpan> staged) {
  return Walk(engine, config, staged).run();
}

}  // namespace protocol
