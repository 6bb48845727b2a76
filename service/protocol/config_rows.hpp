// The kinds of row in which a core's documented settings are stated for the check of its configuration. Each core's
// rows stand in a file of their own (config_sing_box.cpp, config_mihomo.cpp, config_xray.cpp), so that a reader can
// hold them against that core's documentation, and a new setting is a row there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "service/protocol/core_engine.hpp"

namespace protocol {

// Whether `key` is the `listed` one as the core matches keys: in any letter case, with the two more letters that a
// reader which ignores case the Unicode way takes for ASCII ones, and for mihomo, which reads a proxy's "_" as "-",
// with either for either. Every table of the check is matched through it, and every key of a configuration against
// several rows, so most keys are told apart by their length here.
bool is_folded_key(CoreEngine engine, std::string_view key, std::string_view listed);

// A byte of a key as `is_key` folds it.
constexpr char folded_byte(CoreEngine engine, char c) {
  const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  return engine == CoreEngine::mihomo && lower == '_' ? '-' : lower;
}

inline bool is_key_of_length(CoreEngine engine, std::string_view key, std::string_view listed) {
  for (std::size_t at = 0; at < key.size(); ++at) {
    if (folded_byte(engine, key[at]) != folded_byte(engine, listed[at])) return false;
  }
  return true;
}

inline bool is_key(CoreEngine engine, std::string_view key, std::string_view listed) {
  if (key.size() == listed.size()) return is_key_of_length(engine, key, listed);
  if (key.size() < listed.size()) return false;
  for (const char byte : key) {
    if (byte & 0x80) return is_folded_key(engine, key, listed);  // folding only ever shortens a key
  }
  return false;
}
// A key that `fold_key` has folded already, and that so folds no shorter: the walk matches each key of a configuration
// against many rows.
struct FoldedKey {
  std::string_view text;
};

inline bool is_key(CoreEngine engine, FoldedKey key, std::string_view listed) {
  return key.text.size() == listed.size() && is_key_of_length(engine, key.text, listed);
}

template <class Key>
bool is_among(CoreEngine engine, Key key, std::span<const std::string_view> listed) {
  for (const std::string_view each : listed) {
    if (is_key(engine, key, each)) return true;
  }
  return false;
}

// `key` folded as `is_key` folds it: the key itself where it is in lower case already, as most are, or else its folded
// form in `buffer`. Two keys that fold alike are one key to the core.
std::string_view fold_key(CoreEngine engine, std::string_view key, std::string& buffer);

// A place in a configuration: keys parted by ".", and "[]" for each element of a list, as in "inbounds[].listen".
using Place = std::string_view;

// A setting that its core documents as holding no file, though its texts may look like paths: URL paths, regular
// expressions, the program paths that rules match, Base64 keys and passwords (which may begin with "/"), and inline
// PEM lines. It counts only in an object of the `type`, or under the `member`, where one is given.
struct NotAFile {
  std::string_view key;
  std::string_view type = {};
  std::string_view member = {};
};

// A setting of a kind: of an object under the member `within`, of the `type` where one is given.
struct KindSetting {
  std::string_view within;
  std::string_view type;  // empty: any
  std::string_view setting;
};

// A setting at one place, in no list, that may hold only a bare name of a file in the stage, or nothing; `name` is how
// a refusal names it.
struct FileSetting {
  Place place;
  std::string_view name;
};

// Where only bare file names may stand, in the TLS settings: anywhere below one of the `entries`, the `paths` may hold
// only bare file names, and the `key_logs` nothing.
struct BareNames {
  std::span<const std::string_view> entries;
  std::span<const std::string_view> paths;
  std::span<const std::string_view> key_logs = {};
};

// How a setting at one place is judged.
enum class Judge : std::uint8_t {
  unset,           // must hold nothing: no text, or a blank one
  off,             // a switch that must not be on: anything but false or null is on
  loopback,        // a listener of an API that only this machine's accounts may reach
  guarded,         // the same, which must also ask for the `secret` that stands beside it (none: it has none)
  refused_values,  // a type or service that may be none of the `values`
  only_values,     // a list of services that may hold only the `values`
};

struct SettingRule {
  Place place;
  Judge judge;
  std::string_view name;  // as a refusal names the setting; "{}" stands for the index of the last list on the way
  std::string_view secret = {};
  std::span<const std::string_view> values = {};
  std::string_view message = {};  // the whole refusal, where it names no setting
};

// An API of the core's own that its routing also serves to whatever names `tag` within the object at `object`.
struct RoutedApi {
  std::string_view object;
  std::string_view name;
};

// Where the texts of xray's routing stand: the tags of inbounds, which name no outbound, the rules, and the settings
// that pick every outbound whose tag begins with their text.
struct Routing {
  std::span<const RoutedApi> apis;
  std::span<const Place> inbound_tags;
  std::span<const Place> rules;
  std::span<const Place> selectors;
};

struct CoreRows {
  std::span<const SettingRule> settings;
  std::span<const FileSetting> file_settings;
  std::span<const std::string_view> file_keys;  // that name a file, beside the keys that end like one
  std::span<const NotAFile> not_files;
  std::span<const KindSetting> keeps_files;
  std::span<const KindSetting> runs_program;
  std::span<const std::string_view> named_members;  // whose members the user names
  std::span<const std::string_view> file_prefixes;  // of a text "PREFIX:FILE:TAG" that the core reads from FILE
  BareNames bare_names = {};
  Routing routing = {};
  bool expands_variables = false;  // "$NAME" and "${NAME}" in its paths
  bool reads_yaml = false;         // and so reads a text otherwise than JSON, and a scalar as a text
};

extern const CoreRows sing_box_rows;
extern const CoreRows mihomo_rows;
extern const CoreRows xray_rows;

const CoreRows& rows_of(CoreEngine engine);

}  // namespace protocol
