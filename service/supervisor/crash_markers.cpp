#include "service/supervisor/crash_markers.hpp"

#include <algorithm>

#include "common/base/text.hpp"

namespace supervisor {
namespace {

using Lines = std::vector<std::string_view>;

Lines candidate_lines(std::string_view log) {
  Lines lines = base::split(log, '\n');
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  std::erase_if(lines, [](std::string_view line) { return base::trim(line).empty(); });
  return lines;
}

// "SIGSEGV: segmentation violation"
bool reports_signal(std::string_view line) {
  const std::size_t end = line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  return line.starts_with("SIG") && end > 3 && end != line.npos && line.substr(end).starts_with(": ");
}

bool is_crash(std::string_view line) {
  line = base::trim_start(line);
  return line.starts_with("panic:") || line.starts_with("fatal error:") || line.starts_with("runtime: out of memory") ||
         line.starts_with("Exception 0x") || reports_signal(line);
}

bool is_fatal(std::string_view line) {
  return line.contains("FATAL[") || line.contains(" level=fatal ");
}

bool is_connection(std::string_view line) {
  return line.contains(" accepted ") && line.contains(" from ");
}

Lines last_three(const Lines& lines) {
  return {lines.end() - std::min(std::ssize(lines), std::ptrdiff_t{3}), lines.end()};
}

}  // namespace

Lines scan_core_crash_markers(std::string_view log) {
  Lines lines = candidate_lines(log);
  if (const auto crash = std::find_if(lines.rbegin(), lines.rend(), is_crash); crash != lines.rend()) {
    Lines report(std::prev(crash.base()), lines.end());
    report.resize(std::min<std::size_t>(report.size(), 3));
    return report;
  }

  if (std::ranges::all_of(lines, is_connection)) return last_three(lines);
  std::erase_if(lines, is_connection);
  Lines ending = last_three(lines);
  const auto fatal = std::find_if(lines.rbegin(), lines.rend(), is_fatal);
  if (fatal != lines.rend() && std::ranges::none_of(ending, is_fatal)) ending.front() = *fatal;
  return ending;
}

}  // namespace supervisor
