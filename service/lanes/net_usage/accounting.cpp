#include "service/lanes/net_usage/accounting.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/path_key.hpp"
#include "service/lanes/net_usage/ranking.hpp"

namespace net_usage {
namespace {

using base::equals_ignore_ascii_case;
using protocol::NetUsageApp;

// Events reach the table up to this much later than they happened: two seconds, as a FILETIME.
constexpr std::uint64_t delivery_lag = 20'000'000;

constexpr std::array system_accounts = {"S-1-5-18", "S-1-5-19", "S-1-5-20"};
constexpr std::string_view virtual_service_accounts = "S-1-5-80-";
constexpr std::array<std::string_view, 5> update_services = {"bits", "dosvc", "usosvc", "wuauserv", "waasmedicsvc"};

bool is_service_account(std::string_view sid) {
  return std::ranges::any_of(system_accounts,
                             [&](const char* known) { return equals_ignore_ascii_case(sid, known); }) ||
         (sid.size() > virtual_service_accounts.size() &&
          base::starts_with_ignore_ascii_case(sid, virtual_service_accounts));
}

// The account whose tunnel a process serves, where it runs from that account's folder of stages.
std::optional<std::string> tunnel_owner(const win::Path& image, const win::Path& stages) {
  const std::string key = win::normalize_path_key(image);
  const std::string root = win::normalize_path_key(stages) + '\\';
  if (root.size() == 1 || !key.starts_with(root)) return std::nullopt;
  return key.substr(root.size(), key.find('\\', root.size()) - root.size());
}

// The viewer's own programs, and Windows' services. A tunnel's core runs as LocalSystem, and carries all the traffic
// of its owner's tunnel: that is the owner's alone to see.
bool is_visible(std::uint32_t pid, const NetUsageProcess& process, const Viewer& viewer, const win::Path& stages) {
  if (pid == system_pid) return true;
  const auto tunnel = tunnel_owner(process.path, stages);
  if (tunnel && !equals_ignore_ascii_case(*tunnel, viewer.account_sid)) return false;
  if (!process.user_sid || (process.session != 0 && process.session != viewer.session)) return false;
  return equals_ignore_ascii_case(*process.user_sid, viewer.account_sid) ||
         (process.session == 0 && is_service_account(*process.user_sid));
}

bool is_service_host(const NetUsageProcess& process) {
  return equals_ignore_ascii_case(process.image, "svchost.exe");
}

// Where another service shares the process, there is no telling whose traffic it was.
bool hosts_only_updates(std::uint32_t pid, const std::vector<HostedService>& services) {
  return std::ranges::count(services, pid, &HostedService::pid) != 0 &&
         std::ranges::all_of(services, [&](const HostedService& service) {
           return service.pid != pid || std::ranges::count(update_services, service.name) != 0;
         });
}

struct Program {
  std::string image;  // as the process with the lowest ID spells it
  ProcessBytes bytes;
};

// By the image in lower case, and by whether it stands for Windows Update.
using Programs = std::map<std::pair<std::string, bool>, Program>;

Programs fold_into_programs(const Accounting::TrafficByPid& traffic, const Processes& processes) {
  std::optional<std::vector<HostedService>> services;  // dear to list, and rarely needed
  Programs programs;
  for (const auto& [pid, entry] : traffic) {
    const auto& [process, bytes] = entry;
    if (process.image.size() > max_image_size) continue;
    if (is_service_host(process) && !services) services = processes.active_services();
    const bool updates = is_service_host(process) && hosts_only_updates(pid, *services);
    programs.try_emplace({base::to_lower(process.image), updates}, Program{process.image}).first->second.bytes += bytes;
  }
  return programs;
}

std::vector<NetUsageApp> to_rates(const Programs& programs, base::Duration window) {
  std::vector<NetUsageApp> apps;
  for (const auto& [key, program] : programs) {
    apps.push_back({.image = program.image,
                    .service = key.second ? std::optional<std::string>("windows_update") : std::nullopt,
                    .up_bits_per_second = bits_per_second(program.bytes.sent, window),
                    .down_bits_per_second = bits_per_second(program.bytes.received, window)});
  }
  return apps;
}

}  // namespace

bool Viewer::operator==(const Viewer& other) const {
  return session == other.session && equals_ignore_ascii_case(account_sid, other.account_sid);
}

Accounting::Accounting(const Processes& processes, Viewer viewer, win::Path stages, base::Instant now)
    : processes_(&processes),
      viewer_(std::move(viewer)),
      stages_(std::move(stages)),
      last_window_instant_(now),
      last_window_time_(processes.system_time()) {}

void Accounting::collect_net_usage(const std::vector<Sample>& samples, const std::vector<std::string>& exclude,
                                   base::Instant now) {
  const base::Duration window = std::max(now - std::exchange(last_window_instant_, now), 0ms);
  TrafficByPid traffic = attribute(samples, std::exchange(last_window_time_, processes_->system_time()));
  std::erase_if(traffic,
                [&](const auto& entry) { return !is_visible(entry.first, entry.second.process, viewer_, stages_); });

  Programs programs = fold_into_programs(traffic, *processes_);
  for (const std::string& image : exclude) {
    for (const bool updates : {false, true}) programs.erase({base::to_lower(image), updates});
  }

  status_.apps = select_top_apps(to_rates(programs, window));
  status_.window_millis = window.count();
  status_.windows = base::saturating_add(status_.windows, 1U);
}

// An event names its process only by an ID, which Windows reuses. Bytes count for a process only when the ID is known
// to have been that process's for the whole window.
Accounting::TrafficByPid Accounting::attribute(const std::vector<Sample>& samples, std::uint64_t window_began) {
  const auto known = std::exchange(process_cache_, {});
  const std::uint64_t threshold = window_began - std::min(window_began, delivery_lag);
  TrafficByPid traffic;
  for (const auto& [pid, bytes] : samples) {
    const std::optional<NetUsageProcess> fresh = processes_->resolve(pid);
    const auto cached = known.find(pid);
    if (fresh) {
      process_cache_.emplace(pid, *fresh);
      const bool had_the_id =
          cached != known.end() ? fresh->created == cached->second.created : fresh->created < threshold;
      if (had_the_id) traffic.emplace(pid, Traffic{*fresh, bytes});
    } else if (cached != known.end()) {
      traffic.emplace(pid, Traffic{cached->second, bytes});
    }
  }
  return traffic;
}

}  // namespace net_usage
