// A Windows path, held in the system's own UTF-16 so that it always names what it named when it was obtained.
#pragma once

#include <string>
#include <string_view>

#include "common/base/result.hpp"

namespace win {

class Path {
 public:
  Path() = default;
  explicit Path(std::wstring units) : units_(std::move(units)) {}
  explicit Path(std::string_view text);

  const std::wstring& wide() const { return units_; }
  const wchar_t* c_str() const { return units_.c_str(); }
  bool empty() const { return units_.empty(); }

  // For messages and records. An unpaired surrogate becomes U+FFFD.
  std::string text() const;

  // Appends a name as it is written, after one backslash.
  Path operator/(const Path& name) const;
  Path operator/(std::string_view name) const { return *this / Path(name); }
  // Lengthens the last name: `path + ".tmp"`.
  Path operator+(std::string_view suffix) const;

  // The last name; empty where the path ends in a root or in "..".
  std::string name() const;
  // What follows the last dot of the name, unless that dot begins it.
  std::string extension() const;
  // Without the last name; empty where there is none to take away.
  Path parent() const;

  // "C:\x", "\\server\share" and the "\\?\" forms, but neither "C:x" nor "\x".
  bool is_absolute() const;
  // Only "C:\x" and "\\?\C:\x": no share and no device.
  bool is_local_absolute() const;
  // With "\\?\C:\x" as "C:\x" and "\\?\UNC\server\x" as "\\server\x".
  Path without_verbatim_prefix() const;

  bool operator==(const Path&) const = default;

 private:
  std::wstring units_;
};

}  // namespace win

template <>
struct fmt::formatter<win::Path> : base::PlainFormatter {
  auto format(const win::Path& path, format_context& context) const {
    return fmt::format_to(context.out(), "{}", path.text());
  }
};
