#include "service/lanes/kill_switch/programs.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "service/foundation/paths.hpp"

namespace kill_switch {
namespace {

bool is_executable_file(const Path& path) {
  return path.is_local_absolute() && base::equals_ignore_ascii_case(path.extension(), "exe") &&
         foundation::regular_file_exists(path).value_or(false);
}

}  // namespace

bool lists_program(const Programs& programs, const Path& program) {
  return std::ranges::any_of(programs, [&](const Path& listed) { return same_path(listed, program); });
}

bool same_program_list(const Programs& a, const Programs& b) {
  return std::ranges::equal(a, b, same_path);
}

Programs distinct_programs(std::span<const std::string> paths) {
  Programs programs;
  for (const std::string& text : paths) {
    if (const Path path(text); !lists_program(programs, path)) programs.push_back(path);
  }
  return programs;
}

Programs executable_files(Programs programs) {
  std::erase_if(programs, [](const Path& path) { return !is_executable_file(path); });
  return programs;
}

}  // namespace kill_switch
