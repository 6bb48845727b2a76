// The whole policy of the kill switch: what it blocks, and each thing that it can let through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/win/path.hpp"
#include "service/wfp/rule.hpp"

namespace kill_switch {

using Rules = std::vector<wfp::Rule>;

// A block in any sublayer stands, so these permits never open a transition's barrier, nor the other way round.
inline constexpr wfp::Sublayer sublayer{
    .key = {0x3f6c1d52, 0xb8e4, 0x4a07, {0xa3, 0x5d, 0x91, 0xc2, 0x7e, 0x40, 0x6b, 0xd8}},
    .weight = 0xFF0F,
    .name = L"Quenderwick kill switch",
    .filter_name = L"Quenderwick kill switch filter",
    .filter_description = L"Blocks traffic outside the VPN",
};

// Blocks everything but loopback and what the machine needs to keep its place on the local network.
Result<Rules> base_rules();

Rules adapter_rules(std::uint64_t luid);
Rules tailnet_rules();

// The program has to exist. The lookup resolves the path with the rights of whoever calls it.
Result<std::string> program_app_id(const win::Path& program);
wfp::Rule program_rule(std::string app_id);
Result<wfp::Rule> program_rule(const win::Path& program);
Result<wfp::Rule> local_system_program_rule(const win::Path& program);

}  // namespace kill_switch
