// Windows' active QoS store, and what the three QoS scripts are written to do to it. The stand-in for PowerShell and
// the lanes' unit tests share it.
#pragma once

#include <algorithm>
#include <map>
#include <set>

#include "common/base/text.hpp"
#include "service/lanes/qos/script_runner.hpp"

// Names are held in lower case, in which Windows too reports them.
struct QosStore {
  using Lines = std::vector<std::string>;
  using Output = qos::PowerShellJobOutput;

  // A text that only that script has.
  static constexpr std::string_view apply_mark = "function New-LanePolicy";
  static constexpr std::string_view remove_mark = "function Clear-ActiveStore";
  static constexpr std::string_view marks_mark = "function Get-Marks";
  // How the removal script tells that it takes a missing NetQos cmdlet for an empty store: its removals catch it, and
  // its enumeration no longer singles it out as an error.
  static constexpr std::string_view missing_cmdlet_mark =
      "catch [System.Management.Automation.CommandNotFoundException]";
  static constexpr std::string_view missing_cmdlet_refused =
      "-is [System.Management.Automation.CommandNotFoundException]";

  std::map<std::string, std::string> policies;  // each with what it was created from
  std::set<std::string> refused;                // cannot be created
  std::set<std::string> stuck;                  // cannot be removed
  bool without_module = false;                  // the NetQos module is not installed, so there are no policies

  Output run(std::string_view script, const Lines& lines) {
    if (script.contains(apply_mark)) return apply(lines);
    if (script.contains(remove_mark)) return without_module ? remove_without_module(script) : remove(lines);
    return script.contains(marks_mark) ? sync_marks(lines) : Output{.errors = "unknown script", .exit_code = 2};
  }

 private:
  static void report_failure(Output& out, std::string_view word, std::string_view name) {
    out.errors += fmt::format("{}\t{}\r\n", word, name);
    out.exit_code = 1;
  }

  bool create(std::string_view name, std::string_view from, Output& out) {
    const std::string key = base::to_ascii_lower(name);
    const bool created = !refused.contains(key) && policies.emplace(key, from).second;
    if (!created) report_failure(out, "failed", name);
    return created;
  }

  void erase(const std::string& key) {
    if (!stuck.contains(key)) policies.erase(key);
  }

  std::set<std::string> names_from(std::string_view start) const {
    std::set<std::string> names;
    for (const auto& [name, from] : policies) {
      if (name.starts_with(start)) names.insert(name);
    }
    return names;
  }

  Output apply(const Lines& lines) {
    Output out;
    bool exemption_failed = false;
    for (const std::string& line : lines) {
      const auto fields = base::split(line, '\t');
      if (fields.size() != 11) return {.errors = "malformed line", .exit_code = 2};
      erase(base::to_ascii_lower(fields[0]));
      if (fields[9] == "gated" && exemption_failed) {
        report_failure(out, "gated", fields[0]);
      } else if (create(fields[0], line.substr(fields[0].size() + 1), out)) {
        out.output += fmt::format("ok\t{}\r\n", fields[0]);
      } else {
        exemption_failed |= fields[9] == "exempt";
      }
    }
    return out;
  }

  Output remove(const Lines& lines) {
    const std::string limit = "quenderwick gaming limit";
    std::set<std::string> names;
    for (const std::string& line : lines) {
      names.merge(line == "*" ? names_from("quenderwick gaming ") : std::set{base::to_ascii_lower(line)});
    }
    if (names.contains(limit)) erase(limit);
    const bool limit_left = names.contains(limit) && policies.contains(limit);
    Output out;
    for (const std::string& name : names) {
      if (!limit_left || !(name.contains(" lan ") || name.contains(" pass "))) erase(name);
      if (policies.contains(name)) report_failure(out, "left", name);
    }
    out.output = out.errors;
    return out;
  }

  // Every cmdlet of the module is missing. A script that does not forgive that fails in its strict part.
  static Output remove_without_module(std::string_view script) {
    if (script.contains(missing_cmdlet_mark) && !script.contains(missing_cmdlet_refused)) return {};
    return {.errors = "enumeration failed\tThe term 'Get-NetQosPolicy' is not recognized\r\n", .exit_code = 1};
  }

  Output sync_marks(const Lines& programs) {
    Output out;
    std::set<std::string> unwanted = names_from("quenderwick router ");
    for (const std::string& program : programs) {
      const std::string name = "quenderwick router v1 " + program;
      if (unwanted.erase(name) || create(name, program, out)) out.output += fmt::format("ok\t{}\r\n", name);
    }
    for (const std::string& name : unwanted) {
      erase(name);
      if (policies.contains(name)) report_failure(out, "left", name);
    }
    return out;
  }
};
