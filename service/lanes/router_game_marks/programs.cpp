#include "service/lanes/router_game_marks/programs.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"

namespace router_game_marks {
namespace {

constexpr std::array<std::string_view, 10> system_programs = {
    "smss.exe",    "lsass.exe",    "csrss.exe",    "svchost.exe",  "wininit.exe",
    "dllhost.exe", "services.exe", "winlogon.exe", "explorer.exe", "rundll32.exe",
};

bool is_markable(std::string_view name) {
  return name == base::trim(name) && base::count_chars(name) <= 128 && name.ends_with(".exe") &&
         !name.starts_with('.') && !base::has_control(name) && name.find_first_of(R"("'*/:<>?\|)") == name.npos &&
         std::ranges::count(system_programs, name) == 0;
}

}  // namespace

Result<Programs> validate_game_mark_programs(const Programs& names) {
  if (names.size() > 128) return fail("метки игр: слишком много программ");
  std::set<std::string> programs;
  for (const std::string& name : names) programs.insert(base::to_ascii_lower(name));
  if (!std::ranges::all_of(programs, is_markable)) return fail("метки игр: некорректное имя программы");
  return Programs(programs.begin(), programs.end());
}

}  // namespace router_game_marks
