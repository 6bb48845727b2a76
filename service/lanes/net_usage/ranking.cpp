/*
 * Turns byte counts into rates and picks the programs to show. Each direction is ranked by itself,
 * then the two short lists are merged and ranked by their sum.
 */
#include "service/lanes/net_usage/ranking.hpp"

#include <algorithm>

#include "common/base/saturating.hpp"

namespace net_usage {
namespace {

using protocol::NetUsageApp;
using Rate = std::uint64_t (*)(const NetUsageApp&);

constexpr std::uint64_t min_bits_per_second = 64'000;
constexpr std::size_t apps_per_direction = 4;

std::uint64_t upload(const NetUsageApp& app) {
  return app.up_bits_per_second;
}

std::uint64_t download(const NetUsageApp& app) {
  return app.down_bits_per_second;
}

std::uint64_t both_ways(const NetUsageApp& app) {
  return base::saturating_add(upload(app), download(app));
}

// Of equals the earlier comes first.
std::vector<NetUsageApp> fastest(const std::vector<NetUsageApp>& apps, Rate rate, std::size_t limit) {
  std::vector<NetUsageApp> ranked;
  for (const NetUsageApp& app : apps) {
    if (rate(app) < min_bits_per_second) continue;
    // Keeps `ranked` in falling order, with a newcomer behind its equals. The list never holds
    // more than one above the limit, and that one is dropped at once.
    ranked.insert(std::ranges::upper_bound(ranked, rate(app), std::greater(), rate), app);
    if (ranked.size() > limit) ranked.pop_back();
  }
  return ranked;
}

}  // namespace

// In two parts, because the product may not fit where the quotient does.
std::uint64_t bits_per_second(std::uint64_t bytes, base::Duration window) {
  constexpr std::uint64_t scale = 8 * 1000;
  if (window <= 0ms) return 0;
  const std::uint64_t millis = window.count();
  // For 10,000 bytes in 3,000 ms the whole part gives 3 * 8,000 = 24,000 and the remainder 1,000 *
  // 8,000 / 3,000 = 2,666, together 26,666. A whole part too large to scale yields the maximum.
  if (bytes / millis > UINT64_MAX / scale) return UINT64_MAX;
  return base::saturating_add(bytes / millis * scale, bytes % millis * scale / millis);
}

std::vector<NetUsageApp> select_top_apps(std::vector<NetUsageApp> apps) {
  // Ties go to the earlier entry, so sorting by name first keeps the choice independent of the
  // order in which programs arrive.
  std::ranges::sort(apps, {}, &NetUsageApp::image);
  std::vector<NetUsageApp> top = fastest(apps, upload, apps_per_direction);
  for (const NetUsageApp& app : fastest(apps, download, apps_per_direction)) {
    if (std::ranges::count(top, app) == 0) top.push_back(app);
  }
  // Drops nobody: each entry reached the minimum in one direction, so its sum does too.
  return fastest(top, both_ways, top.size());
}

}  // namespace net_usage
