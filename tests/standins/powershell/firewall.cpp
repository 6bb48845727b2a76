#include "tests/standins/powershell/firewall.hpp"

#include <algorithm>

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

namespace {

// The lookup of the rules of an application filter reads the PersistentStore unless it names a store, and finds no
// Dynamic rule there.
bool finds_dynamic_rules(const Script& script) {
  const std::string& source = script.source();
  const std::size_t lookup = source.find("Get-NetFirewallRule -AssociatedNetFirewallApplicationFilter $appFilter");
  if (lookup == source.npos) return false;
  return std::string_view(source).substr(lookup, source.find('|', lookup) - lookup).contains("-PolicyStore $store");
}

}  // namespace

Result<int> run_firewall_sweep(const Script& script) {
  const std::string root = script.text("stageRoot") + '\\';
  const bool retired_only = script.flag("retiredOnly");
  const std::vector<std::string> swept_sources = script.texts("sweptSources");
  for (const auto& rule : win::list_directory(firewall_dir()).value_or(std::vector<win::DirectoryEntry>())) {
    const std::string content = win::read_file(rule.path).value_or("");
    const std::vector<std::string_view> lines = base::split(content, '\n');
    const win::Path program(lines.at(0));
    const std::string_view source = lines.size() > 1 ? lines[1] : "Dynamic";
    if (source == "Dynamic" && !finds_dynamic_rules(script)) continue;
    const std::string name = base::to_ascii_lower(program.name());
    const bool is_core = name == "sing-box.exe" || name == "mihomo.exe" || name == "xray.exe";
    if (!is_core || !base::starts_with_ignore_ascii_case(program.text(), root)) continue;
    if (std::ranges::find(swept_sources, source) == swept_sources.end()) continue;
    if (!retired_only || !is_held(program.parent() / "liveness.lock")) remove_firewall_rule(rule.path.name());
  }
  return 0;
}

}  // namespace standin
