// An elevated mode has no console that its starter can see, so it leaves the text of its failure in two files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/path.hpp"

namespace foundation {

using win::Path;

struct InstallErrorSnapshot {
  Path path;
  std::string text;
  std::optional<std::uint64_t> last_write_time;

  bool operator==(const InstallErrorSnapshot&) const = default;
};

void write_install_error(std::string_view text);
void clear_install_errors();

// The reports that are there now. Taken before a child runs, they tell its report from an older one.
std::vector<InstallErrorSnapshot> read_install_errors();
std::optional<std::string> find_new_install_error(std::span<const InstallErrorSnapshot> before);

// Words, and logs, the failure of an elevated child.
std::string install_exit_message(std::uint32_t code, const std::optional<std::string>& report);

// From now on, an internal failure that ends the process is reported as an install error first.
void install_panic_hook();

}  // namespace foundation
