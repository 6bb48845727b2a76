#include "service/protocol/config_walk.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/base/text.hpp"
#include "common/json/reader.hpp"
#include "service/protocol/config_paths.hpp"

namespace protocol {
namespace {

using json::Kind;

// The endings of the keys of the settings that name a file or a folder, in each core's documentation.
constexpr std::string_view file_key_endings[] = {"path", "file", "dir", "directory", "output"};

// Below these a core reads the names and values of HTTP headers, no settings.
constexpr std::string_view header_keys[] = {"headers"};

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

// Where a value stands with regard to `BareNames`.
enum class Spot : std::uint8_t { outside, inside, path, path_in_list, key_log };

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

// What an object's value is to the walk: where it stands, and whether its members are noted for the lookups.
struct Position {
  std::string_view member;  // what an object here stands under
  Spot spot = Spot::outside;
  int level = 2;  // 0 for the top-level object, 1 for an object that is a member of it; deeper ones are not noted
};

// A key without escapes stands in the configuration itself; another only until the reader reads the next one.
bool stands_in(std::string_view config, std::string_view key) {
  return std::less_equal<>()(config.data(), key.data()) &&
         std::less_equal<>()(key.data() + key.size(), config.data() + config.size());
}

}  // namespace

class Walk {
 public:
  Walk(CoreEngine engine, std::string_view config, ConfigRead& read)
      : engine_(engine), rows_(rows_of(engine)), config_(config), read_(read) {}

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
                .may_keep_files = stands_among(FoldedKey{at.member}, rows_.keeps_files),
                .may_run_program = stands_among(FoldedKey{at.member}, rows_.runs_program)};
    const bool named_by_user = is_among(engine_, FoldedKey{at.member}, rows_.named_members);
    const std::size_t first_key = key_ends_.size();
    std::string unescaped;
    std::string folding;
    location_.emplace_back();
    reader.enter_object();
    while (const auto next = reader.next_member()) {
      const std::string_view key = stands_in(config_, *next) ? *next : std::string_view(unescaped.assign(*next));
      location_.back().key = key;
      const std::string_view folded = fold_key(engine_, key, folding);
      key_bytes_ += named_by_user ? key : folded;
      key_ends_.push_back(key_bytes_.size());
      const std::size_t start = offset_of_next(reader);
      member(reader, scope, key, named_by_user ? "" : folded,
             {.member = named_by_user ? "" : folded, .spot = spot_of_member(at.spot, folded), .level = at.level + 1});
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
    if (const std::string_view file = file_of(key, rows_.file_prefixes);
        file.size() != key.size() && leaves_stage(file)) {
      scope.findings.push_back({"", location(), offset_of_next(reader)});
    }
    if (rows_.reads_yaml && breaks_yaml(key)) note_broken_line();
    if (is_among(engine_, FoldedKey{setting}, header_keys)) {
      const std::string_view headers = reader.skip();
      if (json::Reader again(headers); rows_.reads_yaml && any_breaks_yaml(again)) note_broken_line();
    } else if (setting == "type" && reader.peek() == Kind::string) {
      const std::string_view type = reader.read_string();
      if (rows_.reads_yaml && breaks_yaml(type)) note_broken_line();
      if (const std::string_view folded = fold_key(engine_, type, scope.type); folded.data() != scope.type.data()) {
        scope.type.assign(folded);
      }
    } else if (scope.may_run_program && is_among_settings(FoldedKey{setting}, rows_.runs_program)) {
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
      case Kind::string: return text(reader, scope, key, at.spot);
      case Kind::object: return object(reader, at);
      case Kind::array: {
        const Position element{.member = at.member, .spot = spot_of_element(at.spot)};
        location_.push_back({.is_element = true});
        ++lists_;
        for (reader.enter_array(); reader.next_element(); ++location_.back().index) value(reader, scope, key, element);
        --lists_;
        location_.pop_back();
        return;
      }
      default: reader.skip();
    }
  }

