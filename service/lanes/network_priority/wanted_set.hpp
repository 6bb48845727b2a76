// What a request asks the lane to hold, and the bounds within which it may ask.
#pragma once

#include <array>

#include "service/lanes/network_priority/policy.hpp"

namespace network_priority {

struct WantedSet {
  Policies policies;
  bool delivery_limits = false;
  bool operator==(const WantedSet&) const = default;
};

// Checks the request, and words it as policies.
Result<WantedSet> build_wanted_set(const protocol::NetworkPriorityApplyRequest& request);

bool is_relay_range(QosPortRange range);
bool is_game_range(QosPortRange range);
bool is_upload_limit(std::uint64_t bits_per_second);

inline constexpr std::array<std::string_view, 3> discord_programs = {"Discord.exe", "DiscordCanary.exe",
                                                                     "DiscordPTB.exe"};

// File sharing and game transfers within the local network, which the upload limit always spares.
Policies build_lan_pass_policies();

}  // namespace network_priority
