#include "tests/standins/powershell/firewall.hpp"

#include "common/base/text.hpp"
#include "tests/standins/powershell/script.hpp"

namespace standin {

void add_firewall_rule(std::string_view name, const win::Path& program) {
  win::create_directories(firewall_dir()).ignore();
  put_file(firewall_dir() / name, program.text()).ignore();
}

void remove_firewall_rule(std::string_view name) {
  win::delete_file(firewall_dir() / name).ignore();
}

Result<int> run_firewall_sweep(const Script& script) {
  const std::string root = script.text("stageRoot") + '\\';
  const bool retired_only = script.flag("retiredOnly");
  for (const auto& rule : win::list_directory(firewall_dir()).value_or(std::vector<win::DirectoryEntry>())) {
    const win::Path program(win::read_file(rule.path).value_or(""));
    const std::string name = base::to_ascii_lower(program.name());
    const bool is_core = name == "sing-box.exe" || name == "mihomo.exe" || name == "xray.exe";
    if (!is_core || !base::starts_with_ignore_ascii_case(program.text(), root)) continue;
    if (!retired_only || !is_held(program.parent() / "liveness.lock")) remove_firewall_rule(rule.path.name());
  }
  return 0;
}

}  // namespace standin