  // Most texts hold no escape, and are judged where they stand. The text stays valid until the reader reads the next
  // one. A setting that may hold only a bare file name is judged by that rule alone.
  void text(json::Reader& reader, Scope& scope, std::string_view key, Spot spot) {
    const std::size_t offset = offset_of_next(reader);
    const std::string_view text = reader.read_string();
    if (rows_.reads_yaml && breaks_yaml(text)) note_broken_line();
    const std::string_view trimmed = without_blanks(text);
    if (scope.may_keep_files && !trimmed.empty() && is_among_settings(key, rows_.keeps_files)) {
      scope.given.emplace_back(key);
    }
    if (spot != Spot::outside && spot != Spot::inside) return judge_bare_name(trimmed, spot);
    if (const FileSetting* setting = lists_ == 0 ? file_setting_here() : nullptr) {
      return judge_file_setting(trimmed, *setting);
    }
    const std::string_view path = file_of(trimmed, rows_.file_prefixes);
    const auto names_file = [&] { return path.size() != trimmed.size() || is_file_setting(key); };
    const bool expanded = rows_.expands_variables && names_variable(path) && names_file();
    if (expanded || leads_out(path, names_file)) scope.findings.push_back({std::string(key), location(), offset});
  }

  bool is_file_setting(std::string_view key) const {
    const auto ends_key = [key](std::string_view ending) { return base::ends_with_ignore_ascii_case(key, ending); };
    return std::ranges::any_of(file_key_endings, ends_key) || is_among(engine_, key, rows_.file_keys);
  }

  const FileSetting* file_setting_here() const {
    const auto found = std::ranges::find_if(
        rows_.file_settings, [&](const FileSetting& setting) { return stands_at(engine_, location_, setting.place); });
    return found == rows_.file_settings.end() ? nullptr : &*found;
  }

  void judge_file_setting(std::string_view text, const FileSetting& setting) {
    if (!is_bare_file(text, rows_.expands_variables)) {
      read_.place_faults_.push_back(
          {std::nullopt, fmt::format("конфиг Windows TUN содержит недопустимый путь {}", setting.name)});
    }
  }

  Spot spot_of_member(Spot parent, std::string_view key) const {
    const BareNames& names = rows_.bare_names;
    const FoldedKey folded{key};
    if (parent == Spot::outside) return is_among(engine_, folded, names.entries) ? Spot::inside : Spot::outside;
    if (is_among(engine_, folded, names.paths)) return Spot::path;
    return is_among(engine_, folded, names.key_logs) ? Spot::key_log : Spot::inside;
  }

  static Spot spot_of_element(Spot list) {
    if (list == Spot::path) return Spot::path_in_list;
    return list == Spot::outside ? list : Spot::inside;
  }

