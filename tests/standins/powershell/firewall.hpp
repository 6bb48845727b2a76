// The Windows Firewall as a folder: one file for each rule, which has the rule's name and holds its program and, on a
// second line, its source type. Without one it is "Dynamic", as a rule of the ActiveStore reports, where the supervisor
// creates its own.
#pragma once

#include "tests/standins/controls.hpp"

namespace standin {

inline win::Path firewall_dir() {
  return control_dir() / "firewall";
}

void add_firewall_rule(std::string_view name, const win::Path& program);
void remove_firewall_rule(std::string_view name);

}  // namespace standin
