#include "service/protocol/config_places.hpp"

#include <algorithm>
#include <functional>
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

constexpr std::string_view device_names[] = {"con", "prn", "aux", "nul"};
constexpr std::string_view numbered_devices[] = {"com", "lpt"};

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

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The digits of a numbered device: Windows takes the superscripts one to three for digits too.
bool is_device_digit(std::string_view digit) {
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

// Whether the segment that begins `rest` names a device. Windows opens CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to
// LPT9 as devices from any folder, in any letter case and with any extension; it drops the blanks that end the name, as
// in "aux .db", but not those that begin it. Most segments are told from them by their first letter.
bool is_device_name(std::string_view rest) {
  switch (base::to_ascii_lower(rest[0])) {
    case 'c':
    case 'p':
    case 'a':
    case 'n':
    case 'l': break;
    default: return false;
  }
  const auto stem_end = std::ranges::find_if(rest, [](char c) { return c == '.' || c == ':' || is_separator(c); });
  const std::string_view stem = base::trim_end(rest.substr(0, static_cast<std::size_t>(stem_end - rest.begin())), " ");
  if (stem.size() == 3) return is_among(stem, device_names);
  return stem.size() > 3 && is_device_digit(stem.substr(3)) && is_among(stem.substr(0, 3), numbered_devices);
}

bool climbs_out(std::string_view path) {
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto separator = std::ranges::find_if(path.substr(start), is_separator);
    const auto end = static_cast<std::size_t>(separator - path.begin());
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
  if (engine != xray) return text;
  const std::string_view trimmed = base::trim(text);
  if (!trimmed.starts_with("ext:")) return text;
  const std::string_view rest = trimmed.substr(4);
  return base::trim(rest.substr(0, std::min(rest.rfind(':'), rest.size())));
}

// The bytes after which a path may turn out to lead elsewhere: a separator before a segment that may name a device,
// and a dot that may begin a step up.
constexpr auto is_notable = [] {
  std::array<bool, 256> notable{};
  notable['/'] = notable['\\'] = notable['.'] = true;
  return notable;
}();

// A URL such as "https://host/path", whose scheme is longer than a drive's letter. Such a text names no file.
bool is_url(std::string_view text) {
  const auto end = std::ranges::find_if_not(text, [](char c) {
    return base::is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  const auto scheme = static_cast<std::size_t>(end - text.begin());
  return scheme >= 2 && base::is_ascii_letter(text[0]) && text.substr(scheme).starts_with("://");
}

// `leaves_stage` of a trimmed text. Every text is judged, so each of its bytes is looked at once, and most only to be
// passed over. A device name counts as a segment of a path, and as the whole text where `names_file()` says that the
// setting is a path: "nul" is a device as a log's file, and a tag or a host elsewhere. A URL has no such segments, but
// only where the setting names no file: as a file's name, "ab://com1" is the device COM1 to Windows.
bool leads_out(std::string_view path, const auto& names_file) {
  if (path.empty()) return false;
  if (is_separator(path[0])) return true;
  if (path.size() >= 2 && base::is_ascii_letter(path[0]) && path[1] == ':') return true;
  if (base::starts_with_ignore_ascii_case(path, "file:")) return true;
  const auto is_path = [&] { return !is_url(path) || names_file(); };
  if (is_device_name(path) && (names_file() || std::ranges::any_of(path, is_separator)) && is_path()) return true;
  bool may_climb = false;
  for (std::size_t at = 0; at + 1 < path.size(); ++at) {
    if (!is_notable[static_cast<unsigned char>(path[at])]) continue;
    if (path[at] == '.') {
      may_climb = may_climb || path[at + 1] == '.' || path[at + 1] == ' ';
    } else if (is_device_name(path.substr(at + 1)) && is_path()) {
      return true;
    }
  }
  return may_climb && climbs_out(path);
}

// The endings of the keys of settings that name a file or a folder, and the keys that do so under another name: those
// of mihomo's TLS and SSH keys and certificates, which hold a file's name or the PEM itself, and xray's logs.
constexpr std::string_view file_key_endings[] = {"path", "file", "dir", "directory", "output"};
constexpr std::string_view mihomo_file_keys[] = {"certificate", "private-key", "ca", "client-auth-cert"};
constexpr std::string_view xray_log_keys[] = {"access", "error"};

// Most texts have no blank at either end, and are told so without decoding a character.
std::string_view without_blanks(std::string_view text) {
  const auto plain = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  return !text.empty() && plain(text.front()) && plain(text.back()) ? text : base::trim(text);
}

struct Finding {
  std::string key;
  std::string location;
  std::size_t offset;
};

// One object while it is read. What its texts mean may depend on its "type", which can come last.
struct Scope {
  std::string_view within;       // the member under which the object stands, folded
  bool may_keep_files = false;   // whether it stands where a row of `keeps_files` may apply
  bool may_run_program = false;  // the same of `runs_program`
  std::string type;              // folded
  std::vector<Finding> findings;
  std::vector<std::string> given;   // the settings of `keeps_files` that hold a text
  std::vector<std::string> filled;  // the settings of `runs_program` that hold anything
};

// Where only a bare file name may stand, in sing-box's and xray's TLS settings, and where xray's key log must hold
// nothing: anywhere below one of the `entries`, the `paths` may hold only bare file names, and the `key_logs` nothing.
struct BareNames {
  CoreEngine engine;
  std::span<const std::string_view> entries;
  std::span<const std::string_view> paths;
  std::span<const std::string_view> key_logs = {};
};

constexpr std::string_view sing_box_entries[] = {"tls", "ech", "acme"};
constexpr std::string_view sing_box_paths[] = {"key_path", "certificate_path", "client_certificate_path",
                                               "client_key_path", "data_directory"};
constexpr std::string_view xray_entries[] = {"tlsSettings", "realitySettings", "certificates"};
constexpr std::string_view xray_paths[] = {"certificateFile", "keyFile"};
constexpr std::string_view xray_key_logs[] = {"masterKeyLog"};

constexpr BareNames bare_names_of[] = {
    {sing_box, sing_box_entries, sing_box_paths},
    {xray, xray_entries, xray_paths, xray_key_logs},
};

// Where a value stands with regard to `BareNames`.
enum class Place : std::uint8_t { outside, inside, path, path_in_list, key_log };

// YAML ends a line at U+0085, U+2028 and U+2029, where JSON keeps them in a text, and the other C1 controls may not
// stand in a YAML text at all.
bool breaks_yaml(std::string_view text) {
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    if (lead == 0xE2 && next == 0x80 && at + 2 < text.size() && (text[at + 2] == '\xA8' || text[at + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

// Header names and values are no settings, but YAML reads them as it reads every other text.
bool any_breaks_yaml(json::Reader& reader) {
  bool broken = false;
  switch (reader.peek()) {
    case Kind::string: return breaks_yaml(reader.read_string());
    case Kind::array:
      for (reader.enter_array(); reader.next_element();) broken = any_breaks_yaml(reader) || broken;
      return broken;
    case Kind::object:
      reader.enter_object();
      while (const auto key = reader.next_member()) {
        const bool in_key = breaks_yaml(*key);  // before the value is read, while the key stands
        broken = any_breaks_yaml(reader) || in_key || broken;
      }
      return broken;
    default: reader.skip(); return false;
  }
}

// A key as a core matches it, so that two keys which it takes for one are equal: the key itself where it is in lower
// case already, as most are, or else its folded form in `buffer`.
std::string_view fold(std::string_view key, std::string& buffer) {
  const auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80 && (c < 'A' || c > 'Z'); };
  if (std::ranges::all_of(key, plain)) return key;
  buffer.resize(key.size());
  std::ranges::transform(key, buffer.begin(), [](char c) { return base::to_ascii_lower(c); });
  if (std::ranges::any_of(key, [](char byte) { return byte & 0x80; })) {
    buffer = base::replace_all(base::replace_all(buffer, "\u017F", "s"), "\u212A", "k");
  }
  return buffer;
}

// `is_config_key` of a folded key, which is told from most listed ones by its length alone.
bool is_listed(std::string_view folded, std::string_view listed) {
  if (folded.size() != listed.size()) return false;
  for (std::size_t at = 0; at < folded.size(); ++at) {
    if (folded[at] != base::to_ascii_lower(listed[at])) return false;
  }
  return true;
}

bool is_listed(std::string_view folded, std::span<const std::string_view> keys) {
  return std::ranges::any_of(keys, [folded](std::string_view listed) { return is_listed(folded, listed); });
}

// A step of the way to a value: a member's key, or an element's index.
struct Step {
  std::string_view key;
  std::size_t index = 0;
  bool is_element = false;
};

// What an object's value is to the walk: where it stands, and whether its members are noted for the lookups.
struct Position {
  std::string_view member;  // what an object here stands under
  Place place = Place::outside;
  int level = 2;  // 0 for the top-level object, 1 for an object that is a member of it; deeper ones are not noted
};

}  // namespace

class Walk {
 public:
  Walk(CoreEngine engine, std::string_view config, ConfigRead& read) : engine_(engine), config_(config), read_(read) {
    const auto rows = std::ranges::find(bare_names_of, engine, &BareNames::engine);
    if (rows != std::ranges::end(bare_names_of)) bare_names_ = &*rows;
  }

  Result<> run() {
    json::Reader reader(config_);
    Scope top;
    const bool is_object = reader.peek() == Kind::object;
    value(reader, top, "", {.level = 0});
    if (!is_object || !reader.finish()) return fail("конфиг Windows TUN {} повреждён", json::name_of(engine_));
    settle(top);
    if (!read_.repeated_key_.empty()) return fail("{}", read_.repeated_key_);
    if (!read_.broken_line_.empty()) return fail("{}", read_.broken_line_);
    return {};
  }

 private:
  void object(json::Reader& reader, const Position& at) {
    Scope scope{.within = at.member,
                .may_keep_files = stands_among(at.member, keeps_files),
                .may_run_program = stands_among(at.member, runs_program)};
    const bool named_by_user = std::ranges::any_of(
        named_members, [&](const NamedMembers& row) { return row.engine == engine_ && is_listed(at.member, row.key); });
    const std::size_t first_key = key_ends_.size();
    std::string unescaped;
    std::string folding;
    location_.emplace_back();
    reader.enter_object();
    while (const auto next = reader.next_member()) {
      // A key without escapes stands in the configuration itself; another only until the reader reads the next one.
      std::string_view key = *next;
      if (!std::less_equal<>()(config_.data(), key.data()) ||
          !std::less_equal<>()(key.data() + key.size(), config_.data() + config_.size())) {
        key = unescaped.assign(key);
      }
      location_.back().key = key;
      const std::string_view folded = fold(key, folding);
      key_bytes_ += named_by_user ? key : folded;
      key_ends_.push_back(key_bytes_.size());
      const std::size_t start = offset_of_next(reader);
      member(
          reader, scope, key, named_by_user ? "" : folded,
          {.member = named_by_user ? "" : folded, .place = place_of_member(at.place, folded), .level = at.level + 1});
      if (at.level < 2) note(reader, key, at.level == 0 ? "" : at.member, start);
    }
    location_.pop_back();
    note_repeated_key(first_key);
    settle(scope);
  }

  // `setting` is the folded key, or empty where the user named the member: a provider called "headers" or "type" is
  // judged like any other.
  void member(json::Reader& reader, Scope& scope, std::string_view key, std::string_view setting, const Position& at) {
    // Xray takes "ext:FILE:TAG" for a key of its hosts too.
    if (engine_ == xray && key.starts_with("ext:") && leaves_stage(path_in(engine_, key))) {
      scope.findings.push_back({"", location(), offset_of_next(reader)});
    }
    if (engine_ == mihomo && breaks_yaml(key)) note_broken_line();
    if (is_listed(setting, header_keys)) {
      const std::string_view headers = reader.skip();
      if (json::Reader again(headers); engine_ == mihomo && any_breaks_yaml(again)) note_broken_line();
    } else if (setting == "type" && reader.peek() == Kind::string) {
      const std::string_view type = reader.read_string();
      if (engine_ == mihomo && breaks_yaml(type)) note_broken_line();
      if (const std::string_view folded = fold(type, scope.type); folded.data() != scope.type.data()) {
        scope.type.assign(folded);
      }
    } else if (scope.may_run_program && is_among_settings(setting, runs_program)) {
      const std::string_view raw = reader.skip();
      if (!holds_nothing(raw)) scope.filled.emplace_back(key);
      json::Reader again(raw);
      value(again, scope, key, at);
    } else {
      value(reader, scope, key, at);
    }
  }

  void value(json::Reader& reader, Scope& scope, std::string_view key, const Position& at) {
    switch (reader.peek()) {
      case Kind::string: return text(reader, scope, key, at.place);
      case Kind::object: return object(reader, at);
      case Kind::array: {
        const Position element{.member = at.member, .place = place_of_element(at.place)};
        location_.push_back({.is_element = true});
        for (reader.enter_array(); reader.next_element(); ++location_.back().index) value(reader, scope, key, element);
        location_.pop_back();
        return;
      }
      default: reader.skip();
    }
  }

  // Most texts hold no escape, and are judged where they stand.
  // The text stays valid until the reader reads the next one.
  void text(json::Reader& reader, Scope& scope, std::string_view key, Place place) {
    const std::size_t offset = offset_of_next(reader);
    const std::string_view text = reader.read_string();
    const std::string_view trimmed = without_blanks(text);
    if (scope.may_keep_files && !trimmed.empty() && is_among_settings(key, keeps_files)) scope.given.emplace_back(key);
    const bool expanded = engine_ == sing_box && names_variable(text);
    const std::string_view path = path_in(engine_, trimmed);
    const auto names_file = [&] { return path.size() != trimmed.size() || is_file_setting(scope, key); };
    if (expanded || leads_out(path, names_file)) scope.findings.push_back({std::string(key), location(), offset});
    if (engine_ == mihomo && breaks_yaml(text)) note_broken_line();
    if (place != Place::outside) judge_bare_name(trimmed, place);
  }

  bool is_file_setting(const Scope& scope, std::string_view key) const {
    const auto ends_key = [key](std::string_view ending) { return base::ends_with_ignore_ascii_case(key, ending); };
    if (std::ranges::any_of(file_key_endings, ends_key)) return true;
    if (engine_ == mihomo) return is_among(key, mihomo_file_keys);
    return engine_ == xray && is_listed(scope.within, "log") && is_among(key, xray_log_keys);
  }

  Place place_of_member(Place parent, std::string_view folded) const {
    if (!bare_names_) return Place::outside;
    if (parent == Place::outside) return is_listed(folded, bare_names_->entries) ? Place::inside : Place::outside;
    if (is_listed(folded, bare_names_->paths)) return Place::path;
    return is_listed(folded, bare_names_->key_logs) ? Place::key_log : Place::inside;
  }

  static Place place_of_element(Place list) {
    if (list == Place::path) return Place::path_in_list;
    return list == Place::outside ? list : Place::inside;
  }

  void judge_bare_name(std::string_view text, Place place) {
    if (!read_.bare_name_.empty()) return;
    if ((place == Place::path || place == Place::path_in_list) && is_path_like(text)) {
      read_.bare_name_ = "конфиг Windows TUN содержит недопустимый файловый путь";
    } else if (place == Place::key_log && !text.empty()) {
      read_.bare_name_ = "конфиг Windows TUN содержит недопустимый путь masterKeyLog";
    }
  }

  // The members of the top-level object and of the objects there, for the checks of single settings.
  void note(json::Reader& reader, std::string_view key, std::string_view parent, std::size_t start) {
    const auto end = static_cast<std::size_t>(reader.rest().data() - config_.data());
    read_.members_.push_back({std::string(parent), std::string(key), config_.substr(start, end - start)});
  }

  void note_repeated_key(std::size_t first_key) {
    if (read_.repeated_key_.empty() && is_repeated(first_key)) {
      read_.repeated_key_ = "конфиг Windows TUN содержит дублирующийся ключ";
    }
    key_bytes_.resize(first_key == 0 ? 0 : key_ends_[first_key - 1]);
    key_ends_.resize(first_key);
  }

  // Whether two of the keys of the object being read, from `first_key` on, are equal. Most objects have a few keys,
  // which are compared in place; a large one is sorted.
  bool is_repeated(std::size_t first_key) {
    const auto key = [&](std::size_t index) {
      const std::size_t begin = index == 0 ? 0 : key_ends_[index - 1];
      return std::string_view(key_bytes_).substr(begin, key_ends_[index] - begin);
    };
    constexpr std::size_t compared_in_place = 16;
    if (key_ends_.size() - first_key > compared_in_place) {
      sorted_keys_.clear();
      for (std::size_t index = first_key; index < key_ends_.size(); ++index) sorted_keys_.push_back(key(index));
      std::ranges::sort(sorted_keys_);
      return std::ranges::adjacent_find(sorted_keys_) != sorted_keys_.end();
    }
    for (std::size_t one = first_key; one < key_ends_.size(); ++one) {
      for (std::size_t other = one + 1; other < key_ends_.size(); ++other) {
        if (key(one) == key(other)) return true;
      }
    }
    return false;
  }

  void note_broken_line() {
    if (read_.broken_line_.empty()) {
      read_.broken_line_ = fmt::format("конфиг Windows TUN mihomo содержит недопустимый символ в {}", location());
    }
  }

  // Stands past the white space before the next value, so that a member's text begins with its value.
  std::size_t offset_of_next(json::Reader& reader) const {
    reader.peek();
    return static_cast<std::size_t>(reader.rest().data() - config_.data());
  }

  bool is_among_settings(std::string_view key, std::span<const KindSetting> rows) const {
    return std::ranges::any_of(
        rows, [&](const KindSetting& row) { return row.engine == engine_ && is_key(key, row.setting); });
  }

  bool stands_among(std::string_view within, std::span<const KindSetting> rows) const {
    return std::ranges::any_of(
        rows, [&](const KindSetting& row) { return row.engine == engine_ && is_listed(within, row.within); });
  }

  bool is_of_kind(const Scope& scope, const KindSetting& row) const {
    return row.engine == engine_ && is_listed(scope.within, row.within) &&
           (row.type.empty() || is_listed(scope.type, row.type));
  }

  bool holds_no_file(const Scope& scope, std::string_view key) const {
    return std::ranges::any_of(not_files, [&](const NotAFile& row) {
      return row.engine == engine_ && is_key(key, row.key) && (row.type.empty() || is_listed(scope.type, row.type)) &&
             (row.member.empty() || is_listed(scope.within, row.member));
    });
  }

  // What a text means may depend on its object's "type", which can come last, so its faults are settled here.
  void settle(const Scope& scope) {
    for (const Finding& each : scope.findings) {
      if (!holds_no_file(scope, each.key)) {
        read_.place_faults_.push_back({each.offset, "конфиг Windows TUN содержит недопустимый путь " + each.location});
      }
    }
    const auto holds = [](const std::vector<std::string>& keys, const KindSetting& row) {
      return std::ranges::any_of(keys, [&](const std::string& key) { return is_key(key, row.setting); });
    };
    for (const KindSetting& row : keeps_files) {
      if (scope.may_keep_files && is_of_kind(scope, row) && !holds(scope.given, row)) {
        read_.place_faults_.push_back(
            {std::nullopt, fmt::format("конфиг Windows TUN не задаёт путь {} внутри staging", location(row.setting))});
      }
    }
    for (const KindSetting& row : runs_program) {
      if (scope.may_run_program && is_of_kind(scope, row) && holds(scope.filled, row)) {
        read_.place_faults_.push_back(
            {std::nullopt, fmt::format("конфиг Windows TUN содержит запрещённый {}", location(row.setting))});
      }
    }
  }

  std::string location(std::string_view last = {}) const {
    std::string text;
    for (const Step& step : location_) {
      if (step.is_element) {
        text += fmt::format("[{}]", step.index);
        continue;
      }
      if (!text.empty()) text += '.';
      text += step.key;
    }
    if (!last.empty()) text += (text.empty() ? "" : ".") + std::string(last);
    return text;
  }

  CoreEngine engine_;
  std::string_view config_;
  ConfigRead& read_;
  const BareNames* bare_names_ = nullptr;
  std::vector<Step> location_;
  // The keys of the objects being read, innermost last, as one text and where each ends in it.
  std::string key_bytes_;
  std::vector<std::size_t> key_ends_;
  std::vector<std::string_view> sorted_keys_;
};

// Folding only ever shortens a key.
bool is_config_key(std::string_view key, std::string_view listed) {
  if (key.size() == listed.size()) return base::equals_ignore_ascii_case(key, listed);
  if (key.size() < listed.size() || std::ranges::none_of(key, [](char byte) { return byte & 0x80; })) return false;
  const std::string folded = base::replace_all(base::replace_all(key, "\u017F", "s"), "\u212A", "k");
  return base::equals_ignore_ascii_case(folded, listed);
}

bool leaves_stage(std::string_view text) {
  return leads_out(base::trim(text), [] { return true; });
}

bool is_path_like(std::string_view text) {
  return text.find_first_of("/\\:") != std::string_view::npos || text.contains("..");
}

Result<ConfigRead> ConfigRead::of(CoreEngine engine, std::string_view config) {
  ConfigRead read;
  TRY(Walk(engine, config, read).run());
  return read;
}

std::string_view ConfigRead::member_of(std::string_view parent, std::string_view key) const {
  const auto found = std::ranges::find_if(members_, [&](const Member& each) {
    return is_config_key(each.key, key) && (parent.empty() ? each.parent.empty() : is_config_key(each.parent, parent));
  });
  return found == members_.end() ? "null" : found->value;
}

std::string_view ConfigRead::member_as_written(std::string_view key) const {
  const auto found =
      std::ranges::find_if(members_, [&](const Member& each) { return each.parent.empty() && each.key == key; });
  return found == members_.end() ? "null" : found->value;
}

Result<> ConfigRead::bare_names() const {
  if (!bare_name_.empty()) return fail("{}", bare_name_);
  return {};
}

Result<> ConfigRead::places(std::span<const ConfigSpan> staged) const {
  const auto leads_out = [staged](const PlaceFault& fault) {
    return !fault.offset ||
           std::ranges::none_of(staged, [&](const ConfigSpan& span) { return span.offset == *fault.offset; });
  };
  const auto found = std::ranges::find_if(place_faults_, leads_out);
  if (found != place_faults_.end()) return fail("{}", found->message);
  return {};
}

}  // namespace protocol