  void judge_bare_name(std::string_view text, Spot spot) {
    if (spot == Spot::key_log ? !text.empty() : !is_bare_file(text, rows_.expands_variables)) {
      read_.place_faults_.push_back({std::nullopt, spot == Spot::key_log
                                                       ? "конфиг Windows TUN содержит недопустимый путь masterKeyLog"
                                                       : "конфиг Windows TUN содержит недопустимый файловый путь"});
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

  bool is_among_settings(auto key, std::span<const KindSetting> rows) const {
    return std::ranges::any_of(rows, [&](const KindSetting& row) { return is_key(engine_, key, row.setting); });
  }

  bool stands_among(FoldedKey within, std::span<const KindSetting> rows) const {
    return std::ranges::any_of(rows, [&](const KindSetting& row) { return is_key(engine_, within, row.within); });
  }

  bool is_of_kind(const Scope& scope, const KindSetting& row) const {
    return is_key(engine_, FoldedKey{scope.within}, row.within) &&
           (row.type.empty() || is_key(engine_, FoldedKey{scope.type}, row.type));
  }

  bool holds_no_file(const Scope& scope, std::string_view key) const {
    return std::ranges::any_of(rows_.not_files, [&](const NotAFile& row) {
      return is_key(engine_, key, row.key) && (row.type.empty() || is_key(engine_, FoldedKey{scope.type}, row.type)) &&
             (row.member.empty() || is_key(engine_, FoldedKey{scope.within}, row.member));
    });
  }

  // What a text means may depend on its object's "type", which can come last, so its faults are settled here.
  void settle(const Scope& scope) {
    for (const Finding& each : scope.findings) {
      if (!holds_no_file(scope, each.key)) {
        read_.place_faults_.push_back({each.offset, "конфиг Windows TUN содержит недопустимый путь " + each.location});
      }
    }
    const auto holds = [&](const std::vector<std::string>& keys, const KindSetting& row) {
      return std::ranges::any_of(keys, [&](const std::string& key) { return is_key(engine_, key, row.setting); });
    };
    for (const KindSetting& row : rows_.keeps_files) {
      if (scope.may_keep_files && is_of_kind(scope, row) && !holds(scope.given, row)) {
        read_.place_faults_.push_back(
            {std::nullopt, fmt::format("конфиг Windows TUN не задаёт путь {} внутри staging", location(row.setting))});
      }
    }
    for (const KindSetting& row : rows_.runs_program) {
      if (scope.may_run_program && is_of_kind(scope, row) && holds(scope.filled, row)) {
        read_.place_faults_.push_back(
            {std::nullopt, fmt::format("конфиг Windows TUN содержит запрещённый {}", location(row.setting))});
      }
    }
  }

  std::string location(std::string_view last = {}) const {
    std::string text = location_of(location_);
    if (!last.empty()) text += (text.empty() ? "" : ".") + std::string(last);
    return text;
  }

  CoreEngine engine_;
  const CoreRows& rows_;
  std::string_view config_;
  ConfigRead& read_;
  std::vector<Step> location_;
  int lists_ = 0;  // on the way to the value being read
  // The keys of the objects being read, innermost last, as one text and where each ends in it.
  std::string key_bytes_;
  std::vector<std::size_t> key_ends_;
  std::vector<std::string_view> sorted_keys_;
};

std::string location_of(std::span<const Step> steps) {
  std::string text;
  for (const Step& step : steps) {
    if (step.is_element) {
      text += fmt::format("[{}]", step.index);
      continue;
    }
    if (!text.empty()) text += '.';
    text += step.key;
  }
  return text;
}

// Every text of a configuration may be held against a place, so the place is read where it stands.
bool stands_at(CoreEngine engine, std::span<const Step> steps, Place place) {
  std::size_t at = 0;
  while (!place.empty()) {
    const std::size_t end = std::min(place.find('.'), place.size());
    std::string_view key = place.substr(0, end);
    place.remove_prefix(std::min(end + 1, place.size()));
    std::size_t elements = 0;
    for (; key.ends_with("[]"); ++elements) key.remove_suffix(2);
    if (at >= steps.size() || steps[at].is_element || !is_key(engine, steps[at].key, key)) return false;
    for (++at; elements > 0; --elements, ++at) {
      if (at >= steps.size() || !steps[at].is_element) return false;
    }
  }
  return std::all_of(steps.begin() + static_cast<std::ptrdiff_t>(std::min(at, steps.size())), steps.end(),
                     [](const Step& step) { return step.is_element; });
}

Result<ConfigRead> ConfigRead::of(CoreEngine engine, std::string_view config) {
  ConfigRead read;
  read.engine_ = engine;
  TRY(Walk(engine, config, read).run());
  return read;
}

std::string_view ConfigRead::member_of(std::string_view parent, std::string_view key) const {
  const auto found = std::ranges::find_if(members_, [&](const Member& each) {
    return is_key(engine_, each.key, key) &&
           (parent.empty() ? each.parent.empty() : is_key(engine_, each.parent, parent));
  });
  return found == members_.end() ? "null" : found->value;
}

std::string_view ConfigRead::member_as_written(std::string_view key) const {
  const auto found =
      std::ranges::find_if(members_, [&](const Member& each) { return each.parent.empty() && each.key == key; });
  return found == members_.end() ? "null" : found->value;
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

namespace {

Result<> visit(json::Reader& reader, std::vector<Step>& steps, std::vector<std::string>& keys,
               const std::function<Result<>(std::span<const Step>, std::string_view)>& each) {
  switch (reader.peek()) {
    case Kind::string: return each(steps, reader.read_string());
    case Kind::object:
      reader.enter_object();
      while (const auto key = reader.next_member()) {
        keys.emplace_back(*key);
        steps.push_back({.key = keys.back()});
        TRY(visit(reader, steps, keys, each));
        steps.pop_back();
        keys.pop_back();
      }
      return {};
    case Kind::array:
      reader.enter_array();
      for (std::size_t index = 0; reader.next_element(); ++index) {
        steps.push_back({.index = index, .is_element = true});
        TRY(visit(reader, steps, keys, each));
        steps.pop_back();
      }
      return {};
    default: reader.skip(); return {};
  }
}

}  // namespace

Result<> visit_texts(std::string_view config,
                     const std::function<Result<>(std::span<const Step>, std::string_view)>& each) {
  json::Reader reader(config);
  std::vector<Step> steps;
  std::vector<std::string> keys;
  keys.reserve(json::Reader::max_depth + 1);
  return visit(reader, steps, keys, each);
}

}  // namespace protocol
