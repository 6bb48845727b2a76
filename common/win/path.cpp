#include "common/win/path.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"

namespace win {
namespace {

constexpr std::wstring_view separators = L"\\/";
constexpr std::wstring_view verbatim_prefix = LR"(\\?\)";

bool is_separator_at(std::wstring_view path, std::size_t position) {
  return position < path.size() && separators.contains(path[position]);
}

bool has_drive(std::wstring_view path) {
  return path.size() >= 2 && path[0] < 0x80 && base::is_ascii_letter(static_cast<char>(path[0])) && path[1] == L':';
}

bool has_verbatim_unc_prefix(std::wstring_view path) {
  return base::equals_ignore_ascii_case(base::to_utf8(path.substr(0, 8)), R"(\\?\UNC\)");
}

// The length of "C:\", "C:", "\", "\\server\share\", "\\?\C:\" or "\\?\UNC\server\share\".
std::size_t root_length(std::wstring_view path) {
  if (has_drive(path)) return is_separator_at(path, 2) ? 3 : 2;
  if (!is_separator_at(path, 0)) return 0;
  if (!is_separator_at(path, 1)) return 1;
  std::size_t length = has_verbatim_unc_prefix(path) ? 8 : 2;
  for (int name = 0; name < 2; ++name) length = std::min(path.find_first_of(separators, length), path.size() - 1) + 1;
  return length;
}

struct Split {
  std::wstring_view parent;
  std::wstring_view name;
};

Split split_last_name(std::wstring_view path) {
  const std::size_t root = root_length(path);
  const auto trimmed = [root](std::wstring_view text) {
    return text.substr(0, std::max(root, text.find_last_not_of(separators) + 1));
  };
  path = trimmed(path);
  if (path.size() == root) return {};
  const std::size_t start = std::max(root, path.find_last_of(separators) + 1);
  return {trimmed(path.substr(0, start)), path.substr(start)};
}

}  // namespace

Path::Path(std::string_view text) : units_(base::to_wide(text)) {}

std::string Path::text() const {
  return base::to_utf8(units_);
}

Path Path::operator/(const Path& name) const {
  const bool needs_separator = !empty() && !separators.contains(units_.back());
  return Path(units_ + (needs_separator ? L"\\" : L"") + name.units_);
}

Path Path::operator+(std::string_view suffix) const {
  return Path(units_ + base::to_wide(suffix));
}

std::string Path::name() const {
  const std::wstring_view last = split_last_name(units_).name;
  return last == L".." ? "" : base::to_utf8(last);
}

std::string Path::extension() const {
  const std::string last = name();
  const std::size_t dot = last.rfind('.');
  return dot == 0 || dot == last.npos ? "" : last.substr(dot + 1);
}

Path Path::parent() const {
  return Path(std::wstring(split_last_name(units_).parent));
}

bool Path::is_absolute() const {
  return root_length(units_) > 2;
}

bool Path::is_local_absolute() const {
  const Path plain = without_verbatim_prefix();
  return has_drive(plain.units_) && plain.is_absolute();
}

Path Path::without_verbatim_prefix() const {
  if (has_verbatim_unc_prefix(units_)) return Path(LR"(\\)" + units_.substr(8));
  const bool names_drive = units_.starts_with(verbatim_prefix) && has_drive(units_.substr(4)) && units_[6] == L'\\';
  return names_drive ? Path(units_.substr(4)) : *this;
}

}  // namespace win
